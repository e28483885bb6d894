// tvexport dump: loads a save file and prints its data set as one JSON object.

#include "Commands.h"

#include "CommandLine.h"
#include "DataCollector.h"
#include "HostInfo.h"
#include "HostList.h"
#include "InlineComments.h"
#include "Routes.h"
#include "TextEscape.h"

#include <nlohmann/json.hpp>

#include <unordered_map>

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
            }};
}

std::string Utf8(const QString &text)
{
    return text.toStdString();
}

nlohmann::ordered_json Describe(TCustomDataCollector &collector)
{
    using json = nlohmann::ordered_json;
    json out;
    out["version"] = collector.LoadedVersion();
    out["target_ip"] = Utf8(collector.TargetIPAddress());
    out["target_name"] = Utf8(collector.TargetDNSName());
    out["specified_target_name"] = Utf8(collector.SpecifiedTargetName());
    out["time_zone_offset"] = collector.TimeZoneOffset();
    out["time_zone_name"] = Utf8(collector.TimeZoneName());
    out["sample_count"] = collector.SampleCount();
    out["base_time"] = collector.GetTimeData(-1);
    json times = json::array();
    for (const double time : collector.SampleTimes())
        times.push_back(time);
    out["times"] = std::move(times);

    const THostList *allHosts = collector.Routes()->AllHosts();
    // Record index of each host, for routes and comments (the first entry
    // of a host, as IndexOf gives it).
    std::unordered_map<const TCustomHostInfo *, qint32> indexes;
    for (qint32 i = allHosts->Count() - 1; i >= 0; --i)
        indexes[allHosts->Entry(i)] = i;
    const auto indexOf = [&indexes](const TCustomHostInfo *host) {
        const auto found = indexes.find(host);
        return found == indexes.end() ? -1 : found->second;
    };
    json hosts = json::array();
    for (qint32 i = 0; i < allHosts->Count(); ++i) {
        const TCustomHostInfo *host = allHosts->Entry(i);
        json samples = json::array();
        for (const TSample sample : host->StoredSamples())
            samples.push_back(sample);
        json item;
        item["ip"] = Utf8(host->IPAddress());
        item["name"] = Utf8(host->HostName());
        item["unique_id"] = Utf8(host->UniqueID());
        item["start_offset"] = host->StartSampleOffset();
        item["samples"] = std::move(samples);
        hosts.push_back(std::move(item));
    }
    out["hosts"] = std::move(hosts);

    json routes = json::array();
    for (qint32 r = 0; r < collector.Routes()->Count(); ++r) {
        const THostList *route = collector.Routes()->Get(r);
        json hops = json::array();
        for (qint32 i = 0; i < route->Count(); ++i) {
            const TCustomHostInfo *host = route->Entry(i);
            hops.push_back(host ? indexOf(host) : -1);
        }
        json item;
        item["starting_sample"] = route->StartingSample();
        item["ending_sample"] = route->EndingSample();
        item["destination"] = Utf8(route->DestinationAddress());
        item["hops"] = std::move(hops);
        routes.push_back(std::move(item));
    }
    out["routes"] = std::move(routes);

    json comments = json::array();
    for (const auto &comment : collector.InlineComments()->List()) {
        json item;
        item["text"] = Utf8(comment->Comment());
        item["sample"] = comment->Sample();
        item["host"] = comment->Host() ? indexOf(comment->Host()) : -1;
        comments.push_back(std::move(item));
    }
    out["comments"] = std::move(comments);
    return out;
}

} // namespace

int RunDumpCommand(const QStringList &args)
{
    TCommandLine line(DumpCommand());
    if (const std::optional<int> done = line.Parse(args))
        return *done;
    if (line.Arguments().isEmpty())
        return line.UsageError(QStringLiteral("no save file given"));
    if (line.Arguments().size() > 1)
        return line.UsageError(QStringLiteral("unexpected argument '%1'").arg(line.Arguments().at(1)));
    const QString file = line.Arguments().first();
    TLoadOptions options;
    options.Salvage = line.IsSet(QStringLiteral("salvage"));

    TDataCollector collector;
    collector.LoadFromFile(file, options);
    if (!collector.SalvagedError().isEmpty())
        WriteText(stderr, EscapeControls(QStringLiteral("tvexport dump: salvaged what could be read; dropped: %1")
                                             .arg(collector.SalvagedError()))
                              + QLatin1Char('\n'));
    if (!collector.CommentsError().isEmpty())
        WriteText(stderr, EscapeControls(QStringLiteral("tvexport dump: the comments of \"%1\" were cut short: %2")
                                             .arg(file, collector.CommentsError()))
                              + QLatin1Char('\n'));
    const std::string text =
        Describe(collector).dump(1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + '\n';
    WriteBytes(stdout, text.data(), text.size());
    return 0;
}
