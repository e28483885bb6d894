/*
 * Loads and saves the main window's size, maximized state, splitter state and last folder as keys
 * of one INI section. FileName resolves the path on each call from a static override or the user's
 * configuration folder, so SetFileName must come before Load and Save to take effect.
 */
#include "WindowSettings.h"

#include "IniFile.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

const QString Section = QStringLiteral("SummaryWindow");

// Empty means no override, so setting an empty name returns to the default path.
QString &FileNameSlot()
{
    static QString fileName;
    return fileName;
}

} // namespace

QString TWindowSettings::FileName()
{
    if (!FileNameSlot().isEmpty())
        return FileNameSlot();
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation))
        .filePath(QStringLiteral("TV_MultiFileExport.ini"));
}

void TWindowSettings::SetFileName(const QString &fileName)
{
    FileNameSlot() = fileName;
}

TWindowSettings TWindowSettings::Load()
{
    TWindowSettings settings;
    try {
        const TIniFile ini(FileName());
        const int width = ini.ReadInteger(Section, QStringLiteral("Width"), 0);
        const int height = ini.ReadInteger(Section, QStringLiteral("Height"), 0);
        // Both must be positive, otherwise Size stays invalid and the window keeps its own size.
        if (width > 0 && height > 0)
            settings.Size = QSize(width, height);
        settings.Maximized = ini.ReadBool(Section, QStringLiteral("Maximized"), false);
        // The splitter state is binary, so it is stored as Base64 text; a missing key gives an
        // empty array.
        settings.SplitterState =
            QByteArray::fromBase64(ini.ReadString(Section, QStringLiteral("Splitter"), QString()).toLatin1());
        settings.LastFolder = ini.ReadString(Section, QStringLiteral("LastFolder"), QString());
    } catch (const EIniFileError &) {
        // An unreadable settings file: the window starts with its defaults.
    }
    return settings;
}

void TWindowSettings::Save() const
{
    const QString fileName = FileName();
    // The folder is made first so the file can be written into a configuration folder that does
    // not exist yet.
    QDir().mkpath(QFileInfo(fileName).absolutePath());
    TIniFile ini(fileName);
    // An invalid size writes no width or height, so values already in the file stay.
    if (Size.isValid()) {
        ini.WriteInteger(Section, QStringLiteral("Width"), Size.width());
        ini.WriteInteger(Section, QStringLiteral("Height"), Size.height());
    }
    ini.WriteBool(Section, QStringLiteral("Maximized"), Maximized);
    ini.WriteString(Section, QStringLiteral("Splitter"), QString::fromLatin1(SplitterState.toBase64()));
    ini.WriteString(Section, QStringLiteral("LastFolder"), LastFolder);
    // The file is written only when the INI object reports a change.
    if (ini.Modified())
        ini.UpdateFile();
}
