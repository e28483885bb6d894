// The whole period summary of a large batch against a bare zlib inflate of
// the same files.
//
// Writes FILES compressed version 4.1 demo files of SAMPLES samples x HOSTS
// hosts (30 x 86,400 x 20 by default: a month of one-second samples) with our
// writer into a temporary folder, then reports in one run:
//   - the time of the summary as the desktop and tvexport run it: probe and
//     sort the batch, then GenerateSummary over it (best of RUNS), and the
//     CPU time all its threads used (how well it keeps two cores busy),
//   - the time of inflating every file's compressed body on one core with
//     plain zlib and with plain ISA-L (best of RUNS each), and the summary's
//     time against both (the goal: 0.35 of zlib's at most, on two cores),
//   - the walked samples per second and the stored samples loaded per second,
//   - the peak memory of the first summary above the resident set before it,
//     against the decompressed body of the largest file (the summary holds
//     two files at a time: the one walked and the next one read ahead; the
//     goal is two bodies + 60 MB at most).
//
//   bench_SummaryBench [--files N] [--samples N] [--hosts N] [--runs N] [--keep DIR]
//
// --keep writes the batch into DIR (made when missing) and leaves it there,
// e.g. to compare `tvexport summary` outputs of two builds on it.
//
// A plain program (not a Google Benchmark one): the figures belong to one
// batch and one process, and peak memory needs a fresh high-water mark.

#include "BenchSupport.h"
#include "DataCollector.h"
#include "DemoBatch.h"
#include "PeriodSummary.h"
#include "SaveFileProbe.h"
#include "SummaryTable.h"
#include "ZlibStream.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

using namespace Bench;

int main(int argc, char **argv)
{
    TDemoBatchOptions options;
    options.Files = 30;
    options.SamplesPerFile = 86400;
    options.Hops = 19;
    options.IntervalSeconds = 1;
    options.Seed = 42;
    int runs = 3;
    QString keep;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        const long value = std::strtol(argv[i + 1], nullptr, 10);
        if (option == "--keep")
            keep = QString::fromLocal8Bit(argv[i + 1]);
        else if (option == "--files" && value >= 1)
            options.Files = static_cast<int>(value);
        else if (option == "--samples" && value >= 2)
            options.SamplesPerFile = static_cast<qint32>(value);
        else if (option == "--hosts" && value >= 2)
            options.Hops = static_cast<int>(value - 1);
        else if (option == "--runs" && value >= 1)
            runs = static_cast<int>(value);
        else {
            std::fprintf(stderr,
                         "usage: %s [--files N>=1] [--samples N>=2] [--hosts N>=2] [--runs N>=1] [--keep DIR]\n",
                         argv[0]);
            return 2;
        }
    }

    QTemporaryDir dir;
    if (!dir.isValid() || (!keep.isEmpty() && !QDir().mkpath(keep)))
        return 1;
    Clock::time_point start = Clock::now();
    const QStringList names = WriteDemoBatch(keep.isEmpty() ? dir.path() : keep, options);
    std::printf("batch: %d files x %d samples x %d hosts, written in %.1f s\n", options.Files, options.SamplesPerFile,
                options.Hops + 1, Seconds(start));
    malloc_trim(0);

    // The compressed bodies.
    std::vector<QByteArray> bodies;
    qint64 fileBytes = 0;
    for (const QString &name : names) {
        QFile file(name);
        if (!file.open(QIODevice::ReadOnly))
            return 1;
        const QByteArray bytes = file.readAll();
        QByteArray body;
        if (!CompressedBody(bytes, body)) {
            std::fprintf(stderr, "%s is not a compressed 4.1 save file\n", qPrintable(name));
            return 1;
        }
        fileBytes += bytes.size();
        bodies.push_back(body);
    }
    std::vector<char> block(1 << 20);
    qint64 decompressed = 0;
    qint64 largest = 0;
    for (const QByteArray &body : bodies) {
        const qint64 size = InflatedSize(body, block);
        if (size < 0)
            return 1;
        decompressed += size;
        largest = std::max(largest, size);
    }
    std::printf("files: %.1f MiB, %.1f MiB decompressed; largest file %.1f MiB decompressed\n", MiB(fileBytes),
                MiB(decompressed), MiB(largest));

    double inflateBest = 1e30;
    double isalBest = 1e30;
    for (int run = 0; run < runs; ++run) {
        start = Clock::now();
        for (const QByteArray &body : bodies) {
            if (InflatedSize(body, block) < 0)
                return 1;
        }
        inflateBest = std::min(inflateBest, Seconds(start));
        start = Clock::now();
        for (const QByteArray &body : bodies) {
            if (IsalInflatedSize(body, block) < 0)
                return 1;
        }
        isalBest = std::min(isalBest, Seconds(start));
    }
    bodies.clear();
    bodies.shrink_to_fit();
    malloc_trim(0);

    double summaryBest = 1e30;
    double summaryCpu = 0; // of the best run
    qint64 peakAbove = -1;
    int rows = 0;
    for (int run = 0; run < runs; ++run) {
        malloc_trim(0);
        const TPeakMeter peak(run == 0);
        {
            TDataCollector collector;
            TSummaryTable table;
            TPeriodSummary summary;
            summary.Period = 60;
            start = Clock::now();
            const std::clock_t cpuStart = std::clock();
            TSaveFileList batch;
            ProbeSaveFiles(names, batch, nullptr);
            summary.GenerateSummary(batch, QString(), collector, table);
            const double seconds = Seconds(start);
            if (seconds < summaryBest) {
                summaryBest = seconds;
                summaryCpu = double(std::clock() - cpuStart) / CLOCKS_PER_SEC;
            }
            rows = table.RowCount() - 1;
            if (run == 0)
                peakAbove = peak.Above();
        }
    }

    const double walked = double(options.Files) * options.SamplesPerFile;
    const double stored = walked * (options.Hops + 1);
    std::printf("bare zlib inflate of all bodies (one core): %.3f s (%.0f MiB/s)\n", inflateBest,
                MiB(decompressed) / inflateBest);
    std::printf("bare ISA-L inflate of all bodies (one core): %.3f s (%.0f MiB/s) = %.2fx zlib's\n", isalBest,
                MiB(decompressed) / isalBest, isalBest / inflateBest);
    std::printf("summary (probe, sort, GenerateSummary; %d rows of 60 minutes; decoder %s): %.3f s\n", rows,
                TInflateStream::DecoderName(), summaryBest);
    std::printf("summary CPU time (all threads): %.3f s = %.2f cores busy on average\n", summaryCpu,
                summaryCpu / summaryBest);
    std::printf("summary / bare zlib inflate: %.2f (goal: 0.35 or less)\n", summaryBest / inflateBest);
    std::printf("summary / bare ISA-L inflate: %.2f\n", summaryBest / isalBest);
    std::printf("samples per second: %.3g walked (the target's), %.3g loaded (all hosts)\n", walked / summaryBest,
                stored / summaryBest);
    if (peakAbove >= 0)
        std::printf("peak memory of a summary: %.1f MiB above the resident set before it = %.2fx the largest "
                    "file decompressed (goal: 2 x %.1f MiB + 60 MB = %.1f MiB or less)\n",
                    MiB(peakAbove), static_cast<double>(peakAbove) / static_cast<double>(largest), MiB(largest),
                    MiB(2 * largest + 60000000));
    else
        std::printf("peak memory of a summary: not measurable here (no /proc/self/clear_refs)\n");
    return 0;
}
