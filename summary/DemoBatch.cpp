#include "DemoBatch.h"

#include "DataCollector.h"
#include "DataTypes.h"
#include "HostInfo.h"
#include "HostList.h"
#include "InlineComments.h"
#include "Routes.h"

#include <QDir>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

// A counter-based random source: the same inputs give the same number, so a
// file can be made without making the ones before it.
std::uint64_t Mix(std::uint64_t x)
{
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// Uniform in [0, 1) for (seed, stream, a, b).
double Uniform(quint32 seed, std::uint64_t stream, std::uint64_t a, std::uint64_t b = 0)
{
    const std::uint64_t h = Mix(Mix(Mix(Mix(seed) ^ stream) ^ a) ^ b);
    return static_cast<double>(h >> 11) * 0x1.0p-53;
}

enum TRandomStream : std::uint64_t { sNoise = 1, sSpike, sBurst, sLoss, sTime, sOutlier };

constexpr qint64 SpikeWindow = 720;
constexpr qint64 BurstWindow = 1000;

struct TEvent
{
    qint64 Start = 0;
    qint64 Length = 0;
    int FromHop = 0;
    double Amount = 0; // extra milliseconds, or the loss probability
};

// The latency spike or loss burst of the window holding global sample g, if
// that window has one.
bool EventAt(const TDemoBatchOptions &o, TRandomStream stream, qint64 window, qint64 g, TEvent &e)
{
    const qint64 w = g / window;
    const auto key = static_cast<std::uint64_t>(w);
    if (Uniform(o.Seed, stream, key, 0) >= (stream == sSpike ? 0.35 : 0.3))
        return false;
    const int hops = std::max(o.Hops, 1);
    if (stream == sSpike) {
        e.Length = 20 + static_cast<qint64>(Uniform(o.Seed, stream, key, 1) * 80);
        e.Amount = 80 + Uniform(o.Seed, stream, key, 2) * 350;
    } else {
        e.Length = 5 + static_cast<qint64>(Uniform(o.Seed, stream, key, 1) * 40);
        e.Amount = 0.6 + Uniform(o.Seed, stream, key, 2) * 0.4;
    }
    e.Start = w * window + static_cast<qint64>(Uniform(o.Seed, stream, key, 3) * double(window - e.Length));
    e.FromHop = 1 + static_cast<int>(Uniform(o.Seed, stream, key, 4) * hops);
    return g >= e.Start && g < e.Start + e.Length;
}

// What the path does at one global sample: a loss burst that loses every
// hop from a link on, and a latency spike from a link on.
struct TPathState
{
    int BurstFromHop = 1 << 30;
    int SpikeFromHop = 1 << 30;
    double SpikeMs = 0;
};

TPathState PathAt(const TDemoBatchOptions &o, qint64 g)
{
    TPathState p;
    TEvent e;
    if (EventAt(o, sBurst, BurstWindow, g, e) && Uniform(o.Seed, sBurst, static_cast<std::uint64_t>(g), 99) < e.Amount)
        p.BurstFromHop = e.FromHop;
    if (EventAt(o, sSpike, SpikeWindow, g, e)) {
        // Rises and falls over the spike's length.
        const double x = double(g - e.Start) / double(e.Length);
        p.SpikeFromHop = e.FromHop;
        p.SpikeMs = e.Amount * (1.0 - std::fabs(2.0 * x - 1.0));
    }
    return p;
}

// Hop h (0-based; h == Hops is the target) at global sample g; `changed`
// for the hop that replaced hop h at the route change.
TSample SampleValue(const TDemoBatchOptions &o, const TPathState &path, qint64 g, int h, bool changed)
{
    const std::uint64_t hopKey = static_cast<std::uint64_t>(h) + (changed ? 1000 : 0);
    // Each hop also drops a few replies of its own, and hop 1 rate-limits.
    if (h + 1 >= path.BurstFromHop)
        return SAMPLE_LOST;
    const double own = Uniform(o.Seed, sLoss, static_cast<std::uint64_t>(g), hopKey);
    if (own < 0.002 || (h == 1 && own < 0.12))
        return SAMPLE_LOST;

    const int hops = std::max(o.Hops, 1);
    double ms = 1.5 + 3.2 * (h + 1) + (h > hops / 2 ? 25.0 : 0.0) + (changed ? 4.0 : 0.0);
    ms += Uniform(o.Seed, sNoise, static_cast<std::uint64_t>(g), hopKey) * (2.0 + 0.6 * h);
    if (own > 0.99)
        ms += 20 + 40 * Uniform(o.Seed, sOutlier, static_cast<std::uint64_t>(g), hopKey);
    if (h + 1 >= path.SpikeFromHop)
        ms += path.SpikeMs;
    return static_cast<TSample>(std::clamp(std::lround(ms), 0L, 32767L));
}

double SampleTime(const TDemoBatchOptions &o, int file, qint64 g)
{
    const double gap = o.GapAfterFile >= 0 && file > o.GapAfterFile ? o.GapHours / 24.0 : 0.0;
    const double jitter = Uniform(o.Seed, sTime, static_cast<std::uint64_t>(g + 1), 0) * 0.25;
    return o.StartTime + gap + (double(g) * o.IntervalSeconds + jitter) / DayCount::SecondsPerDay;
}

} // namespace

QString DemoTargetAddress()
{
    return QStringLiteral("198.51.100.20");
}

QString DemoTargetName()
{
    return QStringLiteral("demo-target.example");
}

QString DemoHopAddress(int Index)
{
    return QStringLiteral("10.20.%1.1").arg(Index + 1);
}

QString DemoChangedHopAddress(const TDemoBatchOptions &Options)
{
    return QStringLiteral("10.99.%1.1").arg(std::max(Options.Hops, 1) / 2 + 1);
}

qint64 DemoRouteChangeSample(const TDemoBatchOptions &Options)
{
    const qint64 total = qint64(std::max(Options.Files, 0)) * std::max(Options.SamplesPerFile, 0);
    return static_cast<qint64>(std::floor(Options.RouteChangeAt * double(total)));
}

void BuildDemoFile(TCustomDataCollector &Collector, const TDemoBatchOptions &Options, int FileIndex)
{
    const TDemoBatchOptions &o = Options;
    const qint32 samples = std::max(o.SamplesPerFile, 0);
    const qint64 first = qint64(FileIndex) * samples;
    const qint64 change = DemoRouteChangeSample(o);
    const int hops = std::max(o.Hops, 1);
    const int changedHop = hops / 2;
    // The hop that starts answering late in the first file, and where.
    const int lateHop = std::max(hops - 3, 0);
    const qint32 lateStart = FileIndex == 0 ? samples / 4 : 0;

    Collector.AssignTargetFields(DemoTargetAddress(), DemoTargetName());
    Collector.SetSpecifiedTargetName(DemoTargetName());
    Collector.SetTimeZoneOffset(0);
    Collector.SetTimeZoneName(QStringLiteral("UTC"));

    TRoutes *routes = Collector.Routes();
    const auto newHost = [&](const QString &ip, const QString &name) {
        TCustomHostInfo *host = Collector.CreateHostInfo().release();
        host->SetIPAddress(ip);
        host->SetHostName(name);
        routes->AllHosts()->Add(host);
        return host;
    };
    // Local sample of the route change when it falls in this file (the
    // sample is shared by both routes, as a live route change makes it).
    const bool changeHere = change > first && change < first + samples;
    const bool changedBefore = change <= first;

    std::vector<TCustomHostInfo *> path;
    for (int h = 0; h < hops; ++h) {
        // After the change the old hop is no part of the trace.
        path.push_back(changedBefore && h == changedHop
                           ? nullptr
                           : newHost(DemoHopAddress(h), QStringLiteral("hop%1.demo.example").arg(h + 1)));
    }
    TCustomHostInfo *target = newHost(DemoTargetAddress(), DemoTargetName());
    TCustomHostInfo *replacement = nullptr;
    if (changeHere || changedBefore)
        replacement = newHost(DemoChangedHopAddress(o), QStringLiteral("alt%1.demo.example").arg(changedHop + 1));

    const auto fillRoute = [&](THostList *route, bool changed) {
        route->SetDestinationAddress(DemoTargetAddress());
        for (int h = 0; h < hops; ++h)
            route->Add(changed && h == changedHop ? replacement : path[static_cast<size_t>(h)]);
        route->Add(target);
    };
    const qint32 changeLocal = changeHere ? static_cast<qint32>(change - first) : 0;
    fillRoute(routes->First(), changedBefore);
    if (changeHere) {
        routes->First()->SetEndingSample(changeLocal);
        THostList *second = routes->AddRoute(DemoTargetAddress(), false);
        second->SetStartingSample(changeLocal);
        fillRoute(second, true);
    }

    for (qint32 s = 0; s < samples; ++s) {
        const qint64 g = first + s;
        const bool changed = changedBefore || (changeHere && s >= changeLocal);
        const TPathState state = PathAt(o, g);
        for (int h = 0; h <= hops; ++h) {
            if (h == lateHop && s < lateStart)
                continue;
            const bool isChanged = changed && h == changedHop;
            TCustomHostInfo *host = h == hops ? target : isChanged ? replacement : path[static_cast<size_t>(h)];
            host->StoreSample(s, SampleValue(o, state, g, h, isChanged), SAMPLE_NOT_TAKEN);
            // The old hop's last sample is the shared one at the change.
            if (changeHere && h == changedHop && s == changeLocal)
                path[static_cast<size_t>(h)]->StoreSample(s, SampleValue(o, state, g, h, false), SAMPLE_NOT_TAKEN);
        }
    }
    std::vector<double> times(static_cast<size_t>(samples) + 1);
    for (qint32 s = -1; s < samples; ++s)
        times[static_cast<size_t>(s + 1)] = SampleTime(o, FileIndex, first + s);
    Collector.SetSampleCount(samples);
    Collector.SetSampleTimes(-1, times);

    if (samples > 0) {
        Collector.InlineComments()->Add(QStringLiteral("demo file %1 of %2").arg(FileIndex + 1).arg(o.Files), 0);
        if (changeHere)
            Collector.InlineComments()->Add(QStringLiteral("route change"), changeLocal, replacement);
    }
}

QStringList WriteDemoBatch(const QString &Folder, const TDemoBatchOptions &Options,
                           const std::function<void(int File, int Files)> &Progress)
{
    QStringList names;
    const QDir dir(Folder);
    for (int f = 0; f < Options.Files; ++f) {
        const QString name =
            dir.filePath(QStringLiteral("%1%2.tv2").arg(Options.FilePrefix).arg(f + 1, 2, 10, QLatin1Char('0')));
        TDataCollector collector;
        BuildDemoFile(collector, Options, f);
        collector.SaveToFile(name, 0, -1, Options.Version, Options.Compress);
        names.append(name);
        if (Progress)
            Progress(f + 1, Options.Files);
    }
    return names;
}
