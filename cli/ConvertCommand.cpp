// tvexport convert: loads a save file and saves it again, in another version,
// as a range of its samples, or uncompressed.

#include "Commands.h"

#include "DataCollector.h"
#include "SaveFile.h"

#include <QRegularExpression>

namespace {

QString VersionList()
{
    QStringList names;
    for (const TSaveFileVersionName &name : SaveFileVersionNames())
        names << QString::fromLatin1(name.Text);
    return names.join(QLatin1Char('|'));
}

QString Usage()
{
    return QStringLiteral(
               "Usage: tvexport convert IN OUT [--version V] [--range FIRST:LAST] [--no-compress]\n"
               "\n"
               "Loads the save file IN and saves its data set as OUT. OUT is replaced only\n"
               "once the new file is complete; IN and OUT may be the same file.\n"
               "\n"
               "Options:\n"
               "  --version V         save-file version to write, one of %1\n"
               "                      (default 4.1); a version that cannot hold the data\n"
               "                      (texts outside ASCII or an IPv6 target before 4.0,\n"
               "                      routes of more than 255 hops before 2.32) is an error\n"
               "  --range FIRST:LAST  save samples FIRST to LAST only (0-based, inclusive;\n"
               "                      LAST -1 means the last sample); they become samples 0\n"
               "                      onwards of OUT\n"
               "  --no-compress       write the body uncompressed (versions 2.3 and later;\n"
               "                      older versions are never compressed)\n"
               "  -h, --help          show this help and exit\n")
        .arg(VersionList());
}

} // namespace

int RunConvertCommand(const QStringList &args)
{
    QStringList files;
    qint64 version = SaveFileVersion::Current;
    qint32 first = 0;
    qint32 last = -1;
    bool compress = true;

    for (qsizetype i = 0; i < args.size(); ++i) {
        QString arg = args.at(i);
        if (arg == QLatin1String("-h") || arg == QLatin1String("--help")) {
            WriteText(stdout, Usage());
            return 0;
        }
        // --option value or --option=value
        QString value;
        bool hasValue = false;
        if (arg.startsWith(QLatin1String("--")) && arg.contains(QLatin1Char('='))) {
            value = arg.mid(arg.indexOf(QLatin1Char('=')) + 1);
            arg = arg.left(arg.indexOf(QLatin1Char('=')));
            hasValue = true;
        }
        const auto takeValue = [&]() -> bool {
            if (hasValue)
                return true;
            if (i + 1 >= args.size())
                return false;
            value = args.at(++i);
            return true;
        };

        if (arg == QLatin1String("--version")) {
            if (!takeValue())
                return UsageError("convert", QStringLiteral("--version needs a value"), Usage());
            const std::optional<qint64> parsed = ParseSaveFileVersion(value);
            if (!parsed)
                return UsageError("convert",
                                  QStringLiteral("unknown version '%1' (one of %2)").arg(value, VersionList()),
                                  Usage());
            version = *parsed;
        } else if (arg == QLatin1String("--range")) {
            if (!takeValue())
                return UsageError("convert", QStringLiteral("--range needs FIRST:LAST"), Usage());
            static const QRegularExpression pattern(QStringLiteral("^(\\d+):(-1|\\d+)$"));
            const QRegularExpressionMatch match = pattern.match(value.trimmed());
            bool firstOk = false;
            bool lastOk = false;
            if (match.hasMatch()) {
                first = match.captured(1).toInt(&firstOk);
                last = match.captured(2).toInt(&lastOk);
            }
            if (!firstOk || !lastOk)
                return UsageError("convert",
                                  QStringLiteral("invalid range '%1' (FIRST:LAST, sample numbers)").arg(value),
                                  Usage());
        } else if (arg == QLatin1String("--no-compress") && !hasValue) {
            compress = false;
        } else if (arg.startsWith(QLatin1Char('-')) && arg.size() > 1) {
            return UsageError("convert", QStringLiteral("unknown option '%1'").arg(args.at(i)), Usage());
        } else {
            files << arg;
        }
    }
    if (files.size() != 2)
        return UsageError("convert", QStringLiteral("expected IN and OUT, got %1 file names").arg(files.size()),
                          Usage());

    TDataCollector collector;
    collector.LoadFromFile(files.at(0));
    collector.SaveToFile(files.at(1), first, last, version, compress);
    return 0;
}
