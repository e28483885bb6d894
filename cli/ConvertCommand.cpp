// tvexport convert: loads a save file and saves it again, in another version,
// as a range of its samples, or uncompressed.

#include "Commands.h"

#include "CommandLine.h"
#include "DataCollector.h"
#include "MemoryLimitOption.h"
#include "SaveFile.h"
#include "TextEscape.h"
#include "VersionOption.h"

#include <QRegularExpression>

namespace {

TCommandDefinition ConvertCommand()
{
    return {QStringLiteral("convert"),
            QStringLiteral("IN OUT"),
            QStringLiteral("Loads the save file IN and saves its data set as OUT. OUT is replaced only\n"
                           "once the new file is complete; IN and OUT may be the same file.\n"),
            {
                {QStringLiteral("version"), QStringLiteral("V"),
                 QStringLiteral("save-file version to write, one of %1 (default 4.1); a version that cannot hold "
                                "the data (texts outside ASCII or an IPv6 target before 4.0, routes of more than "
                                "255 hops before 2.32) is an error")
                     .arg(SaveFileVersionList())},
                {QStringLiteral("range"), QStringLiteral("FIRST:LAST"),
                 QStringLiteral("save samples FIRST to LAST only (0-based, inclusive; LAST\u00a0-1 means the last "
                                "sample); they become samples 0 onwards of OUT")},
                {QStringLiteral("no-compress"), QString(),
                 QStringLiteral("write the body uncompressed (versions 2.3 and later; older versions are never "
                                "compressed)")},
                MemoryLimitOption(),
            }};
}

} // namespace

int RunConvertCommand(const QStringList &args)
{
    // The table from ConvertCommand drives parsing, help and the option values read below. When
    // Parse yields a code, the command returns it before anything else runs.
    TCommandLine line(ConvertCommand());
    if (const std::optional<int> done = line.Parse(args))
        return *done;
    // The limit is applied before LoadFromFile so that the load below is held to it. A value that
    // is not a size ends the command with its usage code.
    if (const std::optional<int> error = ApplyMemoryLimitOption(line))
        return *error;
    const QStringList files = line.Arguments();
    // The defaults are the current version, the whole file (first 0, last -1) and a compressed
    // body. The option readers below may replace them.
    qint64 version = SaveFileVersion::Current;
    qint32 first = 0;
    qint32 last = -1;
    const bool compress = !line.IsSet(QStringLiteral("no-compress"));

    if (const std::optional<int> error = ReadSaveFileVersionOption(line, version))
        return *error;
    // The value is trimmed and the pattern is anchored, so " 10:-1 " gives first 10 and last -1,
    // while "1e3:5" or "-2:5" does not match.
    if (line.IsSet(QStringLiteral("range"))) {
        const QString value = line.Value(QStringLiteral("range"));
        // Being static, the pattern is compiled once per process and not on each call.
        static const QRegularExpression pattern(QStringLiteral("^(\\d+):(-1|\\d+)$"));
        const QRegularExpressionMatch match = pattern.match(value.trimmed());
        // Both flags start false, so a value that does not match takes the same BadValue path as a
        // number too big for toInt, such as 4294967296:5.
        bool firstOk = false;
        bool lastOk = false;
        if (match.hasMatch()) {
            first = match.captured(1).toInt(&firstOk);
            last = match.captured(2).toInt(&lastOk);
        }
        if (!firstOk || !lastOk)
            return line.BadValue(QStringLiteral("range"), QStringLiteral("FIRST:LAST, two sample numbers"));
        // Refused before the file is read, in the words of the writer's own
        // range error.
        if (last != -1 && last < first)
            throw Exception(QStringLiteral("Can't save samples %1 to %2: LAST is before FIRST.").arg(first).arg(last));
    }
    // The file count is checked after the options, so a bad --version or --range is reported
    // first.
    if (files.size() != 2)
        return line.UsageError(QStringLiteral("expected IN and OUT, got %1 file names").arg(files.size()));

    TDataCollector collector;
    collector.LoadFromFile(files.at(0));
    // A cut-short comment block is only a warning and the loaded data is still saved. Its text may
    // quote the file, so control characters are escaped before it reaches the terminal.
    if (!collector.CommentsError().isEmpty())
        WriteText(stderr, EscapeControls(QStringLiteral("tvexport convert: the comments of \"%1\" were cut short: %2")
                                             .arg(files.at(0), collector.CommentsError()))
                              + QLatin1Char('\n'));
    // The range, version and compression flag all go to the writer, which per the help refuses a
    // version too old for the data.
    collector.SaveToFile(files.at(1), first, last, version, compress);
    return 0;
}
