#include "SaveFilePrefetch.h"

#include "DataCollector.h"
#include "LoadMemory.h"
#include "SaveFile.h"
#include "StreamUtils.h"
#include "ZlibStream.h"

#include <algorithm>
#include <cstring>

// --------------------------------------------------------- TInflatedBody

qint64 TInflatedBody::Take(char *out, qint64 count)
{
    const qint64 total = std::clamp<qint64>(FLength - FPosition, 0, std::max<qint64>(count, 0));
    qint64 done = 0;
    while (done < total) {
        const qint64 at = FPosition + done;
        const qint64 inChunk = at % ChunkSize;
        const qint64 piece = std::min(total - done, ChunkSize - inChunk);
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
    if (FSourceError)
        std::rethrow_exception(FSourceError);
    if (FFailureTruncated)
        throw ETruncatedSaveFileError(FFailure);
    throw ECorruptSaveFileError(FFailure);
}

void TInflatedBody::CheckShort(qint64 total, qint64 count) const
{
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
    FChunks.clear();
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

std::unique_ptr<TPrefetchedSaveFile> TPrefetchedSaveFile::Read(const QString &FileName,
                                                               const std::atomic<bool> *Stop) noexcept
{
    std::unique_ptr<TPrefetchedSaveFile> result;
    try {
        result = std::make_unique<TPrefetchedSaveFile>();
        result->FFileName = FileName;
    } catch (...) {
        return nullptr;
    }
    // The header steps of the reader; anything unusual is left to the load.
    qint64 headLength = 0;
    std::unique_ptr<TFileStream> file;
    try {
        file = std::make_unique<TFileStream>(FileName, TFileStream::fmOpenRead);
        const qint64 version = ReadSaveFileVersion(*file, ReadStreamUInt8(*file));
        if (version <= SaveFileVersion::OldestLayout || version < SaveFileVersion::Compression)
            return result;
        if (version < SaveFileVersion::JSONHeader)
            ReadSaveFileTarget(*file);
        if (ReadStreamUInt8(*file) == 0)
            return result;
        headLength = file->Position();
        file->Seek(0);
        result->FHead.resize(static_cast<qsizetype>(headLength));
        ReadStreamBuffer(*file, result->FHead.data(), headLength);
    } catch (...) {
        result->FHead.clear();
        return result;
    }

    TInflatedBody &body = result->FBody;
    try {
        TInflateStream inflater(*file);
        // A read that meets an error raises, but counts what it delivered
        // (into the chunk) in Position().
        const auto keep = [&] { body.FLength = inflater.Position(); };
        try {
            for (;;) {
                if (Stop && Stop->load(std::memory_order_relaxed))
                    return nullptr;
                // A body past the load limit is not held: its load meets the
                // limit reading the file.
                if (qint64(body.FChunks.size() + 1) * TInflatedBody::ChunkSize > LoadMemoryLimit()) {
                    body.Clear();
                    result->FHead.clear();
                    return result;
                }
                body.FChunks.emplace_back(new char[TInflatedBody::ChunkSize]); // filled by the read
                const qint64 got = inflater.Read(body.FChunks.back().get(), TInflatedBody::ChunkSize);
                keep();
                if (got < TInflatedBody::ChunkSize)
                    break;
            }
        } catch (...) {
            keep();
            throw;
        }
    } catch (const ETruncatedSaveFileError &error) {
        body.FFailure = error.Message();
        body.FFailureTruncated = true;
    } catch (const ECorruptSaveFileError &error) {
        body.FFailure = error.Message();
    } catch (...) {
        body.FSourceError = std::current_exception();
    }
    result->FHasBody = true;
    return result;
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
