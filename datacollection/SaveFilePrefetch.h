#pragma once

#include "Stream.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <atomic>
#include <exception>
#include <memory>
#include <vector>

class TCustomDataCollector;

// The inflated body of a compressed save file, held in memory, read as the
// TInflateStream it was read through would read: the same bytes, then (if
// inflating failed) the same error, raised only by a read that needs bytes
// beyond the last good one, and again by every later one.
class TInflatedBody final : public TStream
{
public:
    qint64 Read(void *buffer, qint64 count) override;
    // Raises EStreamError.
    void Write(const void *buffer, qint64 count) override;
    qint64 Skip(qint64 count) override;
    qint64 Position() const override { return FPosition; }
    // The length of a whole body (reads then end exactly where the inflating
    // stream's reads end, so a reader may size its arrays by it); unknown
    // (-1) when inflating failed, as for the inflating stream.
    qint64 Size() const override { return FFailure.isEmpty() && !FSourceError ? FLength : -1; }

    // Raises the error that ended the body, if any (TInflateStream::VerifyEnd).
    void VerifyEnd() const;
    // Bytes held.
    qint64 Length() const noexcept { return FLength; }
    // Drops the bytes and any error.
    void Clear() noexcept;

private:
    friend class TPrefetchedSaveFile;
    static constexpr qint64 ChunkSize = 4 * 1024 * 1024;

    // Delivers up to `count` bytes (into `out` unless null).
    qint64 Take(char *out, qint64 count);
    void CheckShort(qint64 total, qint64 count) const;
    [[noreturn]] void RaiseFailure() const;

    std::vector<std::unique_ptr<char[]>> FChunks; // ChunkSize bytes each
    qint64 FLength = 0;
    qint64 FPosition = 0;
    // How inflating ended early: a truncated or damaged stream (message and
    // kind), or an error of the file itself.
    QString FFailure;
    bool FFailureTruncated = false;
    std::exception_ptr FSourceError;
};

// A save file read ahead of its load, typically on a worker thread while
// the file before it is in use: its header is read and its compressed body
// inflated into memory, so that the load only takes the bytes.
//
// A file that is not compressed, whose header does not read, or that cannot
// be opened is not read ahead: its load reads it as LoadFromFile does. Any
// error of the read ahead is met by the load exactly where and how
// LoadFromFile would meet it.
class TPrefetchedSaveFile
{
public:
    // Reads FileName ahead. Never raises. Stop (may be null) is polled
    // between blocks of the body; once it is set the read ends and nothing
    // is kept.
    static std::unique_ptr<TPrefetchedSaveFile> Read(const QString &FileName,
                                                     const std::atomic<bool> *Stop = nullptr) noexcept;

    // Loads the file into Collector with the results and errors of
    // Collector.LoadFromFile(FileName()), then drops the bytes held.
    void LoadInto(TCustomDataCollector &Collector);

    const QString &FileName() const noexcept { return FFileName; }
    // True when the body was inflated ahead.
    bool HasBody() const noexcept { return FHasBody; }
    // Bytes held: the header and the inflated body.
    qint64 HeldBytes() const noexcept { return FHead.size() + FBody.Length(); }

private:
    QString FFileName;
    bool FHasBody = false;
    QByteArray FHead; // the file up to and including the compression flag
    TInflatedBody FBody;
};

// What the reader of a save file gets to read from a file read ahead: the
// header bytes, then (for TSaveFileReader) the inflated body in place of an
// inflating stream.
class TPrefetchedFileStream final : public TStream
{
public:
    TPrefetchedFileStream(const QByteArray &Head, TInflatedBody &Body) : FHead(Head), FBody(Body) {}

    qint64 Read(void *buffer, qint64 count) override { return FHead.Read(buffer, count); }
    void Write(const void *buffer, qint64 count) override;
    qint64 Position() const override { return FHead.Position(); }
    qint64 Size() const override { return FHead.Size(); }

    TInflatedBody &Body() noexcept { return FBody; }

private:
    TMemoryStream FHead;
    TInflatedBody &FBody;
};
