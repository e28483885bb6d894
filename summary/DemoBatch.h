#pragma once

#include "DayCount.h"

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <functional>

class TCustomDataCollector;

// A deterministic, realistic batch of save files of one trace, made with our
// own writer: one target behind a chain of hops, sample times one interval
// apart across the files, a gap of some hours after one file, a route change
// in the middle of the batch (the new hop joins late, with a start offset),
// a hop that starts answering only after a while in the first file, one hop
// that rate-limits its replies, loss bursts and latency spikes on the path.
// The same options and seed always give the same files.
struct TDemoBatchOptions
{
    quint32 Seed = 1;
    int Files = 3;
    qint32 SamplesPerFile = 3000;
    // Hops before the target; every route holds them and the target.
    int Hops = 8;
    double IntervalSeconds = 10;
    double StartTime = DayCount::Encode(2024, 5, 6, 8, 20, 0);
    // The gap follows this file (0-based; negative: no gap).
    int GapAfterFile = 0;
    double GapHours = 3;
    // Global sample number of the route change, as a fraction of the batch.
    double RouteChangeAt = 0.55;
    qint64 Version = -1; // the current version
    bool Compress = true;
    QString FilePrefix = QStringLiteral("demo-");
};

// Target of every demo file.
QString DemoTargetAddress();
QString DemoTargetName();
// Address of hop `Index` (0-based) before the route change, and of the hop
// that replaces it at the change.
QString DemoHopAddress(int Index);
QString DemoChangedHopAddress(const TDemoBatchOptions &Options);

// Global sample number (counted across the batch) of the route change.
qint64 DemoRouteChangeSample(const TDemoBatchOptions &Options);

// Fills an empty collector with file `FileIndex` (0-based) of the batch.
// Every file is made on its own: the values depend only on the options and
// the sample's place in the batch.
void BuildDemoFile(TCustomDataCollector &Collector, const TDemoBatchOptions &Options, int FileIndex);

// Writes the batch into Folder (which must exist) as <prefix>01.tv2,
// <prefix>02.tv2, ...; returns the file names in time order. Progress, when
// set, is called after each file with its 1-based number.
QStringList WriteDemoBatch(const QString &Folder, const TDemoBatchOptions &Options,
                           const std::function<void(int File, int Files)> &Progress = nullptr);
