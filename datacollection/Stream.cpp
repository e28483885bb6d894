/*
 * Implements the byte streams declared in Stream.h: a generic skip that reads and discards, a
 * buffered POSIX file stream, a stream over an in-memory QByteArray, and little-endian field
 * readers and writers. TFileStream uses one 64 KiB buffer for both directions. It holds either
 * unread read-ahead (FReadPos..FReadLen) or pending writes (FWriteLen), never both: Read flushes
 * pending writes first, Write drops read-ahead first, and Seek clears both. FFilePos tracks the
 * descriptor's own offset, and Position derives the logical position from it and the buffer state.
 * The field helpers read through ReadStreamBuffer and write through the stream's Write.
 */
#include "Stream.h"

#include "BufferedWrite.h"
#include "FileNames.h"
#include "StreamUtils.h"

#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// ---------------------------------------------------------------- TStream

qint64 TStream::Skip(qint64 count)
{
    char scratch[4096];
    qint64 skipped = 0;
    while (skipped < count) {
        const qint64 chunk = std::min<qint64>(count - skipped, sizeof(scratch));
        // A zero return means the end of the data. For example, a count of 10000 with 6000 bytes
        // left reads 4096, then 1904, then 0, and returns 6000.
        const qint64 got = Read(scratch, chunk);
        if (got <= 0)
            break;
        skipped += got;
    }
    return skipped;
}

// ------------------------------------------------------------ TFileStream

namespace {

// Largest amount handed to one read(2)/write(2) call.
constexpr qint64 MaxSystemChunk = 1 << 30;

// Adds O_CLOEXEC so the descriptor is not inherited across exec, and repeats open when a signal
// interrupts it. Returns -1 with errno set on failure.
int OpenHandle(const QString &fileName, int flags, mode_t mode = 0)
{
    const QByteArray name = EncodeFileName(fileName);
    int handle;
    do {
        handle = ::open(name.constData(), flags | O_CLOEXEC, mode);
    } while (handle < 0 && errno == EINTR);
    return handle;
}

} // namespace

TFileStream::TFileStream(const QString &fileName, TMode mode) : FFileName(fileName)
{
    if (mode == fmCreate) {
        FHandle = OpenHandle(fileName, O_RDWR | O_CREAT | O_TRUNC, 0666);
        if (FHandle < 0)
            throw EFCreateError(QStringLiteral("Cannot create file \"%1\". %2").arg(fileName, qt_error_string(errno)));
    } else {
        FHandle = OpenHandle(fileName, O_RDONLY);
        // Keeps errno now, before fstat or close can overwrite it.
        int error = FHandle < 0 ? errno : 0;
        struct stat info;
        // Opening a directory read-only can succeed, so this check reports it as an EISDIR open
        // error rather than a later read failure.
        if (FHandle >= 0 && ::fstat(FHandle, &info) == 0 && S_ISDIR(info.st_mode)) {
            ::close(FHandle);
            FHandle = -1;
            error = EISDIR;
        }
        if (FHandle < 0)
            throw EFOpenError(QStringLiteral("Cannot open file \"%1\". %2").arg(fileName, qt_error_string(error)));
    }
    FBuffer = std::make_unique<char[]>(BufferSize);
}

TFileStream::TFileStream(int handle, const QString &fileName) : FHandle(handle), FFileName(fileName)
{
    if (FHandle < 0)
        throw EStreamError(QStringLiteral("Invalid file handle for \"%1\"").arg(fileName));
    // Starts FFilePos at the descriptor's current offset so Position agrees with it. A descriptor
    // that cannot seek returns -1, and counting then starts from 0.
    const off_t position = ::lseek(FHandle, 0, SEEK_CUR);
    FFilePos = position < 0 ? 0 : position;
    FBuffer = std::make_unique<char[]>(BufferSize);
}

TFileStream::~TFileStream()
{
    if (FHandle < 0)
        return;
    try {
        FlushWrite();
    } catch (...) {
        // A destructor never throws; Close() reports this error instead.
    }
    ::close(FHandle);
}

void TFileStream::RaiseError(const QString &what, int error) const
{
    throw EStreamError(QStringLiteral("%1 \"%2\". %3").arg(what, FFileName, qt_error_string(error)));
}

void TFileStream::CheckOpen() const
{
    if (FHandle < 0)
        throw EStreamError(QStringLiteral("File \"%1\" is closed").arg(FFileName));
}

// Reads straight into the caller's memory in chunks of at most 1 GiB, restarting after EINTR and
// advancing FFilePos by each piece. It returns fewer than count only at end of file.
qint64 TFileStream::RawRead(char *buffer, qint64 count)
{
    qint64 total = 0;
    while (total < count) {
        const ssize_t got =
            ::read(FHandle, buffer + total, static_cast<size_t>(std::min(count - total, MaxSystemChunk)));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            RaiseError(QStringLiteral("Error reading file"), errno);
        }
        if (got == 0)
            break;
        total += got;
        FFilePos += got;
    }
    return total;
}

void TFileStream::RawWrite(const char *buffer, qint64 count)
{
    qint64 total = 0;
    while (total < count) {
        const ssize_t put =
            ::write(FHandle, buffer + total, static_cast<size_t>(std::min(count - total, MaxSystemChunk)));
        if (put < 0) {
            if (errno == EINTR)
                continue;
            RaiseError(QStringLiteral("Error writing file"), errno);
        }
        // A write that stores nothing would loop forever, so it is reported as an I/O error.
        if (put == 0)
            RaiseError(QStringLiteral("Error writing file"), EIO);
        total += put;
        FFilePos += put;
    }
}

void TFileStream::FlushWrite()
{
    if (FWriteLen == 0)
        return;
    const qint64 pending = FWriteLen;
    FWriteLen = 0; // a failed write is not retried by a later flush
    RawWrite(FBuffer.get(), pending);
}

void TFileStream::DropReadBuffer()
{
    // Bytes read ahead but not yet handed out. After reading 100 bytes from offset 0 with 65536
    // buffered, FFilePos is 65536, so the seek moves back by 65436 to 100.
    const qint64 unread = FReadLen - FReadPos;
    FReadPos = FReadLen = 0;
    if (unread > 0) {
        // Give the read-ahead back so that the descriptor's offset is ours.
        const off_t position = ::lseek(FHandle, -static_cast<off_t>(unread), SEEK_CUR);
        if (position < 0)
            RaiseError(QStringLiteral("Error seeking in file"), errno);
        FFilePos = position;
    }
}

qint64 TFileStream::Read(void *buffer, qint64 count)
{
    CheckOpen();
    if (count <= 0)
        return 0;
    FlushWrite();
    char *out = static_cast<char *>(buffer);
    // Serves bytes already buffered first; this may be 0 bytes.
    qint64 total = std::min(count, FReadLen - FReadPos);
    std::memcpy(out, FBuffer.get() + FReadPos, static_cast<size_t>(total));
    FReadPos += total;
    while (total < count) {
        const qint64 rest = count - total;
        if (rest >= BufferSize) {
            // Large blocks go straight into the caller's buffer.
            total += RawRead(out + total, rest);
            break;
        }
        // The buffer is used up here. One read of up to BufferSize refills it, and it may come
        // back short. For count 100 on an empty buffer: read returns 65536, 100 bytes are copied,
        // FReadPos becomes 100 and FReadLen 65536.
        FReadPos = FReadLen = 0;
        ssize_t got;
        do {
            got = ::read(FHandle, FBuffer.get(), static_cast<size_t>(BufferSize));
        } while (got < 0 && errno == EINTR);
        if (got < 0)
            RaiseError(QStringLiteral("Error reading file"), errno);
        // End of file: the short total is returned.
        if (got == 0)
            break;
        FFilePos += got;
        FReadLen = got;
        const qint64 take = std::min<qint64>(rest, got);
        std::memcpy(out + total, FBuffer.get(), static_cast<size_t>(take));
        FReadPos = take;
        total += take;
    }
    return total;
}

void TFileStream::Write(const void *buffer, qint64 count)
{
    CheckOpen();
    if (count <= 0)
        return;
    // Write reuses the buffer, so read-ahead must go first. BufferedWrite gets callbacks to empty
    // the buffer and to write a block directly.
    DropReadBuffer();
    BufferedWrite(
        FBuffer.get(), BufferSize, FWriteLen, static_cast<const char *>(buffer), count, [this] { FlushWrite(); },
        [this](const char *data, qint64 size) { RawWrite(data, size); });
}

qint64 TFileStream::Position() const
{
    // For example, FFilePos 65536, FReadLen 65536 and FReadPos 100 give 100. FFilePos 1000 with 20
    // pending bytes gives 1020.
    return FFilePos - (FReadLen - FReadPos) + FWriteLen;
}

qint64 TFileStream::Size() const
{
    CheckOpen();
    struct stat info;
    if (::fstat(FHandle, &info) != 0)
        RaiseError(QStringLiteral("Error reading the size of file"), errno);
    // fstat cannot see bytes still in the buffer. The max counts pending writes that extend past
    // the file's end.
    return std::max<qint64>(info.st_size, FFilePos + FWriteLen);
}

void TFileStream::Seek(qint64 position)
{
    CheckOpen();
    FlushWrite();
    FReadPos = FReadLen = 0;
    // A negative position is refused before lseek and reported as EINVAL. Read-ahead was discarded
    // above, so the next Read refills from the new offset.
    const off_t result = position < 0 ? -1 : ::lseek(FHandle, static_cast<off_t>(position), SEEK_SET);
    if (result < 0)
        RaiseError(QStringLiteral("Error seeking in file"), position < 0 ? EINVAL : errno);
    FFilePos = result;
}

void TFileStream::Flush()
{
    CheckOpen();
    FlushWrite();
}

void TFileStream::Sync()
{
    CheckOpen();
    FlushWrite();
    if (::fsync(FHandle) != 0)
        RaiseError(QStringLiteral("Error writing file"), errno);
}

void TFileStream::Close()
{
    if (FHandle < 0)
        return;
    const int handle = FHandle;
    try {
        // If flushing fails, the descriptor is still closed and FHandle set to -1 before
        // rethrowing, so the destructor does not close it again.
        FlushWrite();
    } catch (...) {
        FHandle = -1;
        ::close(handle);
        throw;
    }
    FHandle = -1;
    // EINTR from close is not reported and close is not repeated. The descriptor number may
    // already be reused, so a second close could hit another file.
    if (::close(handle) != 0 && errno != EINTR)
        RaiseError(QStringLiteral("Error closing file"), errno);
}

// ---------------------------------------------------------- TMemoryStream

qint64 TMemoryStream::Read(void *buffer, qint64 count)
{
    const qint64 available = FData.size() - FPosition;
    // Clamps count into 0..remaining bytes, so a negative count reads nothing.
    const qint64 got = std::clamp<qint64>(count, 0, std::max<qint64>(available, 0));
    if (got > 0) {
        std::memcpy(buffer, FData.constData() + FPosition, static_cast<size_t>(got));
        FPosition += got;
    }
    return got;
}

void TMemoryStream::Write(const void *buffer, qint64 count)
{
    if (count <= 0)
        return;
    const char *in = static_cast<const char *>(buffer);
    // The part inside the array is overwritten and the rest appended. With size 10, position 8 and
    // count 5: 2 bytes are overwritten, 3 appended, and the position becomes 13.
    const qint64 overwrite = std::min(count, FData.size() - FPosition);
    if (overwrite > 0)
        std::memcpy(FData.data() + FPosition, in, static_cast<size_t>(overwrite));
    if (overwrite < count)
        FData.append(in + overwrite, static_cast<qsizetype>(count - overwrite));
    FPosition += count;
}

qint64 TMemoryStream::Skip(qint64 count)
{
    // Same clamp as Read, but nothing is copied.
    const qint64 skipped = std::clamp<qint64>(count, 0, FData.size() - FPosition);
    FPosition += skipped;
    return skipped;
}

void TMemoryStream::Seek(qint64 position)
{
    if (position < 0 || position > FData.size())
        throw EStreamError(QStringLiteral("Stream position %1 outside 0..%2").arg(position).arg(FData.size()));
    FPosition = position;
}

void TMemoryStream::Clear()
{
    FData.clear();
    FPosition = 0;
}

// ------------------------------------------------- little-endian fields

namespace {

template <typename T>
T ReadLittleEndian(TStream &stream)
{
    uchar bytes[sizeof(T)];
    ReadStreamBuffer(stream, bytes, sizeof(T));
    // Converts from little-endian byte order to host order, so the encoded bytes are the same on
    // every host.
    return qFromLittleEndian<T>(bytes);
}

template <typename T>
void WriteLittleEndian(TStream &stream, T value)
{
    uchar bytes[sizeof(T)];
    qToLittleEndian<T>(value, bytes);
    stream.Write(bytes, sizeof(T));
}

} // namespace

quint8 ReadStreamUInt8(TStream &stream)
{
    return ReadLittleEndian<quint8>(stream);
}
qint8 ReadStreamInt8(TStream &stream)
{
    return ReadLittleEndian<qint8>(stream);
}
quint16 ReadStreamUInt16(TStream &stream)
{
    return ReadLittleEndian<quint16>(stream);
}
qint16 ReadStreamInt16(TStream &stream)
{
    return ReadLittleEndian<qint16>(stream);
}
quint32 ReadStreamUInt32(TStream &stream)
{
    return ReadLittleEndian<quint32>(stream);
}
qint32 ReadStreamInt32(TStream &stream)
{
    return ReadLittleEndian<qint32>(stream);
}
quint64 ReadStreamUInt64(TStream &stream)
{
    return ReadLittleEndian<quint64>(stream);
}
qint64 ReadStreamInt64(TStream &stream)
{
    return ReadLittleEndian<qint64>(stream);
}

double ReadStreamFloat64(TStream &stream)
{
    // The double travels as its 64-bit pattern. memcpy reinterprets those bits without aliasing
    // issues, so every value, including NaN payloads and negative zero, round-trips exactly.
    const quint64 bits = ReadLittleEndian<quint64>(stream);
    double value;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

void WriteStreamUInt8(TStream &stream, quint8 value)
{
    WriteLittleEndian(stream, value);
}
void WriteStreamInt8(TStream &stream, qint8 value)
{
    WriteLittleEndian(stream, value);
}
void WriteStreamUInt16(TStream &stream, quint16 value)
{
    WriteLittleEndian(stream, value);
}
void WriteStreamInt16(TStream &stream, qint16 value)
{
    WriteLittleEndian(stream, value);
}
void WriteStreamUInt32(TStream &stream, quint32 value)
{
    WriteLittleEndian(stream, value);
}
void WriteStreamInt32(TStream &stream, qint32 value)
{
    WriteLittleEndian(stream, value);
}
void WriteStreamUInt64(TStream &stream, quint64 value)
{
    WriteLittleEndian(stream, value);
}
void WriteStreamInt64(TStream &stream, qint64 value)
{
    WriteLittleEndian(stream, value);
}

void WriteStreamFloat64(TStream &stream, double value)
{
    quint64 bits;
    // Mirrors ReadStreamFloat64: the raw bits are written as a little-endian quint64.
    std::memcpy(&bits, &value, sizeof(bits));
    WriteLittleEndian(stream, bits);
}
