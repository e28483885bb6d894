#pragma once

#include "Exceptions.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <memory>

// Failure of the stream itself (an I/O error, use of a closed stream, a seek
// outside the data). A short read is not a stream error: the exact-read
// helpers turn it into ECorruptSaveFileError (StreamUtils.h).
TV_DECLARE_EXCEPTION(EStreamError, Exception);
// A file could not be opened for reading.
TV_DECLARE_EXCEPTION(EFOpenError, EStreamError);
// A file could not be created or truncated for writing.
TV_DECLARE_EXCEPTION(EFCreateError, EStreamError);

// A sequential source or sink of bytes.
//
// Contract for implementers (file, memory, and inflating/deflating zlib
// streams layered over another TStream):
// - Read returns fewer than `count` bytes only at the end of the data; it
//   returns 0 when nothing is left. It raises EStreamError (or a descendant
//   of Exception, e.g. ECorruptSaveFileError for a damaged zlib body) on
//   failure, never a partial count for an error.
// - Write stores all `count` bytes or raises.
// - count may be 0; a negative count reads or writes nothing.
// - Streams are not copyable; a layered stream keeps a reference to the
//   stream below it and does not own it.
class TStream
{
public:
    TStream() = default;
    TStream(const TStream &) = delete;
    TStream &operator=(const TStream &) = delete;
    virtual ~TStream() = default;

    // Reads up to `count` bytes into `buffer`; returns how many arrived.
    virtual qint64 Read(void *buffer, qint64 count) = 0;
    // Writes exactly `count` bytes from `buffer`.
    virtual void Write(const void *buffer, qint64 count) = 0;

    // Consumes up to `count` bytes without keeping them; returns how many
    // were consumed (fewer only at the end of the data). The default reads
    // through a small fixed buffer, so a huge count allocates nothing.
    virtual qint64 Skip(qint64 count);

    // Bytes before the current position (for a layered stream: bytes
    // produced or consumed so far), or -1 when unknown.
    virtual qint64 Position() const { return -1; }
    // Total size of the data, or -1 when unknown (e.g. an inflating stream).
    virtual qint64 Size() const { return -1; }
};

// A file opened for sequential reading or writing, buffered in both
// directions. Reading shares the file with other readers and writers.
class TFileStream final : public TStream
{
public:
    enum TMode {
        fmOpenRead, // existing file, read only; raises EFOpenError
        fmCreate,   // create or truncate, read and write; raises EFCreateError
    };

    TFileStream(const QString &fileName, TMode mode);
    // Takes ownership of an open descriptor (e.g. from mkstemp); fileName is
    // used in error messages only.
    TFileStream(int handle, const QString &fileName);
    // Writes what is still buffered (errors are dropped: call Close() to see
    // them) and closes the descriptor.
    ~TFileStream() override;

    qint64 Read(void *buffer, qint64 count) override;
    void Write(const void *buffer, qint64 count) override;
    qint64 Position() const override;
    qint64 Size() const override;

    // Moves to an absolute position (0 .. any); raises EStreamError when the
    // system refuses.
    void Seek(qint64 position);
    // Hands buffered writes to the system.
    void Flush();
    // Flush, then fsync: the data is on disk when this returns.
    void Sync();
    // Flush and close, raising the first error. Any later use raises
    // EStreamError; calling Close again does nothing.
    void Close();

    bool IsOpen() const noexcept { return FHandle >= 0; }
    int Handle() const noexcept { return FHandle; }
    const QString &FileName() const noexcept { return FFileName; }

private:
    static constexpr qint64 BufferSize = 64 * 1024;

    void CheckOpen() const;
    void FlushWrite();
    void DropReadBuffer();
    qint64 RawRead(char *buffer, qint64 count);
    void RawWrite(const char *buffer, qint64 count);
    [[noreturn]] void RaiseError(const QString &what, int error) const;

    int FHandle = -1;
    QString FFileName;
    std::unique_ptr<char[]> FBuffer;
    qint64 FFilePos = 0;  // offset of the descriptor
    qint64 FReadPos = 0;  // next unread byte in FBuffer
    qint64 FReadLen = 0;  // bytes of FBuffer filled by the last read
    qint64 FWriteLen = 0; // bytes of FBuffer waiting to be written
};

// A stream over a byte array held in memory: reads start at position 0;
// writes overwrite from the position and extend the array at its end.
// For parsing a byte span without copying, pass QByteArray::fromRawData
// (reading never detaches it).
class TMemoryStream final : public TStream
{
public:
    TMemoryStream() = default;
    explicit TMemoryStream(QByteArray data) : FData(std::move(data)) {}

    qint64 Read(void *buffer, qint64 count) override;
    void Write(const void *buffer, qint64 count) override;
    qint64 Skip(qint64 count) override;
    qint64 Position() const override { return FPosition; }
    qint64 Size() const override { return FData.size(); }

    // Moves to a position from 0 to Size(); raises EStreamError otherwise.
    void Seek(qint64 position);
    const QByteArray &Data() const noexcept { return FData; }
    // Empties the stream and returns to position 0.
    void Clear();

private:
    QByteArray FData;
    qint64 FPosition = 0;
};

// Little-endian fields, read with the exact read (ReadStreamBuffer: a short
// read raises ECorruptSaveFileError) and written whole. No allocation.
quint8 ReadStreamUInt8(TStream &stream);
qint8 ReadStreamInt8(TStream &stream);
quint16 ReadStreamUInt16(TStream &stream);
qint16 ReadStreamInt16(TStream &stream);
quint32 ReadStreamUInt32(TStream &stream);
qint32 ReadStreamInt32(TStream &stream);
quint64 ReadStreamUInt64(TStream &stream);
qint64 ReadStreamInt64(TStream &stream);
double ReadStreamFloat64(TStream &stream); // IEEE 754 binary64

void WriteStreamUInt8(TStream &stream, quint8 value);
void WriteStreamInt8(TStream &stream, qint8 value);
void WriteStreamUInt16(TStream &stream, quint16 value);
void WriteStreamInt16(TStream &stream, qint16 value);
void WriteStreamUInt32(TStream &stream, quint32 value);
void WriteStreamInt32(TStream &stream, qint32 value);
void WriteStreamUInt64(TStream &stream, quint64 value);
void WriteStreamInt64(TStream &stream, qint64 value);
void WriteStreamFloat64(TStream &stream, double value);
