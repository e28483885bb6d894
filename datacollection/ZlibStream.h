#pragma once

#include "Stream.h"

#include <QString>
#include <QtGlobal>

#include <memory>

struct z_stream_s;

// zlib streams (RFC 1950: zlib header, deflate data, Adler-32 checksum;
// 32 KiB window) layered over another TStream, which they do not own.
// A compressed save-file body is one such stream.
//
// Memory is bounded when the stream is made: the decoder's own state plus the
// buffers below, each at most its block size. Nothing grows with the amount
// of data, so a small input that inflates to gigabytes (a "zip bomb") costs
// time, never memory. Buffers are sized to what the stream is given: a
// stream over a small source or a short output allocates little, which
// matters to callers that make many short-lived streams.

// Reads one zlib stream from `source` and delivers its inflated bytes.
//
// - Read returns fewer than asked only at the end of the zlib stream, then 0
//   on every later call. Reads of at least DirectReadSize bytes are inflated
//   straight into the caller's buffer; smaller ones are served from an
//   internal block, which starts small and doubles with each refill up to
//   OutputBlockSize bytes.
// - Damaged data (bad header, bad block, wrong checksum, a preset
//   dictionary) raises ECorruptSaveFileError, and a source that ends before
//   the stream does ETruncatedSaveFileError (StreamUtils.h), with a message
//   saying which; the stream then stays failed and raises the same error
//   again. Errors of the source itself (EStreamError ...) pass unchanged
//   and may be retried.
// - An error is raised only by a read that needs bytes beyond the last good
//   one: the internal block may inflate ahead and meet damage or the end of
//   the input there, but every byte inflated before it is delivered first.
//   So a read of the first fields of a stream whose tail is missing or
//   damaged succeeds.
// - With TruncatedEnds::AsEndOfData, a source that ends early is the end of
//   the data: the read that meets it returns what arrived (fewer than asked)
//   and later reads return 0, as with a plain file that is cut short.
//   Damaged data still raises.
// - VerifyEnd() reads on to the end of the zlib stream, checking its
//   checksum, and raises the error met on the way (also a truncation, in
//   either mode).
// - The source is read ahead in blocks of InputBlockSize bytes, or of what
//   the source holds after its position when the stream is made, if that is
//   less (never below MinInputBlockSize; a source of unknown size gets the
//   full block). Bytes after
//   the end of the zlib stream are not looked at: whatever follows it
//   (trailing garbage included) is ignored, and part of it may have been
//   consumed from the source by the read-ahead.
// - Write raises EStreamError: the stream is read-only.
//
// Decoding is done by ISA-L's inflate (built with -DTV_INFLATE=isal, the
// default) or by zlib (-DTV_INFLATE=zlib). With ISA-L the zlib header is
// checked here exactly as zlib checks it, and the deflate data and the
// Adler-32 checksum by ISA-L. When ISA-L fails (damaged or truncated data)
// and the source is a TFileStream or TMemoryStream, the stream goes back to
// where it started on the source and lets zlib decode it to the failure: the
// bytes delivered, the error kind and its message are zlib's in every case.
// On any other source ISA-L's verdict stands, with its reason in the message.
class TInflateStream final : public TStream
{
public:
    static constexpr qint64 InputBlockSize = 256 * 1024;
    static constexpr qint64 MinInputBlockSize = 4 * 1024;
    static constexpr qint64 OutputBlockSize = 64 * 1024;
    static constexpr qint64 FirstOutputBlockSize = 4 * 1024;
    static constexpr qint64 DirectReadSize = 32 * 1024;

    enum class TruncatedEnds {
        AsError,     // ETruncatedSaveFileError (a load)
        AsEndOfData, // a short read (a probe of the first fields)
    };

    explicit TInflateStream(TStream &source, TruncatedEnds truncated = TruncatedEnds::AsError);
    ~TInflateStream() override;

    qint64 Read(void *buffer, qint64 count) override;
    // Raises EStreamError.
    void Write(const void *buffer, qint64 count) override;
    // Inflates through the internal block; allocates nothing.
    qint64 Skip(qint64 count) override;
    // Inflated bytes delivered (read or skipped) so far.
    qint64 Position() const override { return FPosition; }

    // True once the end of the zlib stream (checksum verified) has been
    // reached and every inflated byte has been delivered.
    bool AtEnd() const noexcept { return FStreamEnd && FOutPos == FOutLen; }

    // Skips to the end of the zlib stream; raises the error of damaged or
    // truncated data met on the way.
    void VerifyEnd();

    // "ISA-L" or "zlib": the decoder this build uses.
    static const char *DecoderName();

private:
    struct TIsal;

    // Inflates up to `count` bytes into `out`; fewer only at the stream end
    // or when the data fails (FFailure is then set and nothing is raised).
    qint64 Inflate(char *out, qint64 count);
    qint64 InflateZlib(char *out, qint64 count);
    qint64 InflateIsal(char *out, qint64 count);
    // Reads the next input block from the source into FInput; returns its
    // size (0 at the end of the source, which sets FSourceEnd).
    qint64 ReadInput();
    // Checks the zlib header bytes gathered so far; true once it is whole
    // and good (a failure is set for a bad one).
    bool CheckHeader();
    // After ISA-L failed: restarts the source and decodes with zlib up to
    // the bytes made so far. False when the source cannot go back.
    bool SwitchToZlib();
    void StartZlib();
    void Fail(const QString &message, bool truncated);
    // Raises the error that broke the stream.
    [[noreturn]] void RaiseFailure() const;
    // After a delivery of `total` of `count` bytes: raises the failure when
    // it kept the delivery short, unless a truncation ends the data here.
    void CheckShort(qint64 total, qint64 count) const;
    // Refills the internal block; nothing is left in it on a failure.
    void FillBlock();

    TStream &FSource;
    const TruncatedEnds FTruncatedEnds;
    const qint64 FSourceStart;      // position of the source when made (-1: unknown)
    std::unique_ptr<z_stream_s> FZ; // zlib's state, once zlib decodes
    std::unique_ptr<TIsal> FIsal;   // ISA-L's state, while ISA-L decodes
    qint64 FMade = 0;               // bytes the decoder made so far
    std::unique_ptr<char[]> FInput;
    qint64 FInputSize = 0;
    std::unique_ptr<char[]> FOutput; // made by the first refill
    qint64 FOutputSize = 0;
    qint64 FOutPos = 0; // next undelivered byte in FOutput
    qint64 FOutLen = 0; // bytes of FOutput filled
    qint64 FPosition = 0;
    bool FSourceEnd = false;
    bool FStreamEnd = false;
    QString FFailure; // message of the data error that broke the stream
    bool FFailureTruncated = false;
};

// Deflates everything written to it into one zlib stream on `dest`.
//
// - The default level is zlib's default (6, the level compress2 uses with
//   Z_DEFAULT_COMPRESSION). At levels 1 to 9 the output is byte for byte
//   what compress2 makes of the same bytes, however the writes are split
//   (level 0 stores blocks whose sizes follow the writes).
// - Small writes are gathered in an input block; compressed output goes to
//   `dest` in blocks that start at FirstOutputBlockSize bytes and double with
//   each block written, up to OutputBlockSize (a short stream allocates
//   little).
// - Finish() deflates what is pending, writes the end of the stream (with
//   its checksum) to `dest` and closes the stream; a second call does
//   nothing. Writing after Finish raises EStreamError.
// - An error of `dest` passes unchanged and leaves the stream failed: every
//   later Write or Finish raises EStreamError.
// - The destructor never throws and writes nothing: a stream that was not
//   finished stays incomplete on `dest` (a reader sees it as truncated), so
//   an aborted save never looks whole.
// - Read raises EStreamError: the stream is write-only.
// - zlib's state and the input block of an ended stream are kept (one per
//   thread) for the next stream of the same level.
class TDeflateStream final : public TStream
{
public:
    static constexpr qint64 InputBlockSize = 64 * 1024;
    static constexpr qint64 OutputBlockSize = 256 * 1024;
    static constexpr qint64 FirstOutputBlockSize = 16 * 1024;
    static constexpr int DefaultLevel = -1; // Z_DEFAULT_COMPRESSION

    // level: 0 (stored) to 9 (best), or DefaultLevel; anything else raises
    // EStreamError.
    explicit TDeflateStream(TStream &dest, int level = DefaultLevel);
    ~TDeflateStream() override;

    // Raises EStreamError.
    qint64 Read(void *buffer, qint64 count) override;
    void Write(const void *buffer, qint64 count) override;
    // Uncompressed bytes accepted so far.
    qint64 Position() const override { return FPosition; }

    void Finish();
    bool Finished() const noexcept { return FFinished; }

private:
    void CheckWritable() const;
    // Runs deflate over [data, data + count) with `flush`, writing every
    // full output block (and, for Z_FINISH, the rest) to the destination.
    void Deflate(const char *data, qint64 count, int flush);
    void WriteOutput();

    TStream &FDest;
    std::unique_ptr<z_stream_s> FZ;
    std::unique_ptr<char[]> FInput;
    std::unique_ptr<char[]> FOutput;
    qint64 FOutputSize = 0;
    qint64 FInputLen = 0;
    qint64 FPosition = 0;
    int FLevel = DefaultLevel;
    bool FFinished = false;
    bool FFailed = false;
};
