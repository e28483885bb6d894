#pragma once

// A batch of save files of one target whose route keeps changing, for tests
// that join or summarise many files: each file holds a few route segments
// picked from a set of route shapes (a hop swapped for another, a hop that
// leaves and later returns, a shorter route, a hop that moves position, a
// route that does not reach the target and has an empty entry), neighbouring
// routes share their boundary sample as a live route change makes them,
// some files follow each other directly and some after a gap of hours, one
// file has a pause inside it marked by a trace break sample, and every file
// has comments (at sample 0, two on one sample, about a host).
//
// Header-only, made from a seed: the same options always give the same files.

#include "DataCollector.h"
#include "DayCount.h"
#include "HostInfo.h"
#include "HostList.h"
#include "InlineComments.h"
#include "Routes.h"

#include <QDir>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <map>
#include <random>
#include <vector>

namespace RouteChangeBatch {

struct TOptions
{
    quint32 Seed = 7;
    int Files = 30;
    qint32 SamplesPerFile = 288;
    double IntervalSeconds = 300;
    double StartTime = DayCount::Encode(2024, 9, 1, 0, 0, 0);
    // Every third file follows a gap of this many hours; the others follow
    // the file before one interval after its last sample.
    double GapHours = 5;
};

inline QString TargetAddress()
{
    return QStringLiteral("192.0.2.77");
}

// Hop k (0-based) of the full route, and the hop that stands in for hop 2.
inline QString HopAddress(int k)
{
    return QStringLiteral("10.1.%1.1").arg(k);
}
inline QString AlternateHopAddress()
{
    return QStringLiteral("10.9.2.1");
}

// The route shapes: hop numbers, -1 for the alternate hop, -2 for an empty
// entry, 99 for the target. Hop 0 is in every shape.
inline const std::vector<std::vector<int>> &Shapes()
{
    static const std::vector<std::vector<int>> shapes = {
        {0, 1, 2, 3, 4, 5, 99},  // full route
        {0, 1, -1, 3, 4, 5, 99}, // hop 2 leaves, the alternate takes its place
        {0, 1, 2, 3, 99},        // shorter: hops 4 and 5 leave
        {0, 3, 1, 2, 4, 5, 99},  // hop 3 moves forward
        {0, 1, -2, 3, 4, 5},     // the target is not reached; an empty entry
    };
    return shapes;
}

inline TSample RandomValue(std::mt19937 &random, int hop)
{
    const int roll = static_cast<int>(random() % 1000);
    if (roll < 40)
        return SAMPLE_LOST;
    if (roll < 43)
        return SAMPLE_NOT_TAKEN;
    return static_cast<TSample>(3 + hop * 4 + static_cast<int>(random() % 60));
}

// Length of the pause in the second file.
inline constexpr double PauseMinutes = 30;

// Time of sample 0 of file f.
inline double FileStart(const TOptions &o, int f)
{
    const double interval = o.IntervalSeconds / DayCount::SecondsPerDay;
    double start = o.StartTime;
    for (int i = 1; i <= f; ++i) {
        start += o.SamplesPerFile * interval;
        if (i % 3 == 0)
            start += o.GapHours / 24.0;
        // The pause in the second file (see BuildFile) moves the files
        // after it, which follow it one interval after its last sample.
        if (i == 2)
            start += PauseMinutes / 1440.0 + 0.1 / DayCount::SecondsPerDay - 2 * interval;
    }
    return start;
}

// Fills an empty collector with file f of the batch.
inline void BuildFile(TCustomDataCollector &collector, const TOptions &o, int f)
{
    std::mt19937 random(o.Seed * 1000003u + static_cast<quint32>(f));
    const QString target = TargetAddress();
    collector.AssignTargetFields(target, QStringLiteral("route-change.example"));
    collector.SetSpecifiedTargetName(QStringLiteral("route-change.example"));
    collector.SetTimeZoneOffset(120);
    collector.SetTimeZoneName(QStringLiteral("CEST"));

    TRoutes *routes = collector.Routes();
    std::map<int, TCustomHostInfo *> hosts;
    const auto hostOf = [&](int code) -> TCustomHostInfo * {
        if (code == -2)
            return nullptr;
        TCustomHostInfo *&host = hosts[code];
        if (!host) {
            host = collector.CreateHostInfo().release();
            const QString address = code == 99 ? target : code == -1 ? AlternateHopAddress() : HopAddress(code);
            host->SetIPAddress(address);
            host->SetHostName(code == 99 ? QStringLiteral("route-change.example")
                                         : QStringLiteral("hop-%1.example").arg(code));
            routes->AllHosts()->Add(host);
        }
        return host;
    };

    // Route segments: 1 to 4 per file, at random boundaries; neighbours
    // share the boundary sample.
    const qint32 samples = o.SamplesPerFile;
    const int segments = 1 + static_cast<int>(random() % 4);
    std::vector<qint32> starts{0};
    for (int i = 1; i < segments; ++i)
        starts.push_back(static_cast<qint32>(qint64(samples) * i / segments + random() % 10));
    std::vector<int> shapes;
    for (int i = 0; i < segments; ++i) {
        int shape = static_cast<int>(random() % Shapes().size());
        if (!shapes.empty() && shape == shapes.back())
            shape = (shape + 1) % static_cast<int>(Shapes().size());
        shapes.push_back(shape);
    }
    for (int i = 0; i < segments; ++i) {
        THostList *route = i == 0 ? routes->First() : routes->AddRoute(target, false);
        if (i == 0)
            route->SetDestinationAddress(target);
        route->SetStartingSample(starts[static_cast<size_t>(i)]);
        route->SetEndingSample(i + 1 < segments ? starts[static_cast<size_t>(i) + 1] : 0);
        for (const int code : Shapes()[static_cast<size_t>(shapes[static_cast<size_t>(i)])])
            route->Add(hostOf(code));
    }

    // A pause of half an hour in the middle of the second file, marked by a
    // trace break sample just after the sample before it.
    const qint32 pause = f == 1 ? samples / 2 + 3 : -1;

    std::vector<double> times(static_cast<size_t>(samples) + 1);
    const double interval = o.IntervalSeconds / DayCount::SecondsPerDay;
    double t = FileStart(o, f) - interval;
    times[0] = t;
    for (qint32 s = 0; s < samples; ++s) {
        if (pause >= 0 && s == pause)
            t += 0.1 / DayCount::SecondsPerDay;
        else if (pause >= 0 && s == pause + 1)
            t += PauseMinutes / 1440.0;
        else
            t += interval;
        times[static_cast<size_t>(s) + 1] = t + (s == pause ? 0.0 : double(random() % 500) / DayCount::MsPerDay);
    }

    for (qint32 s = 0; s < samples; ++s) {
        int segment = segments - 1;
        while (segment > 0 && starts[static_cast<size_t>(segment)] > s)
            --segment;
        const std::vector<int> &shape = Shapes()[static_cast<size_t>(shapes[static_cast<size_t>(segment)])];
        for (const int code : shape) {
            if (code == -2)
                continue;
            const TSample value = s == pause ? SAMPLE_NOT_TAKEN : RandomValue(random, code == 99 ? 7 : code);
            hostOf(code)->StoreSample(s, value, SAMPLE_NOT_TAKEN);
        }
        // The hosts of the old route that the new one lacks have a value at
        // the shared boundary sample too.
        if (segment > 0 && starts[static_cast<size_t>(segment)] == s) {
            for (const int code : Shapes()[static_cast<size_t>(shapes[static_cast<size_t>(segment) - 1])]) {
                if (code != -2 && std::find(shape.begin(), shape.end(), code) == shape.end())
                    hostOf(code)->StoreSample(s, RandomValue(random, code == 99 ? 7 : code), SAMPLE_NOT_TAKEN);
            }
        }
    }
    collector.SetSampleCount(samples);
    collector.SetSampleTimes(-1, times);

    TInlineComments *comments = collector.InlineComments();
    comments->Add(QStringLiteral("file %1 starts").arg(f + 1), 0);
    comments->Add(QStringLiteral("file %1: first of two").arg(f + 1), samples / 3);
    comments->Add(QStringLiteral("file %1: second of two").arg(f + 1), samples / 3, hostOf(0));
    if (segments > 1)
        comments->Add(QStringLiteral("file %1: route change").arg(f + 1), starts[1]);
    comments->Add(QStringLiteral("file %1 ends").arg(f + 1), samples - 1, hostOf(0));
}

// Writes the batch into Folder as batch-01.tv2, batch-02.tv2, ...; returns
// the file names in time order.
inline QStringList WriteBatch(const QString &Folder, const TOptions &Options)
{
    QStringList names;
    const QDir dir(Folder);
    for (int f = 0; f < Options.Files; ++f) {
        const QString name = dir.filePath(QStringLiteral("batch-%1.tv2").arg(f + 1, 2, 10, QLatin1Char('0')));
        TDataCollector collector;
        BuildFile(collector, Options, f);
        collector.SaveToFile(name, -1);
        names.append(name);
    }
    return names;
}

} // namespace RouteChangeBatch
