#include "ZlibStream.h"

#include "DataTypes.h"
#include "StreamUtils.h"

#include <zlib.h>

#if TV_INFLATE_ISAL
#include <isa-l/igzip_lib.h>
#endif

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace {

// Largest amount handed to one zlib call (its counts are 32-bit).
constexpr qint64 MaxZlibChunk = qint64(1) << 30;

// The input block for a source: what it holds after its position, within
// the stream's bounds; the full block when its size is unknown.
qint64 InputBlockFor(const TStream &source)
{
    const qint64 size = source.Size();
    const qint64 position = source.Position();
    if (size < 0 || position < 0)
        return TInflateStream::InputBlockSize;
    return std::clamp(size - position, TInflateStream::MinInputBlockSize, TInflateStream::InputBlockSize);
}

// zlib's text for a return code when the stream carries no message.
QString ZlibText(const z_stream &z, int code)
{
    return QString::fromLatin1(z.msg ? z.msg : zError(code));
}

} // namespace

// --------------------------------------------------------- TInflateStream

#if TV_INFLATE_ISAL
struct TInflateStream::TIsal
{
    inflate_state State;
    // The zlib header: two bytes, four more with a preset dictionary.
    unsigned char Header[6] = {};
    int HeaderLength = 0;
    int HeaderNeeded = 2;
    bool HeaderDone = false;
};
#else
struct TInflateStream::TIsal
{
};
#endif

const char *TInflateStream::DecoderName()
{
#if TV_INFLATE_ISAL
    return "ISA-L";
#else
    return "zlib";
#endif
}

TInflateStream::TInflateStream(TStream &source, TruncatedEnds truncated)
    : FSource(source), FTruncatedEnds(truncated), FSourceStart(source.Position()), FInputSize(InputBlockFor(source))
{
    // Blocks are written before they are read: no need to clear them.
    FInput = std::make_unique_for_overwrite<char[]>(static_cast<size_t>(FInputSize));
#if TV_INFLATE_ISAL
    // Default-initialised (ISA-L's state is some 85 KiB): isal_inflate_init
    // sets every field the decoder reads before it writes it.
    FIsal.reset(new TIsal);
    isal_inflate_init(&FIsal->State);
    // The header is read here; ISA-L decodes the deflate data and checks
    // the Adler-32 checksum after it. Window bits 0: the largest window.
    FIsal->State.crc_flag = ISAL_ZLIB_NO_HDR_VER;
    FIsal->State.hist_bits = 0;
#else
    StartZlib();
#endif
}

TInflateStream::~TInflateStream()
{
    if (FZ)
        inflateEnd(FZ.get());
}

void TInflateStream::StartZlib()
{
    // make_unique value-initialises: zalloc, zfree, opaque null, no input.
    auto z = std::make_unique<z_stream>();
    const int code = inflateInit2(z.get(), MAX_WBITS);
    if (code == Z_MEM_ERROR)
        throw std::bad_alloc();
    if (code != Z_OK)
        throw EStreamError(QStringLiteral("Cannot start decompression: %1").arg(ZlibText(*z, code)));
    FZ = std::move(z);
}

void TInflateStream::Fail(const QString &message, bool truncated)
{
    FFailure = message;
    FFailureTruncated = truncated;
}

void TInflateStream::RaiseFailure() const
{
    if (FFailureTruncated)
        throw ETruncatedSaveFileError(FFailure);
    throw ECorruptSaveFileError(FFailure);
}

void TInflateStream::CheckShort(qint64 total, qint64 count) const
{
    if (total < count && !FFailure.isEmpty() && !(FFailureTruncated && FTruncatedEnds == TruncatedEnds::AsEndOfData))
        RaiseFailure();
}

qint64 TInflateStream::ReadInput()
{
    const qint64 got = FSource.Read(FInput.get(), FInputSize);
    if (got <= 0) {
        FSourceEnd = true;
        return 0;
    }
    return got;
}

qint64 TInflateStream::Inflate(char *out, qint64 count)
{
    qint64 produced = 0;
    if (FIsal) {
        produced = InflateIsal(out, count);
        if (FIsal)
            return produced;
    }
    return produced + InflateZlib(out + produced, count - produced);
}

qint64 TInflateStream::InflateZlib(char *out, qint64 count)
{
    z_stream &z = *FZ;
    qint64 produced = 0;
    while (produced < count && !FStreamEnd && FFailure.isEmpty()) {
        if (z.avail_in == 0 && !FSourceEnd) {
            const qint64 got = ReadInput();
            z.next_in = reinterpret_cast<Bytef *>(FInput.get());
            z.avail_in = static_cast<uInt>(got);
        }
        const uInt chunk = static_cast<uInt>(std::min(count - produced, MaxZlibChunk));
        z.next_out = reinterpret_cast<Bytef *>(out + produced);
        z.avail_out = chunk;
        const int code = inflate(&z, Z_NO_FLUSH);
        produced += chunk - z.avail_out;
        FMade += chunk - z.avail_out;
        switch (code) {
        case Z_OK:
            break;
        case Z_STREAM_END:
            FStreamEnd = true;
            break;
        case Z_BUF_ERROR:
            // No progress was possible although there was room: the input
            // ran out (or, with input left, zlib is stuck on it).
            if (z.avail_in == 0 && FSourceEnd)
                Fail(QStringLiteral("Corrupt %1 File - compressed data truncated.").arg(ProductName), true);
            else if (z.avail_in > 0)
                Fail(QStringLiteral("Corrupt %1 File - compressed data damaged (%2).")
                         .arg(ProductName, ZlibText(z, code)),
                     false);
            break;
        case Z_NEED_DICT:
            Fail(QStringLiteral("Corrupt %1 File - compressed data damaged (needs a preset dictionary).")
                     .arg(ProductName),
                 false);
            break;
        case Z_DATA_ERROR:
            Fail(QStringLiteral("Corrupt %1 File - compressed data damaged (%2).").arg(ProductName, ZlibText(z, code)),
                 false);
            break;
        case Z_MEM_ERROR:
            throw std::bad_alloc();
        default:
            throw EStreamError(QStringLiteral("Decompression failed: %1").arg(ZlibText(z, code)));
        }
    }
    return produced;
}

#if TV_INFLATE_ISAL

namespace {

QString Damaged(const char *reason)
{
    return QStringLiteral("Corrupt %1 File - compressed data damaged (%2).").arg(ProductName, QLatin1String(reason));
}

// The reason for an ISA-L error code, in zlib's words where they match.
const char *IsalReason(int code)
{
    switch (code) {
    case ISAL_INVALID_BLOCK:
        return "invalid block";
    case ISAL_INVALID_SYMBOL:
        return "invalid code";
    case ISAL_INVALID_LOOKBACK:
        return "invalid distance too far back";
    case ISAL_INCORRECT_CHECKSUM:
        return "incorrect data check";
    default:
        return "invalid data";
    }
}

} // namespace

bool TInflateStream::CheckHeader()
{
    // The checks and texts of zlib's inflate with window bits 15.
    TIsal &isal = *FIsal;
    inflate_state &s = isal.State;
    while (isal.HeaderLength < isal.HeaderNeeded && s.avail_in > 0) {
        isal.Header[isal.HeaderLength++] = *s.next_in++;
        --s.avail_in;
    }
    if (isal.HeaderLength < isal.HeaderNeeded) {
        if (FSourceEnd)
            Fail(QStringLiteral("Corrupt %1 File - compressed data truncated.").arg(ProductName), true);
        return false;
    }
    if (isal.HeaderNeeded == 2) {
        const unsigned cmf = isal.Header[0];
        const unsigned flg = isal.Header[1];
        if (((cmf << 8) | flg) % 31 != 0) {
            Fail(Damaged("incorrect header check"), false);
            return false;
        }
        if ((cmf & 0x0F) != Z_DEFLATED) {
            Fail(Damaged("unknown compression method"), false);
            return false;
        }
        if ((cmf >> 4) + 8 > MAX_WBITS) {
            Fail(Damaged("invalid window size"), false);
            return false;
        }
        if (flg & 0x20) {
            // zlib reads the dictionary id before it asks for the dictionary.
            isal.HeaderNeeded = 6;
            return CheckHeader();
        }
    } else {
        Fail(QStringLiteral("Corrupt %1 File - compressed data damaged (needs a preset dictionary).").arg(ProductName),
             false);
        return false;
    }
    isal.HeaderDone = true;
    return true;
}

qint64 TInflateStream::InflateIsal(char *out, qint64 count)
{
    inflate_state &s = FIsal->State;
    qint64 produced = 0;
    while (produced < count && !FStreamEnd && FFailure.isEmpty()) {
        if (s.avail_in == 0 && !FSourceEnd) {
            const qint64 got = ReadInput();
            s.next_in = reinterpret_cast<uint8_t *>(FInput.get());
            s.avail_in = static_cast<uint32_t>(got);
        }
        if (!FIsal->HeaderDone && !CheckHeader())
            continue; // more header bytes to come, or failed
        const uint32_t chunk = static_cast<uint32_t>(std::min(count - produced, MaxZlibChunk));
        s.next_out = reinterpret_cast<uint8_t *>(out + produced);
        s.avail_out = chunk;
        const uint32_t inBefore = s.avail_in;
        const int bitsBefore = s.read_in_length;
        const isal_block_state stateBefore = s.block_state;
        const int code = isal_inflate(&s);
        const qint64 made = chunk - s.avail_out;
        produced += made;
        FMade += made;
        if (code == ISAL_DECOMP_OK && s.block_state == ISAL_BLOCK_FINISH) {
            FStreamEnd = true;
            break;
        }
        const bool stuck = code == ISAL_DECOMP_OK && made == 0 && s.avail_in == inBefore
                           && s.read_in_length == bitsBefore && s.block_state == stateBefore;
        if (code == ISAL_DECOMP_OK && !stuck)
            continue;
        // Damaged, or no progress: out of input at the end of the source
        // (or, with input left, stuck on it). ISA-L reports damage only at
        // the end of a batch of symbols, so the bytes this call made may run
        // past it: they are dropped (zlib makes them again, up to its own
        // failure).
        produced -= made;
        FMade -= made;
        if (SwitchToZlib())
            return produced;
        if (code == ISAL_DECOMP_OK && s.avail_in == 0)
            Fail(QStringLiteral("Corrupt %1 File - compressed data truncated.").arg(ProductName), true);
        else
            Fail(Damaged(IsalReason(code)), false);
    }
    return produced;
}

bool TInflateStream::SwitchToZlib()
{
    if (FSourceStart < 0)
        return false;
    try {
        if (auto *file = dynamic_cast<TFileStream *>(&FSource))
            file->Seek(FSourceStart);
        else if (auto *memory = dynamic_cast<TMemoryStream *>(&FSource))
            memory->Seek(FSourceStart);
        else
            return false;
    } catch (const EStreamError &) {
        return false; // a pipe, say: nothing more is read from it
    }
    FIsal.reset();
    StartZlib();
    FSourceEnd = false;
    // Make again what ISA-L made (and delivered, or holds in the caller's
    // buffer), then go on from there.
    qint64 skip = FMade;
    FMade = 0;
    const qint64 scratchSize = std::min<qint64>(std::max<qint64>(skip, 1), OutputBlockSize);
    const auto scratch = std::make_unique_for_overwrite<char[]>(static_cast<size_t>(scratchSize));
    while (skip > 0 && !FStreamEnd && FFailure.isEmpty())
        skip -= InflateZlib(scratch.get(), std::min(skip, scratchSize));
    return true;
}

#else

bool TInflateStream::SwitchToZlib()
{
    return false;
}

qint64 TInflateStream::InflateIsal(char *, qint64)
{
    return 0;
}

#endif

void TInflateStream::FillBlock()
{
    // Empty the block first: when the source raises, nothing stale stays in
    // it to be delivered later.
    FOutPos = FOutLen = 0;
    // The block grows with use: a stream that ends soon never needs the
    // whole of it.
    if (FOutputSize < OutputBlockSize) {
        const qint64 size = FOutputSize == 0 ? FirstOutputBlockSize : std::min(2 * FOutputSize, OutputBlockSize);
        FOutput = std::make_unique_for_overwrite<char[]>(static_cast<size_t>(size));
        FOutputSize = size;
    }
    FOutLen = Inflate(FOutput.get(), FOutputSize);
}

qint64 TInflateStream::Read(void *buffer, qint64 count)
{
    if (count <= 0)
        return 0;
    char *out = static_cast<char *>(buffer);
    // What an earlier small read left in the block comes first.
    qint64 total = std::min(count, FOutLen - FOutPos);
    if (total > 0)
        std::memcpy(out, FOutput.get() + FOutPos, static_cast<size_t>(total));
    FOutPos += total;
    while (total < count && !FStreamEnd && FFailure.isEmpty()) {
        const qint64 rest = count - total;
        if (rest >= DirectReadSize) {
            total += Inflate(out + total, rest);
            break;
        }
        FillBlock();
        const qint64 take = std::min(rest, FOutLen);
        if (take > 0)
            std::memcpy(out + total, FOutput.get(), static_cast<size_t>(take));
        FOutPos = take;
        total += take;
    }
    FPosition += total;
    CheckShort(total, count);
    return total;
}

qint64 TInflateStream::Skip(qint64 count)
{
    if (count <= 0)
        return 0;
    qint64 total = std::min(count, FOutLen - FOutPos);
    FOutPos += total;
    while (total < count && !FStreamEnd && FFailure.isEmpty()) {
        FillBlock();
        const qint64 take = std::min(count - total, FOutLen);
        FOutPos = take;
        total += take;
    }
    FPosition += total;
    CheckShort(total, count);
    return total;
}

void TInflateStream::VerifyEnd()
{
    while (!FStreamEnd && FFailure.isEmpty()) {
        FPosition += FOutLen - FOutPos;
        FOutPos = FOutLen;
        FillBlock();
    }
    FPosition += FOutLen - FOutPos;
    FOutPos = FOutLen;
    if (!FFailure.isEmpty())
        RaiseFailure();
}

void TInflateStream::Write(const void *, qint64)
{
    throw EStreamError(QStringLiteral("Cannot write to a decompression stream"));
}

// --------------------------------------------------------- TDeflateStream

namespace {

// The deflate state and input block of an ended stream, kept for the next
// stream of the same level on this thread. zlib's state (about 270 KiB,
// made by deflateInit, freed by deflateEnd) and the input block are then
// made once per thread rather than once per save; deflateReset leaves a
// state as deflateInit makes it, so the output is the same.
struct TSpareDeflater
{
    std::unique_ptr<z_stream> Z;
    std::unique_ptr<char[]> Input;
    int Level = 0;

    TSpareDeflater() = default;
    TSpareDeflater(const TSpareDeflater &) = delete;
    TSpareDeflater &operator=(const TSpareDeflater &) = delete;
    ~TSpareDeflater()
    {
        if (Z)
            deflateEnd(Z.get());
    }
};

thread_local TSpareDeflater SpareDeflater;

} // namespace

TDeflateStream::TDeflateStream(TStream &dest, int level)
    : FDest(dest), FOutput(std::make_unique_for_overwrite<char[]>(FirstOutputBlockSize)),
      FOutputSize(FirstOutputBlockSize), FLevel(level)
{
    if (level != DefaultLevel && (level < 0 || level > 9))
        throw EStreamError(QStringLiteral("Invalid compression level %1").arg(level));
    TSpareDeflater &spare = SpareDeflater;
    if (spare.Z && spare.Level == level) {
        FZ = std::move(spare.Z);
        FInput = std::move(spare.Input);
    } else {
        FInput = std::make_unique_for_overwrite<char[]>(InputBlockSize);
        FZ = std::make_unique<z_stream>();
        // The parameters compress2 uses: window bits 15, memory level 8.
        const int code = deflateInit(FZ.get(), level);
        if (code == Z_MEM_ERROR)
            throw std::bad_alloc();
        if (code != Z_OK)
            throw EStreamError(QStringLiteral("Cannot start compression: %1").arg(ZlibText(*FZ, code)));
    }
    FZ->next_out = reinterpret_cast<Bytef *>(FOutput.get());
    FZ->avail_out = static_cast<uInt>(FOutputSize);
}

TDeflateStream::~TDeflateStream()
{
    TSpareDeflater &spare = SpareDeflater;
    if (!spare.Z && deflateReset(FZ.get()) == Z_OK) {
        spare.Z = std::move(FZ);
        spare.Input = std::move(FInput);
        spare.Level = FLevel;
        return;
    }
    deflateEnd(FZ.get());
}

qint64 TDeflateStream::Read(void *, qint64)
{
    throw EStreamError(QStringLiteral("Cannot read from a compression stream"));
}

void TDeflateStream::CheckWritable() const
{
    if (FFailed)
        throw EStreamError(QStringLiteral("Compression stream is unusable after an earlier write error"));
    if (FFinished)
        throw EStreamError(QStringLiteral("Compression stream is already finished"));
}

void TDeflateStream::WriteOutput()
{
    const qint64 pending = FOutputSize - FZ->avail_out;
    const char *data = FOutput.get();
    std::unique_ptr<char[]> written;
    try {
        // A full block is followed by a larger one, up to the block size.
        if (FZ->avail_out == 0 && FOutputSize < OutputBlockSize) {
            const qint64 size = std::min(2 * FOutputSize, OutputBlockSize);
            written = std::exchange(FOutput, std::make_unique_for_overwrite<char[]>(static_cast<size_t>(size)));
            FOutputSize = size;
        }
        // The block is free again whatever the destination does; after a
        // failure nothing is written any more.
        FZ->next_out = reinterpret_cast<Bytef *>(FOutput.get());
        FZ->avail_out = static_cast<uInt>(FOutputSize);
        if (pending > 0)
            FDest.Write(data, pending);
    } catch (...) {
        FFailed = true;
        throw;
    }
}

void TDeflateStream::Deflate(const char *data, qint64 count, int flush)
{
    z_stream &z = *FZ;
    qint64 done = 0;
    for (;;) {
        const uInt chunk = static_cast<uInt>(std::min(count - done, MaxZlibChunk));
        const bool last = done + chunk == count;
        // deflate does not modify the input; zlib's interface lacks const.
        z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data + done));
        z.avail_in = chunk;
        const int stepFlush = last ? flush : Z_NO_FLUSH;
        int code;
        do {
            code = deflate(&z, stepFlush);
            if (code == Z_STREAM_ERROR) {
                FFailed = true;
                throw EStreamError(QStringLiteral("Compression failed: %1").arg(ZlibText(z, code)));
            }
            // Z_BUF_ERROR only says that no progress was possible.
            if (z.avail_out == 0)
                WriteOutput();
        } while (z.avail_in > 0 || (stepFlush == Z_FINISH && code != Z_STREAM_END));
        done += chunk;
        if (last)
            break;
    }
}

void TDeflateStream::Write(const void *buffer, qint64 count)
{
    CheckWritable();
    if (count <= 0)
        return;
    const char *in = static_cast<const char *>(buffer);
    if (count <= InputBlockSize - FInputLen) {
        std::memcpy(FInput.get() + FInputLen, in, static_cast<size_t>(count));
        FInputLen += count;
    } else {
        // Deflate what is gathered, then a large block straight from the
        // caller.
        const qint64 gathered = FInputLen;
        FInputLen = 0;
        Deflate(FInput.get(), gathered, Z_NO_FLUSH);
        if (count < InputBlockSize) {
            std::memcpy(FInput.get(), in, static_cast<size_t>(count));
            FInputLen = count;
        } else {
            Deflate(in, count, Z_NO_FLUSH);
        }
    }
    FPosition += count;
}

void TDeflateStream::Finish()
{
    if (FFinished)
        return;
    CheckWritable();
    const qint64 gathered = FInputLen;
    FInputLen = 0;
    Deflate(FInput.get(), gathered, Z_FINISH);
    WriteOutput();
    FFinished = true;
}
