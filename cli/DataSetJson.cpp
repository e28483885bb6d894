// The JSON form of a data set, shared by dump and merge.

#include "DataSetJson.h"

#include "DataCollector.h"
#include "HostInfo.h"
#include "HostList.h"
#include "InlineComments.h"
#include "Routes.h"

#include "Commands.h"

#include <cstdio>
#include <unordered_map>

namespace {

// QString::toStdString yields UTF-8 bytes; any invalid sequences are replaced later, when the JSON
// is dumped.
std::string Utf8(const QString &text)
{
    return text.toStdString();
}

} // namespace

// An ordered_json keeps its keys in insertion order, so they print in the order set here. Hosts
// are numbered by their position in AllHosts, and routes and comments refer to hosts by that
// number.
nlohmann::ordered_json DescribeDataSet(TCustomDataCollector &collector, qint64 version)
{
    using json = nlohmann::ordered_json;
    json out;
    out["version"] = version;
    out["target_ip"] = Utf8(collector.TargetIPAddress());
    out["target_name"] = Utf8(collector.TargetDNSName());
    out["specified_target_name"] = Utf8(collector.SpecifiedTargetName());
    out["time_zone_offset"] = collector.TimeZoneOffset();
    out["time_zone_name"] = Utf8(collector.TimeZoneName());
    out["sample_count"] = collector.SampleCount();
    // GetTimeData(-1) is written as the base time, the time of sample -1.
    out["base_time"] = collector.GetTimeData(-1);
    json times = json::array();
    for (const double time : collector.SampleTimes())
        times.push_back(time);
    out["times"] = std::move(times);

    const THostList *allHosts = collector.Routes()->AllHosts();
    // Record index of each host, for routes and comments (the first entry
    // of a host, as IndexOf gives it), found without a scan per lookup.
    std::unordered_map<const TCustomHostInfo *, qint32> indexes;
    // Walking backwards lets the lowest index of a repeated host overwrite the higher ones: a host
    // at entries 2 and 5 is stored as 5, then replaced by 2.
    for (qint32 i = allHosts->Count() - 1; i >= 0; --i)
        indexes[allHosts->Entry(i)] = i;
    // A host absent from AllHosts maps to -1, the same value an empty route entry gets.
    const auto indexOf = [&indexes](const TCustomHostInfo *host) {
        const auto found = indexes.find(host);
        return found == indexes.end() ? -1 : found->second;
    };
    json hosts = json::array();
    for (qint32 i = 0; i < allHosts->Count(); ++i) {
        const TCustomHostInfo *host = allHosts->Entry(i);
        json samples = json::array();
        // These are the samples from the host's start offset on, so start_offset tells which
        // sample the array begins at.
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
            // A null hop is written as -1 without a lookup.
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
        // A comment bound to no host gets -1, as an unknown host would.
        item["host"] = comment->Host() ? indexOf(comment->Host()) : -1;
        comments.push_back(std::move(item));
    }
    out["comments"] = std::move(comments);
    return out;
}

void WriteDataSetJson(TCustomDataCollector &collector, qint64 version)
{
    // The dump indents one space per level. ensure_ascii false keeps non-ASCII text as UTF-8, and
    // the replace handler puts U+FFFD in place of invalid UTF-8 instead of throwing.
    const std::string text =
        DescribeDataSet(collector, version).dump(1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)
        + '\n';
    // The bytes, with the line end added above, are written as they are.
    WriteBytes(stdout, text.data(), text.size());
}
