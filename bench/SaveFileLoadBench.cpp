// Loading a large compressed save file against a bare zlib inflate of the
// same bytes.
//
// Writes a version 4.1 compressed file of HOSTS hosts x SAMPLES samples (30 x
// 1,000,000 by default) with our writer, then reports in one run:
//   - the time of SaveToFile (best of RUNS) against compress2 of the same
//     body at the default level (best of RUNS): the goal is 1.2 at most,
//   - the time of TCustomDataCollector::LoadFromFile (best of RUNS),
//   - the time of inflating the file's compressed body with plain zlib and
//     with plain ISA-L into one buffer of its decompressed size (best of
//     RUNS each; the buffer reused, so its pages are in memory), and with
//     ISA-L into a fresh buffer each time (as a load, which keeps its data,
//     meets first-touch page faults),
//   - the load against each (the goal: 1.15 of ISA-L's at most) and the
//     samples loaded per second,
//   - the peak memory of the first load above the resident set before it,
//     against the decompressed size of the body.
//
//   bench_SaveFileLoadBench [--hosts N] [--samples N] [--runs N]
//
// A plain program (not a Google Benchmark one): the figures belong to one
// file and one process, and peak memory needs a fresh high-water mark.

#include "SampleDataSets.h"

#include "BenchSupport.h"
#include "DataCollector.h"
#include "SaveFile.h"
#include "ZlibStream.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using namespace Bench;

int main(int argc, char **argv)
{
    qint32 hosts = 30;
    qint32 samples = 1000000;
    int runs = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        const long value = std::strtol(argv[i + 1], nullptr, 10);
        if (option == "--hosts" && value >= 2)
            hosts = static_cast<qint32>(value);
        else if (option == "--samples" && value >= 2)
            samples = static_cast<qint32>(value);
        else if (option == "--runs" && value >= 1)
            runs = static_cast<int>(value);
        else {
            std::fprintf(stderr, "usage: %s [--hosts N>=2] [--samples N>=2] [--runs N>=1]\n", argv[0]);
            return 2;
        }
    }

    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    const QString path = dir.filePath(QStringLiteral("bench.tv2"));

    // The data set: one route of hosts - 1 hops and the target.
    double saveBest = 1e30;
    {
        SampleDataSets::TOptions options;
        options.Seed = 42;
        options.Samples = samples;
        options.Hops = hosts - 1;
        options.Routes = 1;
        options.EmptyHop = false;
        TDataCollector collector;
        Clock::time_point start = Clock::now();
        SampleDataSets::Build(collector, options);
        std::printf("data set: %d hosts x %d samples = %lld samples (built in %.2f s)\n", hosts, samples,
                    static_cast<long long>(hosts) * samples, Seconds(start));
        for (int run = 0; run < runs; ++run) {
            start = Clock::now();
            collector.SaveToFile(path, -1);
            saveBest = std::min(saveBest, Seconds(start));
        }
    }
    malloc_trim(0);

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 1;
    const QByteArray bytes = file.readAll();
    file.close();
    QByteArray body;
    std::vector<char> block(1 << 20);
    const bool compressed = CompressedBody(bytes, body);
    const qint64 decompressed = compressed ? InflatedSize(body, block) : -1;
    if (decompressed < 0) {
        std::fprintf(stderr, "the file is not a compressed 4.1 save file\n");
        return 1;
    }
    std::printf("file: %.1f MiB, body %.1f MiB decompressed (%.1fx)\n", MiB(bytes.size()), MiB(decompressed),
                static_cast<double>(decompressed) / static_cast<double>(body.size()));

    double inflateBest = 1e30;
    double isalBest = 1e30;
    double isalFreshBest = 1e30;
    double compressBest = 1e30;
    // Into fresh memory, as a load must hold the data: first-touch page
    // faults included.
    for (int run = 0; run < runs; ++run) {
        malloc_trim(0);
        const Clock::time_point start = Clock::now();
        const std::unique_ptr<char[]> fresh(new char[static_cast<size_t>(decompressed)]);
        if (IsalInflate(body, fresh.get(), decompressed, TInflateInto::Whole) != decompressed)
            return 1;
        isalFreshBest = std::min(isalFreshBest, Seconds(start));
    }
    {
        const std::unique_ptr<char[]> out(new char[static_cast<size_t>(decompressed)]);
        for (int run = 0; run < runs; ++run) {
            Clock::time_point start = Clock::now();
            if (Inflate(body, out.get(), decompressed, TInflateInto::Whole) != decompressed)
                return 1;
            inflateBest = std::min(inflateBest, Seconds(start));
            start = Clock::now();
            if (IsalInflate(body, out.get(), decompressed, TInflateInto::Whole) != decompressed)
                return 1;
            isalBest = std::min(isalBest, Seconds(start));
        }
        // compress2 of the same body into a buffer of its bound.
        uLongf bound = compressBound(static_cast<uLong>(decompressed));
        const std::unique_ptr<char[]> packed(new char[bound]);
        for (int run = 0; run < runs; ++run) {
            uLongf length = bound;
            const Clock::time_point start = Clock::now();
            if (compress2(reinterpret_cast<Bytef *>(packed.get()), &length, reinterpret_cast<const Bytef *>(out.get()),
                          static_cast<uLong>(decompressed), Z_DEFAULT_COMPRESSION)
                != Z_OK)
                return 1;
            compressBest = std::min(compressBest, Seconds(start));
            if (qint64(length) != body.size())
                std::fprintf(stderr, "note: compress2 made %lld bytes, the file's body has %lld\n",
                             static_cast<long long>(length), static_cast<long long>(body.size()));
        }
    }

    double loadBest = 1e30;
    qint64 peakAbove = -1;
    qint64 loadedSamples = 0;
    for (int run = 0; run < runs; ++run) {
        malloc_trim(0);
        const TPeakMeter peak(run == 0);
        {
            TDataCollector collector;
            const Clock::time_point start = Clock::now();
            collector.LoadFromFile(path);
            loadBest = std::min(loadBest, Seconds(start));
            if (run == 0)
                peakAbove = peak.Above();
            loadedSamples = static_cast<qint64>(collector.SampleCount()) * hosts;
        }
    }

    std::printf("write (SaveToFile, version 4.1, compressed): %.3f s (%.0f MiB/s of body)\n", saveBest,
                MiB(decompressed) / saveBest);
    std::printf("compress2 of the same body (default level): %.3f s (%.0f MiB/s)\n", compressBest,
                MiB(decompressed) / compressBest);
    std::printf("write / compress2: %.2f (goal: 1.20 or less)\n", saveBest / compressBest);
    std::printf("bare zlib inflate of the body: %.3f s (%.0f MiB/s)\n", inflateBest, MiB(decompressed) / inflateBest);
    std::printf("bare ISA-L inflate of the body: %.3f s (%.0f MiB/s) = %.2fx zlib's\n", isalBest,
                MiB(decompressed) / isalBest, isalBest / inflateBest);
    std::printf("load (LoadFromFile, decoder %s): %.3f s (%.0f MiB/s of body)\n", TInflateStream::DecoderName(),
                loadBest, MiB(decompressed) / loadBest);
    std::printf("load / bare zlib inflate: %.2f\n", loadBest / inflateBest);
    std::printf("bare ISA-L inflate of the body into fresh memory: %.3f s (%.0f MiB/s)\n", isalFreshBest,
                MiB(decompressed) / isalFreshBest);
    std::printf("load / bare ISA-L inflate: %.2f (goal: 1.15 or less)\n", loadBest / isalBest);
    std::printf("load / bare ISA-L inflate into fresh memory: %.2f\n", loadBest / isalFreshBest);
    std::printf("samples per second: %.3g\n", static_cast<double>(loadedSamples) / loadBest);
    if (peakAbove >= 0)
        std::printf("peak memory of a load: %.1f MiB above the resident set before it = %.2fx the decompressed body\n",
                    MiB(peakAbove), static_cast<double>(peakAbove) / static_cast<double>(decompressed));
    else
        std::printf("peak memory of a load: not measurable here (no /proc/self/clear_refs)\n");
    return 0;
}
