// tvexport probe: the first fields of save files, in the order a summary
// walks them.

#include "Commands.h"

#include "CommandLine.h"
#include "DayCount.h"
#include "MemoryLimitOption.h"
#include "SaveFile.h"
#include "SaveFileProbe.h"
#include "TextEscape.h"

#include <nlohmann/json.hpp>

#include <optional>

namespace {

TCommandDefinition ProbeCommand()
{
    return {QStringLiteral("probe"),
            QStringLiteral("FILE..."),
            QStringLiteral("Reads only the first fields of each save file and prints the files sorted\n"
                           "by the time of their first sample, then by sample count, as a summary\n"
                           "orders them; a batch whose files trace different targets is refused. One\n"
                           "line per file with tab-separated fields: file, target address, target\n"
                           "name, start time (yyyy-MM-dd HH:mm:ss.zzz local time of the trace, \"-\"\n"
                           "when the file has no samples or its version does not tell), sample count\n"
                           "and file version.\n"),
            {
                {QStringLiteral("json"), QString(),
                 QStringLiteral("print a JSON array of objects with the keys file, target_ip, target_name, "
                                "start_time (text or null), start_days (day count since 1899-12-30), sample_count "
                                "and version")},
                MemoryLimitOption(),
            }};
}

// The start time as text, or nothing when the probe did not find one.
std::optional<QString> StartText(const TSaveFile &file)
{
    // A zero start time together with zero samples means the probe found none. A file that has
    // samples but a zero start time still converts, to the start of 1899-12-30.
    if (file.StartTime == 0 && file.SampleCount == 0)
        return std::nullopt;
    // The wall-clock time as stored: its date and time parts also hold when
    // it falls into a daylight-saving gap of this machine's zone.
    const QDateTime time = DayCount::ToDateTime(file.StartTime);
    // A day count that DayCount cannot turn into a valid date and time is printed raw. 17
    // significant digits are enough to recover the exact double.
    if (!time.date().isValid() || !time.time().isValid())
        return QString::number(file.StartTime, 'g', 17);
    // The format matches the help: for example 2024-01-02 03:04:05.006.
    return time.date().toString(QStringLiteral("yyyy-MM-dd")) + QLatin1Char(' ')
           + time.time().toString(QStringLiteral("HH:mm:ss.zzz"));
}

} // namespace

int RunProbeCommand(const QStringList &args)
{
    TCommandLine line(ProbeCommand());
    if (const std::optional<int> done = line.Parse(args))
        return *done;
    if (const std::optional<int> error = ApplyMemoryLimitOption(line))
        return *error;
    const QStringList names = line.Arguments();
    const bool json = line.IsSet(QStringLiteral("json"));
    if (names.isEmpty())
        return line.UsageError(QStringLiteral("no save files given"));

    TSaveFileList files;
    // The list comes back sorted by first-sample time and then by sample count. A batch of
    // different targets throws here, before any line is printed.
    ProbeSaveFiles(names, files, nullptr);

    if (json) {
        nlohmann::ordered_json out = nlohmann::ordered_json::array();
        for (const auto &file : files) {
            nlohmann::ordered_json item;
            item["file"] = file->FileName.toStdString();
            item["target_ip"] = file->TargetIPAddress.toStdString();
            item["target_name"] = file->TargetDNSName.toStdString();
            const std::optional<QString> start = StartText(*file);
            // start_time is JSON null when StartText finds none, while start_days always carries
            // the raw day count.
            item["start_time"] = start ? nlohmann::ordered_json(start->toStdString()) : nlohmann::ordered_json();
            item["start_days"] = file->StartTime;
            item["sample_count"] = file->SampleCount;
            // The version is written as text, as in the tab-separated output.
            item["version"] = SaveFileVersionText(file->Version).toStdString();
            out.push_back(std::move(item));
        }
        // The dump settings are those of the data set JSON: one space per level, UTF-8 kept and
        // invalid bytes replaced.
        const std::string text = out.dump(1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + '\n';
        WriteBytes(stdout, text.data(), text.size());
        return 0;
    }
    for (const auto &file : files) {
        // The field order matches the help, and a missing start time prints as "-".
        QStringList fields{file->FileName,
                           file->TargetIPAddress,
                           file->TargetDNSName,
                           StartText(*file).value_or(QStringLiteral("-")),
                           QString::number(file->SampleCount),
                           SaveFileVersionText(file->Version)};
        // Names from the file (and the file's own) reach a terminal.
        for (QString &field : fields)
            field = EscapeControls(field);
        WriteText(stdout, fields.join(QLatin1Char('\t')) + QLatin1Char('\n'));
    }
    return 0;
}
