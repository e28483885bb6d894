// tvexport dump: loads a save file and prints its data set as one JSON object.

#include "Commands.h"

#include "CommandLine.h"
#include "DataCollector.h"
#include "DataSetJson.h"
#include "MemoryLimitOption.h"
#include "TextEscape.h"

namespace {

TCommandDefinition DumpCommand()
{
    return {QStringLiteral("dump"),
            QStringLiteral("FILE"),
            QStringLiteral("Loads the save file FILE (any version from 2.0 to 4.1) and prints its data\n"
                           "set to stdout as one JSON object with the keys version (scaled by 10000,\n"
                           "4.1 is 41000), target_ip, target_name, specified_target_name,\n"
                           "time_zone_offset, time_zone_name, sample_count, base_time (time of sample\n"
                           "-1), times (day counts), hosts (ip, name, unique_id, start_offset and the\n"
                           "stored samples from the start offset on), routes (starting_sample,\n"
                           "ending_sample, destination and hops as host indexes, -1 for an empty entry)\n"
                           "and comments (text, sample, host index or -1).\n"),
            {
                {QStringLiteral("salvage"), QString(),
                 QStringLiteral("keep what can be read of a damaged file instead of failing; the error that was "
                                "dropped is reported on stderr")},
                MemoryLimitOption(),
            }};
}

} // namespace

int RunDumpCommand(const QStringList &args)
{
    TCommandLine line(DumpCommand());
    if (const std::optional<int> done = line.Parse(args))
        return *done;
    // The limit is applied before the load so that the file is measured against the chosen limit.
    if (const std::optional<int> error = ApplyMemoryLimitOption(line))
        return *error;
    if (line.Arguments().isEmpty())
        return line.UsageError(QStringLiteral("no save file given"));
    if (line.Arguments().size() > 1)
        return line.UsageError(QStringLiteral("unexpected argument '%1'").arg(line.Arguments().at(1)));
    // Exactly one name reaches this point; with none or more, the checks above end the command
    // with a usage error.
    const QString file = line.Arguments().first();
    TLoadOptions options;
    // With salvage set, a damaged file loads as far as it can be read, and the dropped error is
    // kept in SalvagedError instead of being thrown.
    options.Salvage = line.IsSet(QStringLiteral("salvage"));

    TDataCollector collector;
    collector.LoadFromFile(file, options);
    // Both warnings go to stderr so that stdout carries only the JSON. Their texts may quote the
    // file, so they pass through EscapeControls first.
    if (!collector.SalvagedError().isEmpty())
        WriteText(stderr, EscapeControls(QStringLiteral("tvexport dump: salvaged what could be read; dropped: %1")
                                             .arg(collector.SalvagedError()))
                              + QLatin1Char('\n'));
    if (!collector.CommentsError().isEmpty())
        WriteText(stderr, EscapeControls(QStringLiteral("tvexport dump: the comments of \"%1\" were cut short: %2")
                                             .arg(file, collector.CommentsError()))
                              + QLatin1Char('\n'));
    // The version key is the version the file was loaded from, not the current one, so a 2.3 file
    // dumps with version 23000.
    WriteDataSetJson(collector, collector.LoadedVersion());
    return 0;
}
