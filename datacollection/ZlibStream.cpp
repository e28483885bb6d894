#include "ZlibStream.h"

#include "DataTypes.h"
#include "StreamUtils.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// Largest amount handed to one zlib call (its counts are 32-bit).
constexpr qint64 MaxZlibChunk = qint64(1) << 30;

// zlib's text for a return code when the stream carries no message.
QString ZlibText(const z_stream &z, int code)
{
    return QString::fromLatin1(z.msg ? z.msg : zError(code));
}

} // namespace

// --------------------------------------------------------- TInflateStream

TInflateStream::TInflateStream(TStream &source, TruncatedEnds truncated)
    : FSource(source), FTruncatedEnds(truncated), FZ(std::make_unique<z_stream>()),
      FInput(std::make_unique<char[]>(InputBlockSize)), FOutput(std::make_unique<char[]>(OutputBlockSize))
{
    // make_unique value-initialises: zalloc, zfree, opaque null, no input.
    const int code = inflateInit2(FZ.get(), MAX_WBITS);
    if (code == Z_MEM_ERROR)
        throw std::bad_alloc();
    if (code != Z_OK)
        throw EStreamError(QStringLiteral("Cannot start decompression: %1").arg(ZlibText(*FZ, code)));
}

TInflateStream::~TInflateStream()
{
    inflateEnd(FZ.get());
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

qint64 TInflateStream::Inflate(char *out, qint64 count)
{
    z_stream &z = *FZ;
    qint64 produced = 0;
    while (produced < count && !FStreamEnd && FFailure.isEmpty()) {
        if (z.avail_in == 0 && !FSourceEnd) {
            const qint64 got = FSource.Read(FInput.get(), InputBlockSize);
            if (got <= 0)
                FSourceEnd = true;
            z.next_in = reinterpret_cast<Bytef *>(FInput.get());
            z.avail_in = static_cast<uInt>(std::max<qint64>(got, 0));
        }
        const uInt chunk = static_cast<uInt>(std::min(count - produced, MaxZlibChunk));
        z.next_out = reinterpret_cast<Bytef *>(out + produced);
        z.avail_out = chunk;
        const int code = inflate(&z, Z_NO_FLUSH);
        produced += chunk - z.avail_out;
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

void TInflateStream::FillBlock()
{
    // Empty the block first: when the source raises, nothing stale stays in
    // it to be delivered later.
    FOutPos = FOutLen = 0;
    FOutLen = Inflate(FOutput.get(), OutputBlockSize);
}

qint64 TInflateStream::Read(void *buffer, qint64 count)
{
    if (count <= 0)
        return 0;
    char *out = static_cast<char *>(buffer);
    // What an earlier small read left in the block comes first.
    qint64 total = std::min(count, FOutLen - FOutPos);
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
        FillBlock();
        FOutPos = FOutLen;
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

TDeflateStream::TDeflateStream(TStream &dest, int level)
    : FDest(dest), FZ(std::make_unique<z_stream>()), FInput(std::make_unique<char[]>(InputBlockSize)),
      FOutput(std::make_unique<char[]>(OutputBlockSize))
{
    if (level != DefaultLevel && (level < 0 || level > 9))
        throw EStreamError(QStringLiteral("Invalid compression level %1").arg(level));
    // The parameters compress2 uses: window bits 15, memory level 8.
    const int code = deflateInit(FZ.get(), level);
    if (code == Z_MEM_ERROR)
        throw std::bad_alloc();
    if (code != Z_OK)
        throw EStreamError(QStringLiteral("Cannot start compression: %1").arg(ZlibText(*FZ, code)));
    FZ->next_out = reinterpret_cast<Bytef *>(FOutput.get());
    FZ->avail_out = static_cast<uInt>(OutputBlockSize);
}

TDeflateStream::~TDeflateStream()
{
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
    const qint64 pending = OutputBlockSize - FZ->avail_out;
    // The block is free again whatever the destination does; after a
    // failure nothing is written any more.
    FZ->next_out = reinterpret_cast<Bytef *>(FOutput.get());
    FZ->avail_out = static_cast<uInt>(OutputBlockSize);
    if (pending <= 0)
        return;
    try {
        FDest.Write(FOutput.get(), pending);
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
