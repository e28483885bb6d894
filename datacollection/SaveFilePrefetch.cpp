/*
 * Reads a compressed save file ahead of its load. The raw header bytes up to the compression flag
 * are kept, and the zlib body is inflated step by step into 4 MiB chunks, optionally drawn from a
 * shared pool. A failure during inflating is recorded instead of raised. LoadInto passes the
 * header and the body to the collector through TPrefetchedFileStream. TInflatedBody replays the
 * body and raises the recorded error only when a read comes up short. Files that are not read
 * ahead are loaded with LoadFromFile.
 */
#include "SaveFilePrefetch.h"

#include "DataCollector.h"
#include "LoadMemory.h"
#include "SaveFile.h"
#include "StreamUtils.h"
#include "ZlibStream.h"

#include <algorithm>
#include <cstring>

// --------------------------------------------------------- TBodyChunkPool

std::unique_ptr<char[]> TBodyChunkPool::Get()
{
    {
        // The inner braces release the lock before a new block is allocated, so allocation never
        // holds the mutex.
        const std::lock_guard lock(FMutex);
        if (!FFree.empty()) {
            std::unique_ptr<char[]> chunk = std::move(FFree.back());
            FFree.pop_back();
            return chunk;
        }
    }
    return std::unique_ptr<char[]>(new char[ChunkSize]);
}

void TBodyChunkPool::Put(std::unique_ptr<char[]> Chunk) noexcept
{
    // push_back can fail for lack of memory, and then the chunk is freed with the parameter.
    try {
        const std::lock_guard lock(FMutex);
        FFree.push_back(std::move(Chunk));
    } catch (...) {
        // Not kept: freed with Chunk.
    }
}

// --------------------------------------------------------- TInflatedBody

qint64 TInflatedBody::Take(char *out, qint64 count)
{
    // Total never exceeds the bytes left, and a negative count yields 0. For example, FLength 10,
    // FPosition 7 and count 5 give total 3.
    const qint64 total = std::clamp<qint64>(FLength - FPosition, 0, std::max<qint64>(count, 0));
    qint64 done = 0;
    while (done < total) {
        const qint64 at = FPosition + done;
        // A read may cross a chunk boundary. Starting 2 bytes before the end of chunk k, a 5-byte
        // read copies 2 bytes there and then 3 bytes from the start of chunk k+1.
        const qint64 inChunk = at % ChunkSize;
        const qint64 piece = std::min(total - done, ChunkSize - inChunk);
        // A null out, as used by Skip, advances the position without copying.
        if (out)
            std::memcpy(out + done, FChunks[static_cast<size_t>(at / ChunkSize)].get() + inChunk,
                        static_cast<size_t>(piece));
        done += piece;
    }
    FPosition += total;
    return total;
}

void TInflatedBody::RaiseFailure() const
{
    // The file's own error comes first, then a truncated stream, then a damaged one.
    if (FSourceError)
        std::rethrow_exception(FSourceError);
    if (FFailureTruncated)
        throw ETruncatedSaveFileError(FFailure);
    throw ECorruptSaveFileError(FFailure);
}

void TInflatedBody::CheckShort(qint64 total, qint64 count) const
{
    // Reads that stay within the good bytes succeed even after a failure. A short read at the end
    // of a complete body just returns fewer bytes.
    if (total < count && (FSourceError || !FFailure.isEmpty()))
        RaiseFailure();
}

qint64 TInflatedBody::Read(void *buffer, qint64 count)
{
    if (count <= 0)
        return 0;
    const qint64 total = Take(static_cast<char *>(buffer), count);
    CheckShort(total, count);
    return total;
}

qint64 TInflatedBody::Skip(qint64 count)
{
    if (count <= 0)
        return 0;
    const qint64 total = Take(nullptr, count);
    CheckShort(total, count);
    return total;
}

void TInflatedBody::Write(const void *, qint64)
{
    throw EStreamError(QStringLiteral("Cannot write to a decompression stream"));
}

void TInflatedBody::Clear() noexcept
{
    if (FPool) {
        for (std::unique_ptr<char[]> &chunk : FChunks)
            FPool->Put(std::move(chunk));
    }
    FChunks.clear();
    // This releases the vector's capacity as well, since the chunks themselves have already gone
    // back to the pool or been freed.
    FChunks.shrink_to_fit();
    FLength = 0;
    FPosition = 0;
    FFailure.clear();
    FFailureTruncated = false;
    FSourceError = nullptr;
}

void TInflatedBody::VerifyEnd() const
{
    if (FSourceError || !FFailure.isEmpty())
        RaiseFailure();
}

// --------------------------------------------------------- TPrefetchedSaveFile

TPrefetchedSaveFile::TPrefetchedSaveFile() = default;
TPrefetchedSaveFile::~TPrefetchedSaveFile() = default;

std::unique_ptr<TPrefetchedSaveFile> TPrefetchedSaveFile::Read(const QString &FileName,
                                                               const std::atomic<bool> *Stop) noexcept
{
    // No pool is given here, so chunks come from new and are freed with the body.
    std::unique_ptr<TPrefetchedSaveFile> result = Begin(FileName);
    if (!result)
        return nullptr;
    // Stop is checked before each step, including the first. Returning null destroys the result,
    // which closes its file.
    do {
        if (Stop && Stop->load(std::memory_order_relaxed))
            return nullptr;
    } while (!result->Step());
    return result;
}

std::unique_ptr<TPrefetchedSaveFile> TPrefetchedSaveFile::Begin(const QString &FileName,
                                                                std::shared_ptr<TBodyChunkPool> Pool) noexcept
{
    try {
        auto result = std::make_unique<TPrefetchedSaveFile>();
        result->FFileName = FileName;
        result->FBody.FPool = std::move(Pool);
        return result;
    } catch (...) {
        return nullptr;
    }
}

void TPrefetchedSaveFile::ReadHeader()
{
    // The header steps of the reader; anything unusual is left to the load.
    FStage = TStage::Done;
    // The stage is already Done, so every early return and every caught error leaves the file to
    // LoadFromFile; only reaching the end moves it to Body.
    try {
        FFile = std::make_unique<TFileStream>(FFileName, TFileStream::fmOpenRead);
        const qint64 version = ReadSaveFileVersion(*FFile, ReadStreamUInt8(*FFile));
        // Versions without a compression flag are not read ahead.
        if (version <= SaveFileVersion::OldestLayout || version < SaveFileVersion::Compression)
            return;
        if (version < SaveFileVersion::JSONHeader)
            ReadSaveFileTarget(*FFile);
        // A flag of 0 means the body is not compressed.
        if (ReadStreamUInt8(*FFile) == 0)
            return;
        // The header is read again from offset 0, so FHead holds the bytes exactly as stored. The
        // file is left positioned at the start of the zlib stream that the inflater reads.
        const qint64 headLength = FFile->Position();
        FFile->Seek(0);
        FHead.resize(static_cast<qsizetype>(headLength));
        ReadStreamBuffer(*FFile, FHead.data(), headLength);
    } catch (...) {
        FHead.clear();
        return;
    }
    FHasBody = true;
    FStage = TStage::Body;
}

void TPrefetchedSaveFile::KeepFailure() noexcept
{
    try {
        // This rethrows the exception being handled, so the call is valid only inside a catch
        // handler.
        throw;
    } catch (const ETruncatedSaveFileError &error) {
        FBody.FFailure = error.Message();
        FBody.FFailureTruncated = true;
    } catch (const ECorruptSaveFileError &error) {
        FBody.FFailure = error.Message();
    } catch (...) {
        // Any other error, including a chunk allocation failure, is kept and rethrown unchanged by
        // RaiseFailure.
        FBody.FSourceError = std::current_exception();
    }
}

bool TPrefetchedSaveFile::Step() noexcept
{
    if (FStage == TStage::Header) {
        ReadHeader();
        if (FStage == TStage::Done)
            FFile.reset();
        return FStage == TStage::Done;
    }
    if (FStage != TStage::Body)
        return true;
    TInflatedBody &body = FBody;
    try {
        if (!FInflater)
            FInflater = std::make_unique<TInflateStream>(*FFile);
        // A read that meets an error raises, but counts what it delivered
        // (into the chunk) in Position().
        const qint64 inChunk = body.FLength % TInflatedBody::ChunkSize;
        // A new chunk is needed when none exists or the last one is full. For example, FLength
        // equal to ChunkSize with one chunk gives inChunk 0 and a match.
        const bool needChunk =
            inChunk == 0 && body.FLength == static_cast<qint64>(body.FChunks.size()) * TInflatedBody::ChunkSize;
        // A body past the load limit is not held: its load meets the limit
        // reading the file.
        if (needChunk && qint64(body.FChunks.size() + 1) * TInflatedBody::ChunkSize > LoadMemoryLimit()) {
            // Taking one more chunk would pass LoadMemoryLimit. With a 10 MiB limit and 2 chunks
            // held, 3 × 4 MiB is over it. Everything is dropped and FHasBody is cleared, so
            // LoadInto falls back to LoadFromFile.
            body.Clear();
            FHead.clear();
            FHasBody = false;
            FStage = TStage::Done;
            FInflater.reset();
            FFile.reset();
            return true;
        }
        if (needChunk)
            body.FChunks.push_back(body.FPool ? body.FPool->Get() // filled by the reads
                                              : std::unique_ptr<char[]>(new char[TInflatedBody::ChunkSize]));
        // At 16 KiB before the chunk's end, want is 16 KiB rather than StepSize.
        const qint64 want = std::min(StepSize, TInflatedBody::ChunkSize - inChunk);
        qint64 got = 0;
        try {
            got = FInflater->Read(body.FChunks.back().get() + inChunk, want);
        } catch (...) {
            // Bytes delivered before the error are kept, so the replay gives the same bytes before
            // the failure.
            body.FLength = FInflater->Position();
            throw;
        }
        body.FLength = FInflater->Position();
        // A full read means more may follow. A short one is the end of the data and finishes
        // without a failure.
        if (got == want)
            return false;
    } catch (...) {
        KeepFailure();
    }
    FStage = TStage::Done;
    FInflater.reset();
    FFile.reset();
    return true;
}

void TPrefetchedSaveFile::LoadInto(TCustomDataCollector &Collector)
{
    if (!FHasBody) {
        Collector.LoadFromFile(FFileName);
        return;
    }
    try {
        TPrefetchedFileStream stream(FHead, FBody);
        Collector.LoadFromStream(stream);
    } catch (Exception &error) {
        // The file name is prefixed to the message, and the body's bytes are released before the
        // error propagates.
        error.SetMessage(QStringLiteral("Error Loading file: \"%1\".\r\n\r\n%2").arg(FFileName, error.Message()));
        FBody.Clear();
        throw;
    }
    FBody.Clear();
    FHead.clear();
}

void TPrefetchedFileStream::Write(const void *, qint64)
{
    throw EStreamError(QStringLiteral("Cannot write to a file read ahead"));
}
