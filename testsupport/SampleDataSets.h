#pragma once

// Data sets for tests and benchmarks, made from a seed, and a canonical
// description of a data set for comparing what a save and a load give back.
//
// A sample data set has a target with a host of its own at the end of every
// route, several routes that share hosts (each later route swaps one hop for
// a new one, which therefore joins the trace late and has a start offset),
// an empty hop entry (a hop that never answered), comments with and without
// a host, and optionally non-ASCII target, host and comment texts. Times
// rise by a trace interval with a little jitter.
//
// Header-only so that every test program (and bench/) can use it.

#include "DataCollector.h"
#include "DayCount.h"
#include "HostInfo.h"
#include "HostList.h"
#include "InlineComments.h"
#include "Routes.h"
#include "SaveFile.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <random>
#include <vector>

namespace SampleDataSets {

struct TOptions
{
    quint32 Seed = 1;
    qint32 Samples = 300;
    // Hops of a route before the target (the target is one more entry).
    qint32 Hops = 5;
    qint32 Routes = 3;
    // Non-ASCII target name, host names and comment texts (version 4.0 and
    // later only).
    bool NonAscii = true;
    bool Comments = true;
    // One hop of the first route is an empty entry.
    bool EmptyHop = true;
    double StartTime = DayCount::Encode(2024, 3, 1, 10, 0, 0);
    double IntervalSeconds = 10.0;
    qint16 TimeZoneOffset = 60;
    QString TimeZoneName = QStringLiteral("CET");
};

inline TSample RandomSample(std::mt19937 &random)
{
    const int roll = static_cast<int>(random() % 1000);
    if (roll < 30)
        return SAMPLE_LOST;
    if (roll < 33)
        return SAMPLE_NOT_TAKEN;
    return static_cast<TSample>(5 + random() % 250);
}

// Fills an empty (new or reset) collector with a data set.
inline void Build(TCustomDataCollector &collector, const TOptions &options)
{
    std::mt19937 random(options.Seed);
    const int net = static_cast<int>(options.Seed % 200) + 10;
    const QString targetIP = QStringLiteral("192.0.2.%1").arg(net);
    const QString targetName = options.NonAscii ? QStringLiteral("zielrechner-münchen-%1.example").arg(options.Seed)
                                                : QStringLiteral("target-%1.example").arg(options.Seed);
    collector.AssignTargetFields(targetIP, targetName);
    collector.SetSpecifiedTargetName(targetName);
    collector.SetTimeZoneOffset(options.TimeZoneOffset);
    collector.SetTimeZoneName(options.TimeZoneName);

    TRoutes *routes = collector.Routes();
    THostList *allHosts = routes->AllHosts();
    const auto newHost = [&](const QString &ip, const QString &name) {
        TCustomHostInfo *host = collector.CreateHostInfo().release();
        host->SetIPAddress(ip);
        host->SetHostName(name);
        allHosts->Add(host);
        return host;
    };

    // Hop entries of the first route; later routes swap hop 1 (or 0) for a
    // new host.
    std::vector<TCustomHostInfo *> hops;
    for (qint32 h = 0; h < options.Hops; ++h) {
        if (options.EmptyHop && h == options.Hops / 2 && options.Hops > 2) {
            hops.push_back(nullptr);
            continue;
        }
        const QString name = options.NonAscii && h % 2 == 1 ? QStringLiteral("routeur-é-%1.example").arg(h)
                                                            : QStringLiteral("router-%1.example").arg(h);
        hops.push_back(newHost(QStringLiteral("10.%1.%2.1").arg(net).arg(h), name));
    }
    TCustomHostInfo *target = newHost(targetIP, targetName);

    // Route r covers samples [starts[r], starts[r + 1]]; neighbours share the
    // boundary sample, as a route change in a live trace makes them.
    const qint32 routeCount = std::max(options.Routes, 1);
    std::vector<qint32> starts;
    for (qint32 r = 0; r < routeCount; ++r)
        starts.push_back(static_cast<qint32>(qint64(options.Samples) * r / routeCount));
    std::vector<std::vector<TCustomHostInfo *>> routeHops;
    for (qint32 r = 0; r < routeCount; ++r) {
        std::vector<TCustomHostInfo *> entries = hops;
        if (r > 0 && !entries.empty()) {
            const size_t swapped = entries.size() > 1 ? 1 : 0;
            entries[swapped] = newHost(QStringLiteral("10.%1.%2.%3").arg(net).arg(100 + r).arg(swapped + 1),
                                       QStringLiteral("alt-%1.example").arg(r));
        }
        entries.push_back(target);
        THostList *route = r == 0 ? routes->First() : routes->AddRoute(targetIP, false);
        if (r == 0)
            route->SetDestinationAddress(targetIP);
        route->SetStartingSample(starts[static_cast<size_t>(r)]);
        route->SetEndingSample(r + 1 < routeCount ? std::max(starts[static_cast<size_t>(r) + 1], 1) : 0);
        for (TCustomHostInfo *host : entries)
            route->Add(host);
        routeHops.push_back(std::move(entries));
    }

    // Samples: each host of the route that owns the sample gets one; a host
    // that joins late starts its data there (start offset).
    for (qint32 s = 0; s < options.Samples; ++s) {
        qint32 r = routeCount - 1;
        while (r > 0 && starts[static_cast<size_t>(r)] > s)
            --r;
        for (TCustomHostInfo *host : routeHops[static_cast<size_t>(r)]) {
            if (host)
                host->StoreSample(s, RandomSample(random), SAMPLE_NOT_TAKEN);
        }
    }

    std::vector<double> times(static_cast<size_t>(options.Samples) + 1);
    const double interval = options.IntervalSeconds / DayCount::SecondsPerDay;
    for (size_t i = 0; i < times.size(); ++i) {
        const double jitter = static_cast<double>(random() % 200) / DayCount::MsPerDay;
        times[i] = options.StartTime + static_cast<double>(i) * interval + jitter;
    }
    collector.SetSampleCount(options.Samples);
    collector.SetSampleTimes(-1, times);

    if (options.Comments && options.Samples > 0) {
        TInlineComments *comments = collector.InlineComments();
        comments->Add(QStringLiteral("trace started"), 0);
        comments->Add(options.NonAscii ? QStringLiteral("Verlust über 5 % – prüfen") : QStringLiteral("loss above 5%"),
                      options.Samples / 2, target);
        if (hops.size() > 0 && hops[0])
            comments->Add(QStringLiteral("first hop slow"), options.Samples - 1, hops[0]);
    }
}

inline void Build(TCustomDataCollector &collector, quint32 seed, bool nonAscii = true)
{
    TOptions options;
    options.Seed = seed;
    options.NonAscii = nonAscii;
    Build(collector, options);
}

// The data set in the form `tvexport dump` prints it.
inline nlohmann::ordered_json Describe(TCustomDataCollector &collector)
{
    using json = nlohmann::ordered_json;
    json out;
    out["version"] = collector.LoadedVersion();
    out["target_ip"] = collector.TargetIPAddress().toStdString();
    out["target_name"] = collector.TargetDNSName().toStdString();
    out["specified_target_name"] = collector.SpecifiedTargetName().toStdString();
    out["time_zone_offset"] = collector.TimeZoneOffset();
    out["time_zone_name"] = collector.TimeZoneName().toStdString();
    out["sample_count"] = collector.SampleCount();
    out["base_time"] = collector.GetTimeData(-1);
    json times = json::array();
    for (qint32 s = 0; s < collector.SampleCount(); ++s)
        times.push_back(collector.GetTimeData(s));
    out["times"] = times;

    const THostList *allHosts = collector.Routes()->AllHosts();
    json hosts = json::array();
    for (qint32 i = 0; i < allHosts->Count(); ++i) {
        const TCustomHostInfo *host = allHosts->Entry(i);
        json samples = json::array();
        for (qint32 s = host->StartSampleOffset(); s < host->SampleCount(); ++s)
            samples.push_back(host->Items(s));
        hosts.push_back({{"ip", host->IPAddress().toStdString()},
                         {"name", host->HostName().toStdString()},
                         {"unique_id", host->UniqueID().toStdString()},
                         {"start_offset", host->StartSampleOffset()},
                         {"samples", samples}});
    }
    out["hosts"] = hosts;

    json routes = json::array();
    for (qint32 r = 0; r < collector.Routes()->Count(); ++r) {
        const THostList *route = collector.Routes()->Get(r);
        json hops = json::array();
        for (qint32 i = 0; i < route->Count(); ++i)
            hops.push_back(route->Entry(i) ? allHosts->IndexOf(route->Entry(i)) : -1);
        routes.push_back({{"starting_sample", route->StartingSample()},
                          {"ending_sample", route->EndingSample()},
                          {"destination", route->DestinationAddress().toStdString()},
                          {"hops", hops}});
    }
    out["routes"] = routes;

    json comments = json::array();
    for (const auto &comment : collector.InlineComments()->List()) {
        comments.push_back({{"text", comment->Comment().toStdString()},
                            {"sample", comment->Sample()},
                            {"host", comment->Host() ? allHosts->IndexOf(comment->Host()) : -1}});
    }
    out["comments"] = comments;
    return out;
}

// A description in a form that does not depend on the order of the host set:
// hosts sorted by address, hops and comment hosts named by address (null for
// an empty entry or no host).
inline nlohmann::ordered_json Canonical(const nlohmann::ordered_json &description)
{
    using json = nlohmann::ordered_json;
    json out = description;
    const json &hosts = description.at("hosts");
    const auto addressOf = [&hosts](const json &index) -> json {
        const int i = index.get<int>();
        if (i < 0 || i >= static_cast<int>(hosts.size()))
            return nullptr;
        return hosts[static_cast<size_t>(i)].at("ip");
    };
    for (json &route : out["routes"]) {
        for (json &hop : route["hops"])
            hop = addressOf(hop);
    }
    for (json &comment : out["comments"])
        comment["host"] = addressOf(comment["host"]);
    std::vector<json> sorted(hosts.begin(), hosts.end());
    std::stable_sort(sorted.begin(), sorted.end(), [](const json &a, const json &b) {
        return a.at("ip").get<std::string>() < b.at("ip").get<std::string>();
    });
    out["hosts"] = sorted;
    return out;
}

// What a whole-range save of `original` in `version` and a load into a new
// collector give back, in canonical form (without "version"). Texts must
// be ones the version can hold. `readerZoneName` is the time zone name the
// loading collector had before the load (files before 4.1 keep it).
inline nlohmann::ordered_json Expected(const nlohmann::ordered_json &original, qint64 version, qint16 readerOffset,
                                       const QString &readerZoneName)
{
    using json = nlohmann::ordered_json;
    json out = Canonical(original);
    out.erase("version");
    const std::string targetName = out["target_name"].get<std::string>();
    out["specified_target_name"] = targetName.empty() ? out["target_ip"] : out["target_name"];
    if (version < SaveFileVersion::TimeZone)
        out["time_zone_offset"] = readerOffset;
    if (version < SaveFileVersion::JSONHeader)
        out["time_zone_name"] = readerZoneName.toStdString();
    if (version < SaveFileVersion::BaseTime) {
        const json &times = out["times"];
        if (times.size() == 1)
            out["base_time"] = times[0].get<double>() - 0.000115740740741;
        else if (times.size() > 1)
            out["base_time"] = times[0].get<double>() + (times[0].get<double>() - times[1].get<double>());
    }
    if (version < SaveFileVersion::Comments)
        out["comments"] = json::array();
    for (json &host : out["hosts"]) {
        if (version < SaveFileVersion::UniqueID)
            host.erase("unique_id");
    }
    return out;
}

// The canonical form of a loaded data set, without what `version` does not
// store (the version itself, and host IDs before 4.0, which are made anew).
inline nlohmann::ordered_json Loaded(const nlohmann::ordered_json &description, qint64 version)
{
    nlohmann::ordered_json out = Canonical(description);
    out.erase("version");
    for (auto &host : out["hosts"]) {
        if (version < SaveFileVersion::UniqueID)
            host.erase("unique_id");
    }
    return out;
}

} // namespace SampleDataSets
