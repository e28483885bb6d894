#include "ZlibStream.h"

#include "StreamUtils.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer's heap counter (g++ ships no header declaring it).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

namespace {

enum class TDataKind { Samples, Random };

// Deterministic test data: "Samples" looks like a save-file body (slowly
// varying 16-bit round trips with an occasional lost marker), "Random" does
// not compress at all.
QByteArray MakeData(qint64 size, TDataKind kind, std::uint32_t seed = 12345)
{
    QByteArray data(size, Qt::Uninitialized);
    std::uint32_t x = seed;
    auto next = [&x] {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    };
    std::int16_t value = 20;
    for (qint64 i = 0; i < size; ++i) {
        if (kind == TDataKind::Random) {
            data[i] = static_cast<char>(next() >> 24);
        } else if (i % 2 == 0) {
            const std::uint32_t r = next();
            value = (r % 97 == 0) ? std::int16_t(-32768) : std::int16_t(20 + (r >> 8) % 12);
            data[i] = static_cast<char>(value & 0xFF);
        } else {
            data[i] = static_cast<char>((value >> 8) & 0xFF);
        }
    }
    return data;
}

QByteArray Compress2(const QByteArray &data, int level = Z_DEFAULT_COMPRESSION)
{
    uLongf length = compressBound(static_cast<uLong>(data.size()));
    QByteArray out(static_cast<qsizetype>(length), Qt::Uninitialized);
    const int code =
        compress2(reinterpret_cast<Bytef *>(out.data()), &length, reinterpret_cast<const Bytef *>(data.constData()),
                  static_cast<uLong>(data.size()), level);
    EXPECT_EQ(code, Z_OK);
    out.resize(static_cast<qsizetype>(length));
    return out;
}

// Deflates `data` through TDeflateStream, writing it in pieces whose sizes
// cycle through `pieces` (empty: one write).
QByteArray Deflate(const QByteArray &data, const std::vector<qint64> &pieces, int level = TDeflateStream::DefaultLevel)
{
    TMemoryStream sink;
    TDeflateStream deflater(sink, level);
    qint64 done = 0;
    for (std::size_t i = 0; done < data.size(); ++i) {
        const qint64 piece = pieces.empty() ? data.size() : pieces[i % pieces.size()];
        const qint64 n = std::min(piece, data.size() - done);
        deflater.Write(data.constData() + done, n);
        done += n;
    }
    EXPECT_EQ(deflater.Position(), data.size());
    deflater.Finish();
    EXPECT_TRUE(deflater.Finished());
    return sink.Data();
}

// Reads the inflater to its end with read sizes cycling through `pieces`.
// Checks the stream contract on the way: a short read only at the end, then
// nothing more.
QByteArray ReadAll(TInflateStream &inflater, const std::vector<qint64> &pieces)
{
    QByteArray result;
    std::vector<char> buffer;
    for (std::size_t i = 0;; ++i) {
        const qint64 piece = pieces[i % pieces.size()];
        buffer.assign(static_cast<std::size_t>(piece), '\0');
        const qint64 got = inflater.Read(buffer.data(), piece);
        EXPECT_GE(got, 0);
        result.append(buffer.data(), got);
        if (got < piece)
            break;
    }
    char byte;
    EXPECT_EQ(inflater.Read(&byte, 1), 0);
    EXPECT_EQ(inflater.Read(&byte, 1), 0);
    EXPECT_TRUE(inflater.AtEnd());
    EXPECT_EQ(inflater.Position(), result.size());
    return result;
}

QByteArray Inflate(const QByteArray &compressed, const std::vector<qint64> &pieces)
{
    TMemoryStream source(compressed);
    TInflateStream inflater(source);
    return ReadAll(inflater, pieces);
}

const QString Truncated = QStringLiteral("Corrupt Trevalon File - compressed data truncated.");

// A source that cannot go back: the inflater cannot hand a failure to zlib
// to decode again, so the decoder's own verdict stands.
class TOneWayStream final : public TStream
{
public:
    explicit TOneWayStream(QByteArray data) : FData(std::move(data)) {}
    qint64 Read(void *buffer, qint64 count) override { return FData.Read(buffer, count); }
    void Write(const void *buffer, qint64 count) override { FData.Write(buffer, count); }
    qint64 Position() const override { return FData.Position(); }

private:
    TMemoryStream FData;
};

enum class TSource { Seekable, OneWay };

// The message a reader gets when inflating `compressed` fails.
QString InflateFailure(const QByteArray &compressed, TSource kindOfSource = TSource::Seekable)
{
    TMemoryStream memory(compressed);
    TOneWayStream oneWay(compressed);
    TStream &source = kindOfSource == TSource::Seekable ? static_cast<TStream &>(memory) : oneWay;
    TInflateStream inflater(source);
    std::vector<char> buffer(100000);
    try {
        while (inflater.Read(buffer.data(), 1000) == 1000) {
        }
    } catch (const ECorruptSaveFileError &e) {
        // The stream stays failed, for small and large reads alike, with
        // the same kind of error.
        const TSaveFileErrorKind kind = SaveFileErrorKind(e);
        const auto kindOf = [](const std::function<void()> &call) {
            try {
                call();
            } catch (const std::exception &again) {
                return SaveFileErrorKind(again);
            }
            return TSaveFileErrorKind::Other;
        };
        EXPECT_EQ(kindOf([&] { inflater.Read(buffer.data(), 1); }), kind);
        EXPECT_EQ(kindOf([&] { inflater.Read(buffer.data(), 100000); }), kind);
        EXPECT_EQ(kindOf([&] { inflater.Skip(1); }), kind);
        EXPECT_EQ(kindOf([&] { inflater.VerifyEnd(); }), kind);
        // Truncated when the input ran out, damaged for anything else.
        EXPECT_EQ(kind == TSaveFileErrorKind::Truncated, e.Message() == Truncated) << e.Message().toStdString();
        return e.Message();
    }
    ADD_FAILURE() << "inflating did not fail";
    return QString();
}

// A source or sink that fails after `limit` bytes.
class TFailingStream final : public TStream
{
public:
    explicit TFailingStream(QByteArray data, qint64 limit) : FData(std::move(data)), FLimit(limit) {}

    qint64 Read(void *buffer, qint64 count) override
    {
        if (FPos + count > FLimit)
            throw EStreamError(QStringLiteral("disk gone"));
        const qint64 n = std::min(count, FData.size() - FPos);
        std::memcpy(buffer, FData.constData() + FPos, n);
        FPos += n;
        return n;
    }
    void Write(const void *, qint64 count) override
    {
        if (FPos + count > FLimit)
            throw EStreamError(QStringLiteral("disk full"));
        FPos += count;
    }

private:
    QByteArray FData;
    qint64 FLimit;
    qint64 FPos = 0;
};

qint64 HeapInUse()
{
#if defined(__SANITIZE_ADDRESS__)
    return qint64(__sanitizer_get_current_allocated_bytes());
#else
    const struct mallinfo2 info = mallinfo2();
    return qint64(info.uordblks + info.hblkhd);
#endif
}

QString Damaged(const char *zlibText)
{
    return QStringLiteral("Corrupt Trevalon File - compressed data damaged (%1).").arg(QLatin1String(zlibText));
}

} // namespace

// Every size and split gives exactly compress2's bytes and reads back whole,
// however the reads are cut: single bytes, odd sizes around the internal
// block sizes, small and direct reads mixed, one read larger than the data.
TEST(ZlibStream, RoundTripMatchesCompress2ForSizesAndSplits)
{
    const std::vector<std::vector<qint64>> writeSplits = {{}, {1, 7, 70001}, {65536}, {3, 300000}};
    const std::vector<std::vector<qint64>> readSplits = {
        {7}, {4093}, {32767, 32768}, {65537}, {3, 40000, 1, 100000, 5, 262145}, {1 << 24}};
    const qint64 sizes[] = {0, 1, 1000, 32768, 65537, 256 * 1024 + 3, 3 * 1024 * 1024 + 17};
    for (const TDataKind kind : {TDataKind::Samples, TDataKind::Random}) {
        for (const qint64 size : sizes) {
            const QByteArray data = MakeData(size, kind);
            const QByteArray reference = Compress2(data);
            for (std::size_t w = 0; w < writeSplits.size(); ++w) {
                SCOPED_TRACE(testing::Message() << "kind " << int(kind) << " size " << size << " write split " << w);
                ASSERT_EQ(Deflate(data, writeSplits[w]), reference);
            }
            for (std::size_t r = 0; r < readSplits.size(); ++r) {
                SCOPED_TRACE(testing::Message() << "kind " << int(kind) << " size " << size << " read split " << r);
                ASSERT_EQ(Inflate(reference, readSplits[r]), data);
            }
            if (size <= 65537) {
                SCOPED_TRACE(testing::Message() << "kind " << int(kind) << " size " << size << " single bytes");
                ASSERT_EQ(Inflate(reference, {1}), data);
            }
        }
    }
}

// Level 0 (stored blocks) is left out: its block sizes follow the writes.
TEST(ZlibStream, ExplicitLevelsMatchCompress2)
{
    const QByteArray data = MakeData(200000, TDataKind::Samples);
    for (const int level : {1, 6, 9}) {
        SCOPED_TRACE(level);
        const QByteArray compressed = Deflate(data, {1000}, level);
        EXPECT_EQ(compressed, Compress2(data, level));
        EXPECT_EQ(Inflate(compressed, {4096}), data);
    }
    TMemoryStream sink;
    EXPECT_THROW(TDeflateStream(sink, 10), EStreamError);
    EXPECT_THROW(TDeflateStream(sink, -2), EStreamError);
}

// A stream takes over the zlib state an ended stream left on its thread:
// after one abandoned half way, beside another stream and after one of
// another level, every stream still makes exactly compress2's bytes.
TEST(ZlibStream, StreamsAfterAbandonedAndConcurrentOnesMatchCompress2)
{
    const QByteArray data = MakeData(200000, TDataKind::Samples);
    const QByteArray reference = Compress2(data);
    {
        TMemoryStream sink;
        TDeflateStream abandoned(sink);
        abandoned.Write(data.constData(), 150000); // never finished
    }
    EXPECT_EQ(Deflate(data, {}), reference);
    {
        TMemoryStream firstSink;
        TMemoryStream secondSink;
        TDeflateStream first(firstSink);
        TDeflateStream second(secondSink);
        second.Write(data.constData(), 1000);
        first.Write(data.constData(), data.size());
        second.Write(data.constData() + 1000, data.size() - 1000);
        second.Finish();
        first.Finish();
        EXPECT_EQ(firstSink.Data(), reference);
        EXPECT_EQ(secondSink.Data(), reference);
    }
    EXPECT_EQ(Deflate(data, {}, 1), Compress2(data, 1));
    EXPECT_EQ(Deflate(data, {4096}), reference);
}

// A stream cut anywhere (empty, inside the header, inside the data, inside
// the checksum, past the first source block) is truncated, not short.
TEST(ZlibStream, TruncatedStreamRaisesCorruptFile)
{
    const QByteArray data = MakeData(600000, TDataKind::Samples) + MakeData(300000, TDataKind::Random);
    const QByteArray compressed = Compress2(data);
    ASSERT_GT(compressed.size(), TInflateStream::InputBlockSize + 10);
    for (const TSource source : {TSource::Seekable, TSource::OneWay}) {
        for (const qint64 length : {qint64(0), qint64(1), qint64(2), qint64(5), qint64(100), compressed.size() / 2,
                                    TInflateStream::InputBlockSize + 1, compressed.size() - 4, compressed.size() - 1}) {
            SCOPED_TRACE(testing::Message() << "source " << int(source) << " length " << length);
            EXPECT_EQ(InflateFailure(compressed.left(length), source), Truncated);
        }
    }
    // Cut inside a preset dictionary's id.
    EXPECT_EQ(InflateFailure(QByteArray::fromHex("78bb0101"), TSource::OneWay), Truncated);
}

TEST(ZlibStream, DamagedStreamRaisesCorruptFileWithZlibReason)
{
    const QByteArray data = MakeData(100000, TDataKind::Samples);
    const QByteArray good = Compress2(data);

    QByteArray badHeader = good;
    badHeader[1] = static_cast<char>(badHeader[1] ^ 0x01); // header check fails
    QByteArray badMethod = good;
    badMethod[0] = 0x79; // compression method 9
    badMethod[1] = static_cast<char>(31 - (0x79 * 256) % 31);
    QByteArray badChecksum = good;
    badChecksum[good.size() - 1] = static_cast<char>(badChecksum[good.size() - 1] ^ 0x40);
    // Header 78 9C, then a final block of the reserved type 3.
    const QByteArray badBlock = QByteArray::fromHex("789c07");
    // Header with the preset-dictionary flag (FDICT) and a dictionary id.
    QByteArray withDictionary = QByteArray::fromHex("78bb") + QByteArray(4, '\1') + good.mid(2);

    struct TCase
    {
        const char *name;
        QByteArray bytes;
        QString message;
    };
    const TCase cases[] = {
        {"header check", badHeader, Damaged("incorrect header check")},
        {"method", badMethod, Damaged("unknown compression method")},
        {"checksum", badChecksum, Damaged("incorrect data check")},
        {"block type", badBlock, Damaged("invalid block type")},
        {"dictionary", withDictionary,
         QStringLiteral("Corrupt Trevalon File - compressed data damaged (needs a preset dictionary).")},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(InflateFailure(c.bytes), c.message);
    }

    // Where the source cannot go back, the header is still checked with
    // zlib's words; the decoder names what it found in the data.
    const bool isal = std::strcmp(TInflateStream::DecoderName(), "ISA-L") == 0;
    QByteArray badWindow = good;
    badWindow[0] = static_cast<char>(0x88); // window bits 16
    badWindow[1] = static_cast<char>(31 - (0x88 * 256) % 31);
    QByteArray flipped = good;
    flipped[good.size() / 2] = static_cast<char>(flipped[good.size() / 2] ^ 0x10);
    const TCase oneWay[] = {
        {"header check", badHeader, Damaged("incorrect header check")},
        {"method", badMethod, Damaged("unknown compression method")},
        {"window", badWindow, Damaged("invalid window size")},
        {"checksum", badChecksum, Damaged("incorrect data check")},
        {"block type", badBlock, Damaged(isal ? "invalid block" : "invalid block type")},
        {"dictionary", withDictionary,
         QStringLiteral("Corrupt Trevalon File - compressed data damaged (needs a preset dictionary).")},
    };
    for (const TCase &c : oneWay) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(InflateFailure(c.bytes, TSource::OneWay), c.message);
        EXPECT_EQ(InflateFailure(c.bytes, TSource::Seekable), InflateFailure(c.bytes, TSource::Seekable));
    }
    // A flipped bit in the data: damaged either way, with the same bytes
    // (garbled or not) before the failure as far as both got.
    QByteArray got[2];
    for (const TSource source : {TSource::Seekable, TSource::OneWay}) {
        SCOPED_TRACE(int(source));
        TMemoryStream memory(flipped);
        TOneWayStream oneWaySource(flipped);
        TInflateStream inflater(source == TSource::Seekable ? static_cast<TStream &>(memory) : oneWaySource);
        char byte;
        try {
            while (inflater.Read(&byte, 1) == 1)
                got[int(source)].append(byte);
            ADD_FAILURE() << "no failure";
        } catch (const ECorruptSaveFileError &e) {
            EXPECT_TRUE(e.Message().startsWith(QStringLiteral("Corrupt Trevalon File - compressed data damaged (")))
                << e.Message().toStdString();
        }
    }
    const qsizetype common = std::min(got[0].size(), got[1].size());
    EXPECT_GT(common, 1000);
    EXPECT_EQ(got[0].left(common), got[1].left(common));
}

// A file that cannot seek (a pipe) keeps the decoder's own verdict and its
// error kinds; the failed seek is not an error of its own.
TEST(ZlibStream, DamageReadFromAPipe)
{
    const QByteArray good = Compress2(MakeData(20000, TDataKind::Samples));
    QByteArray badChecksum = good;
    badChecksum[good.size() - 1] = static_cast<char>(badChecksum[good.size() - 1] ^ 0x40);
    const std::pair<QByteArray, QString> cases[] = {
        {badChecksum, Damaged("incorrect data check")},
        {good.left(good.size() / 2), Truncated},
    };
    for (const auto &[bytes, message] : cases) {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        ASSERT_EQ(::write(fds[1], bytes.constData(), static_cast<size_t>(bytes.size())), bytes.size());
        ::close(fds[1]);
        TFileStream pipe(fds[0], QStringLiteral("pipe"));
        TInflateStream inflater(pipe);
        std::vector<char> buffer(100000);
        try {
            inflater.Read(buffer.data(), qint64(buffer.size()));
            ADD_FAILURE() << "no failure";
        } catch (const ECorruptSaveFileError &e) {
            EXPECT_EQ(e.Message(), message);
        }
    }
}

// The body runs to the end of the file, so what follows the zlib stream's
// end (garbage, a second stream) is ignored, never delivered.
TEST(ZlibStream, BytesAfterStreamEndAreIgnored)
{
    const QByteArray data = MakeData(70000, TDataKind::Samples);
    const QByteArray compressed = Compress2(data);
    for (const QByteArray &trailer :
         {QByteArray("garbage"), Compress2("second stream"), QByteArray(TInflateStream::InputBlockSize, '\xff')}) {
        EXPECT_EQ(Inflate(compressed + trailer, {5000}), data);
        EXPECT_EQ(Inflate(compressed + trailer, {1 << 20}), data);
    }
}

// A small input that inflates to 64 MiB costs no memory beyond the fixed
// buffers, whether it is read, read in big blocks or skipped.
TEST(ZlibStream, ZipBombDoesNotGrowMemory)
{
    const qint64 bombSize = qint64(64) << 20;
    const QByteArray compressed = Compress2(QByteArray(bombSize, '\0'));
    ASSERT_LT(compressed.size(), 100000);
    std::vector<char> buffer(1 << 20);

    const qint64 before = HeapInUse();
    {
        TMemoryStream source(QByteArray::fromRawData(compressed.constData(), compressed.size()));
        TInflateStream inflater(source);
        qint64 total = 0;
        while (total < bombSize / 2)
            total += inflater.Read(buffer.data(), 5000);
        for (qint64 got; (got = inflater.Read(buffer.data(), buffer.size())) > 0;)
            total += got;
        EXPECT_EQ(total, bombSize);
        EXPECT_LT(HeapInUse() - before, qint64(1) << 20);
    }
    {
        TMemoryStream source(QByteArray::fromRawData(compressed.constData(), compressed.size()));
        TInflateStream inflater(source);
        EXPECT_EQ(inflater.Read(buffer.data(), 3), 3);
        EXPECT_EQ(inflater.Skip(std::numeric_limits<qint64>::max()), bombSize - 3);
        EXPECT_EQ(inflater.Position(), bombSize);
        EXPECT_TRUE(inflater.AtEnd());
        EXPECT_LT(HeapInUse() - before, qint64(1) << 20);
    }
}

// A stream over a small source, read in small pieces, takes memory in
// proportion to it rather than the full read-ahead and output blocks (a
// load of a small file makes several); it still reads every byte.
TEST(ZlibStream, SmallSourceTakesSmallBuffers)
{
    const QByteArray data = MakeData(3000, TDataKind::Samples);
    const QByteArray compressed = Compress2(data);
    ASSERT_LT(compressed.size(), TInflateStream::MinInputBlockSize);
    const qint64 before = HeapInUse();
    TMemoryStream source(QByteArray::fromRawData(compressed.constData(), compressed.size()));
    TInflateStream inflater(source);
    EXPECT_EQ(ReadAll(inflater, {100, 7}), data);
    EXPECT_LT(HeapInUse() - before, TInflateStream::InputBlockSize / 2);
}

// An error of the stream below is passed on unchanged (not turned into a
// corrupt-file error); a failed sink leaves the deflater unusable.
TEST(ZlibStream, ErrorsOfTheUnderlyingStreamPassUnchanged)
{
    const QByteArray data = MakeData(1 << 20, TDataKind::Random);
    {
        TFailingStream source(Compress2(data), TInflateStream::InputBlockSize);
        TInflateStream inflater(source);
        std::vector<char> buffer(data.size());
        try {
            inflater.Read(buffer.data(), buffer.size());
            ADD_FAILURE() << "no error";
        } catch (const ECorruptSaveFileError &) {
            ADD_FAILURE() << "source error became a corrupt-file error";
        } catch (const EStreamError &e) {
            EXPECT_EQ(e.Message(), QStringLiteral("disk gone"));
        }
    }
    {
        TFailingStream sink(QByteArray(), TDeflateStream::OutputBlockSize - 1);
        auto deflater = std::make_unique<TDeflateStream>(sink);
        try {
            deflater->Write(data.constData(), data.size());
            ADD_FAILURE() << "no error";
        } catch (const EStreamError &e) {
            EXPECT_EQ(e.Message(), QStringLiteral("disk full"));
        }
        EXPECT_THROW(deflater->Write("x", 1), EStreamError);
        EXPECT_THROW(deflater->Finish(), EStreamError);
        EXPECT_NO_THROW(deflater.reset());
    }
    {
        // The failure may also come only when Finish writes the rest.
        TFailingStream sink(QByteArray(), 10);
        TDeflateStream deflater(sink);
        deflater.Write(data.constData(), 1000);
        EXPECT_THROW(deflater.Finish(), EStreamError);
        EXPECT_FALSE(deflater.Finished());
        EXPECT_THROW(deflater.Finish(), EStreamError);
    }
}

TEST(ZlibStream, FinishAndMisuse)
{
    const QByteArray data = MakeData(5000, TDataKind::Samples);
    TMemoryStream sink;
    {
        TDeflateStream deflater(sink);
        deflater.Write(data.constData(), -5);
        deflater.Write(data.constData(), data.size());
        EXPECT_THROW(deflater.Read(nullptr, 1), EStreamError);
        deflater.Finish();
        const QByteArray finished = sink.Data();
        EXPECT_EQ(finished, Compress2(data));
        deflater.Finish();
        EXPECT_EQ(sink.Data(), finished);
        EXPECT_THROW(deflater.Write("x", 1), EStreamError);
    }
    {
        TMemoryStream source(sink.Data());
        TInflateStream inflater(source);
        EXPECT_EQ(inflater.Read(nullptr, -5), 0);
        EXPECT_EQ(inflater.Read(nullptr, 0), 0);
        EXPECT_THROW(inflater.Write("x", 1), EStreamError);
        EXPECT_EQ(ReadAll(inflater, {1000}), data);
    }
    // A deflater destroyed without Finish leaves an incomplete stream, which
    // reads as truncated.
    TMemoryStream unfinished;
    {
        TDeflateStream deflater(unfinished);
        const QByteArray big = MakeData(2 << 20, TDataKind::Random);
        deflater.Write(big.constData(), big.size());
    }
    EXPECT_GT(unfinished.Size(), 0);
    EXPECT_EQ(InflateFailure(unfinished.Data()), Truncated);
}

// The exact-read helpers work over an inflater as over any stream: a short
// body gives their messages, not a silent partial value.
TEST(ZlibStream, ExactReadsOverInflater)
{
    TMemoryStream body;
    {
        TDeflateStream deflater(body);
        WriteStreamString(deflater, QStringLiteral("10.0.0.1"));
        WriteStreamInt32(deflater, 7);
        WriteStreamInt16(deflater, 9);
        deflater.Finish();
    }
    TMemoryStream source(body.Data());
    TInflateStream inflater(source);
    EXPECT_EQ(ReadStreamString(inflater), QStringLiteral("10.0.0.1"));
    EXPECT_EQ(ReadStreamInt32(inflater), 7);
    try {
        ReadStreamInt32(inflater);
        ADD_FAILURE() << "no error";
    } catch (const ECorruptSaveFileError &e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Error reading. Expected 4 bytes, got: 2"));
    }
}

// Errors are raised only for bytes that are asked for: a read of the first
// bytes of a stream whose tail is cut or damaged gets them all, even though
// the inflater works a block ahead. The read that needs bytes beyond the
// damage raises, and VerifyEnd finds the damage without a read.
TEST(ZlibStream, ErrorsWaitForTheReadThatNeedsTheBytes)
{
    const QByteArray data = MakeData(20000, TDataKind::Samples);
    const QByteArray good = Compress2(data);
    QByteArray badChecksum = good;
    badChecksum[good.size() - 1] = static_cast<char>(badChecksum[good.size() - 1] ^ 0x40);
    const struct
    {
        const char *name;
        QByteArray bytes;
        TSaveFileErrorKind kind;
    } cases[] = {
        {"checksum missing", good.left(good.size() - 4), TSaveFileErrorKind::Truncated},
        {"checksum cut", good.left(good.size() - 2), TSaveFileErrorKind::Truncated},
        {"checksum wrong", badChecksum, TSaveFileErrorKind::Corrupt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        for (const qint64 piece : {qint64(4), qint64(20000)}) {
            TMemoryStream source(c.bytes);
            TInflateStream inflater(source);
            QByteArray got(data.size(), '\0');
            for (qint64 done = 0; done < data.size(); done += piece)
                ASSERT_EQ(inflater.Read(got.data() + done, piece), piece) << done;
            EXPECT_EQ(got, data);
            TSaveFileErrorKind raised = TSaveFileErrorKind::Other;
            try {
                inflater.VerifyEnd();
            } catch (const std::exception &e) {
                raised = SaveFileErrorKind(e);
            }
            EXPECT_EQ(raised, c.kind);
        }
    }

    // A whole stream verifies, wherever the reads left off, and counts every
    // byte it skipped, also over many internal blocks.
    const QByteArray longer = MakeData(3 * TInflateStream::OutputBlockSize + 5, TDataKind::Random);
    for (const QByteArray &whole : {data, longer}) {
        TMemoryStream source(Compress2(whole));
        TInflateStream inflater(source);
        char first[10];
        ASSERT_EQ(inflater.Read(first, 10), 10);
        inflater.VerifyEnd();
        EXPECT_TRUE(inflater.AtEnd());
        EXPECT_EQ(inflater.Position(), whole.size());
    }
}

// Where a truncated stream ends the data (a probe of the first fields), a
// read across the cut returns what arrived and later reads return 0, as a
// plain file cut there would; damaged data still raises.
TEST(ZlibStream, TruncationAsEndOfData)
{
    const QByteArray data = MakeData(300000, TDataKind::Random);
    const QByteArray good = Compress2(data);
    for (const qint64 length : {qint64(2), qint64(2000), good.size() / 2, good.size() - 4}) {
        SCOPED_TRACE(length);
        TMemoryStream source(good.left(length));
        TInflateStream inflater(source, TInflateStream::TruncatedEnds::AsEndOfData);
        QByteArray got(data.size(), '\0');
        const qint64 small = inflater.Read(got.data(), 100);
        const qint64 rest = small < 100 ? 0 : inflater.Read(got.data() + 100, data.size() - 100);
        const qint64 total = small + rest;
        EXPECT_LE(total, data.size());
        EXPECT_EQ(got.left(total), data.left(total));
        if (length == good.size() - 4)
            EXPECT_EQ(total, data.size()) << "only the checksum is missing";
        else
            EXPECT_LT(total, data.size());
        char byte;
        EXPECT_EQ(inflater.Read(&byte, 1), 0);
        EXPECT_EQ(inflater.Skip(10), 0);
        EXPECT_THROW(inflater.VerifyEnd(), ETruncatedSaveFileError);
    }

    QByteArray damaged = good;
    damaged[2] = static_cast<char>(0xff); // an invalid block type right after the header
    TMemoryStream source(damaged);
    TInflateStream inflater(source, TInflateStream::TruncatedEnds::AsEndOfData);
    char buffer[100];
    try {
        inflater.Read(buffer, sizeof buffer);
        ADD_FAILURE() << "no error";
    } catch (const std::exception &e) {
        EXPECT_EQ(SaveFileErrorKind(e), TSaveFileErrorKind::Corrupt);
    }
}
