// Loading, freeing and clearing save files of many small records.
//
// Writes two plain (uncompressed) version 4.1 files with our writer:
//   hosts.tv2     HOSTS host records without samples, one route over them all
//   comments.tv2  COMMENTS comments on three hosts (none, the first, the
//                 second in turn), so that one host is watched by many
// (one sample time each, so that the comments are in range)
// and reports for each the time of LoadFromFile, of freeing the loaded data
// set (the collector's destructor) and of clearing the comments (best of
// RUNS). Every step should grow linearly with the records: run it with
// doubled counts to see the ratio.
//
//   bench_ManyRecordsBench [--hosts N] [--comments N] [--runs N] [--keep DIR]
//
// --keep DIR leaves both files in DIR, for timing whole commands on them;
// files already there are used again as they are.

#include "BenchSupport.h"
#include "DataCollector.h"
#include "HostList.h"
#include "InlineComments.h"
#include "Routes.h"
#include "SaveFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

using namespace Bench;

namespace {

// A collector with one sample time, its target set.
void Prepare(TDataCollector &collector)
{
    collector.AssignTargetFields(QStringLiteral("192.0.2.1"), QStringLiteral("target.example"));
    collector.Routes()->First()->SetDestinationAddress(QStringLiteral("192.0.2.1"));
    collector.SetSampleCount(1);
    const double times[] = {45000.0, 45000.0 + 1.0 / 86400.0};
    collector.SetSampleTimes(-1, times);
}

void WriteHosts(const QString &path, qint32 hosts)
{
    TDataCollector collector;
    Prepare(collector);
    THostList *allHosts = collector.Routes()->AllHosts();
    for (qint32 i = 0; i < hosts; ++i) {
        TCustomHostInfo *host = collector.CreateHostInfo().release();
        allHosts->Add(host);
        collector.Routes()->First()->Add(host);
    }
    collector.SaveToFile(path, 0, -1, -1, false);
}

void WriteComments(const QString &path, qint32 comments)
{
    TDataCollector collector;
    Prepare(collector);
    THostList *allHosts = collector.Routes()->AllHosts();
    TCustomHostInfo *hosts[3] = {nullptr, nullptr, nullptr};
    for (int i = 1; i < 3; ++i) {
        hosts[i] = collector.CreateHostInfo().release();
        hosts[i]->SetIPAddress(QStringLiteral("10.0.0.%1").arg(i));
        allHosts->Add(hosts[i]);
    }
    collector.Routes()->First()->Add(hosts[1]);
    collector.Routes()->First()->Add(hosts[2]);
    TInlineComments *list = collector.InlineComments();
    for (qint32 i = 0; i < comments; ++i)
        list->Add(QStringLiteral("comment %1").arg(i), 0, hosts[i % 3]);
    collector.SaveToFile(path, 0, -1, -1, false);
}

struct TTimes
{
    double Load = 1e30;
    double Clear = 1e30;
    double Free = 1e30;
    qint32 Hosts = 0;
    qint32 Comments = 0;
};

TTimes Measure(const QString &path, int runs)
{
    TTimes best;
    for (int run = 0; run < runs; ++run) {
        auto collector = std::make_unique<TDataCollector>();
        Clock::time_point start = Clock::now();
        collector->LoadFromFile(path);
        best.Load = std::min(best.Load, Seconds(start));
        best.Hosts = collector->Routes()->AllHosts()->Count();
        best.Comments = collector->InlineComments()->Count();
        start = Clock::now();
        collector->InlineComments()->Clear();
        best.Clear = std::min(best.Clear, Seconds(start));
        start = Clock::now();
        collector.reset();
        best.Free = std::min(best.Free, Seconds(start));
    }
    return best;
}

void Report(const char *what, const TTimes &times)
{
    std::printf("%-13s %7d hosts %7d comments: load %.3f s, clear comments %.3f s, free %.3f s\n", what, times.Hosts,
                times.Comments, times.Load, times.Clear, times.Free);
}

} // namespace

int main(int argc, char **argv)
{
    qint32 hosts = 100000;
    qint32 comments = 100000;
    int runs = 3;
    QString keep;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        const long value = std::strtol(argv[i + 1], nullptr, 10);
        if (option == "--hosts" && value >= 1)
            hosts = static_cast<qint32>(value);
        else if (option == "--comments" && value >= 1)
            comments = static_cast<qint32>(value);
        else if (option == "--runs" && value >= 1)
            runs = static_cast<int>(value);
        else if (option == "--keep")
            keep = QString::fromLocal8Bit(argv[i + 1]);
        else {
            std::fprintf(stderr, "usage: %s [--hosts N>=1] [--comments N>=1] [--runs N>=1] [--keep DIR]\n", argv[0]);
            return 2;
        }
    }

    QTemporaryDir temporary;
    if (!temporary.isValid())
        return 1;
    const QDir dir(keep.isEmpty() ? temporary.path() : keep);
    const QString hostsPath = dir.filePath(QStringLiteral("hosts.tv2"));
    const QString commentsPath = dir.filePath(QStringLiteral("comments.tv2"));

    Clock::time_point start = Clock::now();
    if (!QFile::exists(hostsPath))
        WriteHosts(hostsPath, hosts);
    if (!QFile::exists(commentsPath))
        WriteComments(commentsPath, comments);
    std::printf("files ready in %.2f s\n", Seconds(start));

    Report("hosts.tv2", Measure(hostsPath, runs));
    Report("comments.tv2", Measure(commentsPath, runs));
    return 0;
}
