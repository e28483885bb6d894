/*
 * Turns the --version option text into a save file version number, and reports an unknown text as
 * a usage error that lists every accepted version name joined by '|'.
 */
#include "VersionOption.h"

#include "SaveFile.h"

#include <QStringList>

QString SaveFileVersionList()
{
    QStringList names;
    for (const TSaveFileVersionName &name : SaveFileVersionNames())
        names << QString::fromLatin1(name.Text);
    return names.join(QLatin1Char('|'));
}

std::optional<int> ReadSaveFileVersionOption(const TCommandLine &Line, qint64 &Version)
{
    if (!Line.IsSet(QStringLiteral("version")))
        return std::nullopt;
    const QString value = Line.Value(QStringLiteral("version"));
    const std::optional<qint64> parsed = ParseSaveFileVersion(value);
    // The result of BadValue is returned as the command's exit code, and Version stays as it was.
    if (!parsed)
        return Line.BadValue(QStringLiteral("version"), QStringLiteral("one of %1").arg(SaveFileVersionList()));
    Version = *parsed;
    return std::nullopt;
}
