// Inflate and deflate throughput of TInflateStream / TDeflateStream against
// bare zlib and bare ISA-L on the same bytes. Throughput is reported per
// uncompressed byte (bytes_per_second), so the rows compare directly; the
// TInflateStream rows are labelled with the decoder the build uses.
//
//   bench_ZlibBench --benchmark_filter=Inflate

#include "BenchSupport.h"
#include "StreamUtils.h"
#include "ZlibStream.h"

#include <benchmark/benchmark.h>

#include <zlib.h>

#include <QByteArray>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

// A save-file-like body of about 16 MiB: per host a few small fields, then
// its 16-bit samples (slowly varying round trips, an occasional loss), and
// a block of sample times.
const QByteArray &Body()
{
    static const QByteArray body = [] {
        QByteArray data;
        std::uint32_t x = 2463534242u;
        auto next = [&x] {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            return x;
        };
        const int samples = 200000;
        double time = 45000.0;
        for (int i = 0; i < samples; ++i, time += 5.0 / 86400.0)
            data.append(reinterpret_cast<const char *>(&time), sizeof time);
        for (int host = 0; host < 30; ++host) {
            const char fields[16] = {8, 0, 0, 0, '1', '0', '.', '0', '.', '0', '.', char('0' + host % 10), 0, 0, 0, 0};
            data.append(fields, sizeof fields);
            const int base = 5 + host * 3;
            for (int i = 0; i < samples; ++i) {
                const std::uint32_t r = next();
                const std::int16_t value = (r % 211 == 0) ? std::int16_t(-32768) : std::int16_t(base + (r >> 8) % 9);
                data.append(reinterpret_cast<const char *>(&value), sizeof value);
            }
        }
        return data;
    }();
    return body;
}

const QByteArray &Compressed()
{
    static const QByteArray compressed = [] {
        const QByteArray &body = Body();
        uLongf length = compressBound(static_cast<uLong>(body.size()));
        QByteArray out(static_cast<qsizetype>(length), Qt::Uninitialized);
        compress2(reinterpret_cast<Bytef *>(out.data()), &length, reinterpret_cast<const Bytef *>(body.constData()),
                  static_cast<uLong>(body.size()), Z_DEFAULT_COMPRESSION);
        out.resize(static_cast<qsizetype>(length));
        return out;
    }();
    return compressed;
}

void Finish(benchmark::State &state)
{
    state.SetBytesProcessed(state.iterations() * Body().size());
    state.counters["ratio"] = double(Body().size()) / double(Compressed().size());
}

// zlib's one-call uncompress into a buffer of the right size.
void BM_BareUncompress(benchmark::State &state)
{
    const QByteArray &in = Compressed();
    std::vector<char> out(Body().size());
    for (auto _ : state) {
        uLongf length = static_cast<uLongf>(out.size());
        uLong sourceLength = static_cast<uLong>(in.size());
        const int code = uncompress2(reinterpret_cast<Bytef *>(out.data()), &length,
                                     reinterpret_cast<const Bytef *>(in.constData()), &sourceLength);
        if (code != Z_OK || length != out.size())
            state.SkipWithError("uncompress failed");
        benchmark::DoNotOptimize(out.data());
    }
    Finish(state);
}
BENCHMARK(BM_BareUncompress)->Unit(benchmark::kMillisecond);

// Bare inflate fed 256 KiB blocks from a memory copy, as a file reader
// would, into the final buffer.
void BM_BareInflateBlocks(benchmark::State &state)
{
    const QByteArray &in = Compressed();
    std::vector<char> block(TInflateStream::InputBlockSize);
    std::vector<char> out(Body().size());
    for (auto _ : state) {
        z_stream z{};
        inflateInit(&z);
        qint64 offset = 0;
        z.next_out = reinterpret_cast<Bytef *>(out.data());
        z.avail_out = static_cast<uInt>(out.size());
        int code = Z_OK;
        while (code == Z_OK) {
            if (z.avail_in == 0) {
                const qint64 n = std::min<qint64>(block.size(), in.size() - offset);
                std::copy_n(in.constData() + offset, n, block.data());
                offset += n;
                z.next_in = reinterpret_cast<Bytef *>(block.data());
                z.avail_in = static_cast<uInt>(n);
            }
            code = inflate(&z, Z_NO_FLUSH);
        }
        if (code != Z_STREAM_END)
            state.SkipWithError("inflate failed");
        inflateEnd(&z);
        benchmark::DoNotOptimize(out.data());
    }
    Finish(state);
}
BENCHMARK(BM_BareInflateBlocks)->Unit(benchmark::kMillisecond);

// Bare ISA-L into the final buffer (one call), and fed 64 KiB output blocks.
void BM_BareIsalInflateWhole(benchmark::State &state)
{
    const QByteArray &in = Compressed();
    std::vector<char> out(Body().size());
    for (auto _ : state) {
        if (Bench::IsalInflate(in, out.data(), qint64(out.size()), Bench::TInflateInto::Whole) != qint64(out.size()))
            state.SkipWithError("isal_inflate failed");
        benchmark::DoNotOptimize(out.data());
    }
    Finish(state);
}
BENCHMARK(BM_BareIsalInflateWhole)->Unit(benchmark::kMillisecond);

void BM_BareIsalInflateBlocks(benchmark::State &state)
{
    const QByteArray &in = Compressed();
    std::vector<char> block(64 * 1024);
    for (auto _ : state) {
        if (Bench::IsalInflatedSize(in, block) != Body().size())
            state.SkipWithError("isal_inflate failed");
        benchmark::DoNotOptimize(block.data());
    }
    Finish(state);
}
BENCHMARK(BM_BareIsalInflateBlocks)->Unit(benchmark::kMillisecond);

// TInflateStream over a memory stream, read in blocks of state.range(0)
// bytes (the whole body in one read for 0).
void BM_InflateStream(benchmark::State &state)
{
    const QByteArray &in = Compressed();
    std::vector<char> out(Body().size());
    const qint64 piece = state.range(0) ? state.range(0) : qint64(out.size());
    for (auto _ : state) {
        TMemoryStream source(QByteArray::fromRawData(in.constData(), in.size()));
        TInflateStream inflater(source);
        qint64 total = 0;
        for (qint64 got; (got = inflater.Read(out.data() + total, std::min<qint64>(piece, out.size() - total))) > 0;)
            total += got;
        if (total != qint64(out.size()))
            state.SkipWithError("short");
        benchmark::DoNotOptimize(out.data());
    }
    Finish(state);
    state.SetLabel(TInflateStream::DecoderName());
}
BENCHMARK(BM_InflateStream)->Arg(0)->Arg(1 << 20)->Arg(64 << 10)->Arg(4096)->Arg(16)->Unit(benchmark::kMillisecond);

// The save-file reader's pattern: the times in one block, then per host a
// few small fields and one block of samples.
void BM_InflateStreamLoadPattern(benchmark::State &state)
{
    const QByteArray &in = Compressed();
    std::vector<char> out(Body().size());
    const qint64 timesSize = 200000 * 8;
    const qint64 samplesSize = 200000 * 2;
    for (auto _ : state) {
        TMemoryStream source(QByteArray::fromRawData(in.constData(), in.size()));
        TInflateStream inflater(source);
        char *at = out.data();
        at += ReadStreamBuffer(inflater, at, timesSize);
        for (int host = 0; host < 30; ++host) {
            at += ReadStreamBuffer(inflater, at, 4);
            at += ReadStreamBuffer(inflater, at, 8);
            at += ReadStreamBuffer(inflater, at, 4);
            at += ReadStreamBuffer(inflater, at, samplesSize);
        }
        benchmark::DoNotOptimize(out.data());
    }
    Finish(state);
    state.SetLabel(TInflateStream::DecoderName());
}
BENCHMARK(BM_InflateStreamLoadPattern)->Unit(benchmark::kMillisecond);

void BM_BareCompress2(benchmark::State &state)
{
    const QByteArray &body = Body();
    std::vector<char> out(compressBound(static_cast<uLong>(body.size())));
    for (auto _ : state) {
        uLongf length = static_cast<uLongf>(out.size());
        compress2(reinterpret_cast<Bytef *>(out.data()), &length, reinterpret_cast<const Bytef *>(body.constData()),
                  static_cast<uLong>(body.size()), Z_DEFAULT_COMPRESSION);
        benchmark::DoNotOptimize(out.data());
    }
    Finish(state);
}
BENCHMARK(BM_BareCompress2)->Unit(benchmark::kMillisecond);

// TDeflateStream into a memory stream, written in pieces of state.range(0)
// bytes (the whole body for 0).
void BM_DeflateStream(benchmark::State &state)
{
    const QByteArray &body = Body();
    const qint64 piece = state.range(0) ? state.range(0) : body.size();
    for (auto _ : state) {
        TMemoryStream sink;
        TDeflateStream deflater(sink);
        for (qint64 done = 0; done < body.size(); done += piece)
            deflater.Write(body.constData() + done, std::min<qint64>(piece, body.size() - done));
        deflater.Finish();
        benchmark::DoNotOptimize(sink.Data().constData());
    }
    Finish(state);
}
BENCHMARK(BM_DeflateStream)->Arg(0)->Arg(16)->Unit(benchmark::kMillisecond);

// The cost of a stream itself: a body of state.range(0) bytes deflated and
// inflated again in small pieces, as a save and a load of a small file do
// (streams per second; setting up the buffers dominates for small bodies).
void BM_SmallStreamRoundTrip(benchmark::State &state)
{
    const QByteArray body = Body().left(state.range(0));
    std::vector<char> out(static_cast<size_t>(body.size()));
    for (auto _ : state) {
        TMemoryStream sink;
        {
            TDeflateStream deflater(sink);
            for (qint64 done = 0; done < body.size(); done += 16)
                deflater.Write(body.constData() + done, std::min<qint64>(16, body.size() - done));
            deflater.Finish();
        }
        sink.Seek(0);
        TInflateStream inflater(sink);
        for (qint64 done = 0; done < body.size(); done += 16)
            ReadStreamBuffer(inflater, out.data() + done, std::min<qint64>(16, body.size() - done));
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(TInflateStream::DecoderName());
}
BENCHMARK(BM_SmallStreamRoundTrip)->Arg(2048)->Arg(64 << 10);

} // namespace
