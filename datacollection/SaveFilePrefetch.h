#pragma once

#include "Stream.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

class TCustomDataCollector;
class TFileStream;
class TInflateStream;

// Blocks of memory for inflated bodies, kept for the next body once a body
// lets go of them: reading a batch then takes fresh pages from the system
// only for the largest number of blocks in use at one time. Thread-safe.
class TBodyChunkPool
{
public:
    static constexpr qint64 ChunkSize = 4 * 1024 * 1024;

    // A kept block, else a new one (raises std::bad_alloc).
    std::unique_ptr<char[]> Get();
    void Put(std::unique_ptr<char[]> Chunk) noexcept;

private:
    std::mutex FMutex;
    std::vector<std::unique_ptr<char[]>> FFree;
};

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
    static constexpr qint64 ChunkSize = TBodyChunkPool::ChunkSize;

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
    // Where the chunks come from and go back to (none: new and delete).
    std::shared_ptr<TBodyChunkPool> FPool;
};

// A save file read ahead of its load, typically on a worker thread while
// the file before it is in use: its header is read and its compressed body
// inflated into memory, so that the load only takes the bytes.
//
// A file that is not compressed, whose header does not read, or that cannot
// be opened is not read ahead: its load reads it as LoadFromFile does. Any
// error of the read ahead is met by the load exactly where and how
// LoadFromFile would meet it.
//
// The read is made in steps (Begin, then Step until it says done), so that
// it can be passed between threads half-way: one thread at a time, with the
// hand-over ordered by a lock or a join.
class TPrefetchedSaveFile
{
public:
    // Bytes of the body one step inflates at most.
    static constexpr qint64 StepSize = 64 * 1024;

    // Reads FileName ahead. Never raises. Stop (may be null) is polled
    // between steps; once it is set the read ends and nothing is kept.
    static std::unique_ptr<TPrefetchedSaveFile> Read(const QString &FileName,
                                                     const std::atomic<bool> *Stop = nullptr) noexcept;

    // A read of FileName not yet begun (nothing is opened); null only when
    // memory runs out. The body's memory comes from Pool when one is given,
    // and goes back to it once the body is loaded.
    static std::unique_ptr<TPrefetchedSaveFile> Begin(const QString &FileName,
                                                      std::shared_ptr<TBodyChunkPool> Pool = nullptr) noexcept;
    // Takes the read one step further: the header, then one piece of the
    // body. Never raises; true once the read is complete (further calls do
    // nothing).
    bool Step() noexcept;

    // Loads the file into Collector with the results and errors of
    // Collector.LoadFromFile(FileName()), then drops the bytes held. Only
    // once the read is complete.
    void LoadInto(TCustomDataCollector &Collector);

    const QString &FileName() const noexcept { return FFileName; }
    // True when the body was inflated ahead.
    bool HasBody() const noexcept { return FHasBody; }
    // Bytes held: the header and the inflated body.
    qint64 HeldBytes() const noexcept { return FHead.size() + FBody.Length(); }

    TPrefetchedSaveFile();
    ~TPrefetchedSaveFile();
    TPrefetchedSaveFile(const TPrefetchedSaveFile &) = delete;
    TPrefetchedSaveFile &operator=(const TPrefetchedSaveFile &) = delete;

private:
    enum class TStage { Header, Body, Done };

    void ReadHeader();
    // Ends the body's read with the error being handled.
    void KeepFailure() noexcept;

    QString FFileName;
    bool FHasBody = false;
    QByteArray FHead; // the file up to and including the compression flag
    TInflatedBody FBody;
    TStage FStage = TStage::Header;
    // While the body is read.
    std::unique_ptr<TFileStream> FFile;
    std::unique_ptr<TInflateStream> FInflater;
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
