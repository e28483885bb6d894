// Loading, freeing and clearing save files of many small records.
//
// Writes two plain (uncompressed) version 4.1 files with our writer:
//   hosts.tv2     HOSTS host records without samples, one route over them all
//   comments.tv2  COMMENTS comments on three hosts (none, the first, the
//                 second in turn), so that one host is watched by many
// (one sample time each, so that the comments are in range)
// and four compressed ones whose bodies are nothing but records, as a
// hostile or unlucky file may be (testsupport/ManyRecords.h):
//   hosts-8m.tv2, hosts-100m.tv2        8 and 100 MiB of empty host records
//   comments-8m.tv2, comments-100m.tv2  8 and 100 MiB of empty comments
// (about 8 and 100 KB of file each), and reports for each the time of
// LoadFromFile, the heap the loaded data set takes (in all and per record),
// the time of freeing it (the collector's destructor) and of clearing the
// comments (best of RUNS). A load the memory limit refuses says so. Every
// step should grow linearly with the records: run it with doubled counts to
// see the ratio.
//
//   bench_ManyRecordsBench [--hosts N] [--comments N] [--runs N] [--keep DIR]
//                          [--only FILE]
//
// --keep DIR leaves the files in DIR, for timing whole commands on them;
// files already there are used again as they are. --only FILE (a name
// above) measures that file alone, so that the peak resident set of the
// process (/usr/bin/time -v) is that of its load.

#include "BenchSupport.h"
#include "DataCollector.h"
#include "HostList.h"
#include "InlineComments.h"
#include "ManyRecords.h"
#include "Routes.h"
#include "SaveFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <malloc.h>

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

// Bytes the heap holds in use.
qint64 HeapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return static_cast<qint64>(info.uordblks + info.hblkhd);
}

struct TTimes
{
    QString Error;
    qint64 Heap = 0;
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
        const qint64 heapBefore = HeapInUse();
        Clock::time_point start = Clock::now();
        try {
            collector->LoadFromFile(path);
        } catch (const std::exception &error) {
            best.Load = std::min(best.Load, Seconds(start));
            best.Error = ExceptionMessage(error).simplified();
            return best;
        }
        best.Load = std::min(best.Load, Seconds(start));
        best.Heap = HeapInUse() - heapBefore;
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

void Report(const QString &what, const TTimes &times)
{
    const QByteArray name = what.toUtf8();
    if (!times.Error.isEmpty()) {
        std::printf("%-17s refused after %.3f s: %s\n", name.constData(), times.Load, times.Error.toUtf8().constData());
        return;
    }
    const qint64 records = std::max<qint64>(1, std::max(times.Hosts, times.Comments));
    std::printf("%-17s %7d hosts %7d comments: load %.3f s, heap %.1f MiB (%lld B/record), clear comments %.3f s, "
                "free %.3f s\n",
                name.constData(), times.Hosts, times.Comments, times.Load, MiB(times.Heap),
                static_cast<long long>(times.Heap / records), times.Clear, times.Free);
}

// A compressed file of `mebibytes` MiB of records.
struct TBodyFile
{
    const char *Name;
    ManyRecords::TKind Kind;
    qint64 Mebibytes;
};
constexpr TBodyFile BodyFiles[] = {
    {"hosts-8m.tv2", ManyRecords::TKind::Hosts, 8},
    {"hosts-100m.tv2", ManyRecords::TKind::Hosts, 100},
    {"comments-8m.tv2", ManyRecords::TKind::Comments, 8},
    {"comments-100m.tv2", ManyRecords::TKind::Comments, 100},
};

} // namespace

int main(int argc, char **argv)
{
    qint32 hosts = 100000;
    qint32 comments = 100000;
    int runs = 3;
    QString keep;
    QString only;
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
        else if (option == "--only")
            only = QString::fromLocal8Bit(argv[i + 1]);
        else {
            std::fprintf(stderr,
                         "usage: %s [--hosts N>=1] [--comments N>=1] [--runs N>=1] [--keep DIR] [--only FILE]\n",
                         argv[0]);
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
    QStringList names{QStringLiteral("hosts.tv2"), QStringLiteral("comments.tv2")};
    for (const TBodyFile &file : BodyFiles) {
        const QString name = QString::fromLatin1(file.Name);
        const QString path = dir.filePath(name);
        names.append(name);
        if (QFile::exists(path))
            continue;
        const qint64 recordBytes = ManyRecords::Record(file.Kind).size();
        const qint64 size =
            ManyRecords::Write(path, file.Kind, static_cast<qint32>((file.Mebibytes << 20) / recordBytes), true);
        std::printf("%-17s %lld bytes\n", file.Name, static_cast<long long>(size));
    }
    std::printf("files ready in %.2f s\n", Seconds(start));

    if (!only.isEmpty() && !names.contains(only)) {
        std::fprintf(stderr, "--only: no file %s\n", only.toUtf8().constData());
        return 2;
    }
    for (const QString &name : names) {
        if (only.isEmpty() || name == only)
            Report(name, Measure(dir.filePath(name), runs));
    }
    return 0;
}
