#pragma once

// A collector with one route built from per-host sample lists, for widget
// tests (the test program's main makes the QApplication).

#include "DataCollector.h"
#include "DayCount.h"
#include "HostList.h"
#include "Routes.h"
#include "TrevalonGrid.h"

#include <QApplication>

#include <memory>
#include <vector>

struct TestHop
{
    QString ip;
    std::vector<TSample> samples;
    QString name = QStringLiteral("host");
};

// Fills the collector's first route with the hops (the target address is
// the last hop's when `reached`, else 192.0.2.99) and gives every sample a
// time one minute after the one before, from 2024-03-01 10:00:00.
inline void FillCollector(TCustomDataCollector &collector, const std::vector<TestHop> &hops, bool reached)
{
    const QString target = reached && !hops.empty() ? hops.back().ip : QStringLiteral("192.0.2.99");
    collector.AssignTargetFields(target, QStringLiteral("target.example"));
    THostList *route = collector.Routes()->First();
    route->SetDestinationAddress(target);
    qint32 samples = 0;
    int n = 0;
    for (const TestHop &hop : hops) {
        TCustomHostInfo *host = collector.CreateHostInfo().release();
        host->SetIPAddress(hop.ip);
        host->SetHostName(hop.name);
        host->SetUniqueID(QString::number(++n));
        for (TSample s : hop.samples)
            host->AddSample(s);
        samples = std::max(samples, host->SampleCount());
        collector.Routes()->AllHosts()->Add(host);
        route->Add(host);
    }
    if (!reached) {
        TCustomHostInfo *host = collector.CreateHostInfo().release();
        host->SetIPAddress(target);
        collector.Routes()->AllHosts()->Add(host);
    }
    std::vector<double> times;
    for (qint32 i = 0; i < samples; ++i)
        times.push_back(DayCount::Encode(2024, 3, 1, 10, 0, 0) + i / 1440.0);
    collector.AppendSampleTimes(times);
}

// Tells the grid the route is complete, as a live trace or a load does.
inline void AnnounceRoute(TCustomDataCollector &collector)
{
    collector.OnRouteChangeComplete()->Notify(&collector, true);
}
