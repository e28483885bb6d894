// The probe of a save file's first fields. The header comes through the
// reader's own header steps (SaveFile.h); what follows it is read with plain
// reads, as far as the fields the probe needs.

#include "SaveFileInfo.h"

#include "SaveFile.h"
#include "Stream.h"
#include "StreamUtils.h"
#include "ZlibStream.h"

#include <cmath>
#include <cstring>
#include <optional>

namespace {

// Reads up to `count` bytes; what does not arrive stays 0 in `buffer`.
qint64 PlainRead(TStream &stream, void *buffer, qint64 count)
{
    std::memset(buffer, 0, static_cast<size_t>(count));
    return stream.Read(buffer, count);
}

// A little-endian int32 by plain read: bytes that do not arrive count as 0.
// Sets `complete` to whether all four arrived.
qint32 PlainReadInt32(TStream &stream, bool *complete = nullptr)
{
    unsigned char b[4];
    const qint64 got = PlainRead(stream, b, 4);
    if (complete)
        *complete = got == 4;
    return static_cast<qint32>(quint32(b[0]) | quint32(b[1]) << 8 | quint32(b[2]) << 16 | quint32(b[3]) << 24);
}

double PlainReadFloat64(TStream &stream)
{
    unsigned char b[8];
    PlainRead(stream, b, 8);
    quint64 bits = 0;
    for (int i = 7; i >= 0; --i)
        bits = bits << 8 | b[i];
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Skips the route records. Counts are untrusted: a negative one is refused,
// and skipping stops where the data ends, so a huge count costs no more than
// the bytes that are there.
void SkipRoutes(TStream &stream, qint64 version)
{
    bool complete = false;
    const qint32 routeCount = PlainReadInt32(stream, &complete);
    if (!complete)
        return;
    if (routeCount < 0)
        throw ECorruptSaveFileError(QStringLiteral("Corrupt save file: negative route count (%1)").arg(routeCount));
    for (qint64 route = 0; route < routeCount; ++route) {
        qint64 hops = 0;
        if (version < SaveFileVersion::WideHopCount) {
            quint8 b = 0;
            if (stream.Read(&b, 1) != 1)
                return;
            hops = b;
        } else {
            hops = PlainReadInt32(stream, &complete);
            if (!complete)
                return;
            if (hops < 0)
                throw ECorruptSaveFileError(QStringLiteral("Corrupt save file: route %1 has a negative hop count (%2)")
                                                .arg(route + 1)
                                                .arg(hops));
        }
        const qint64 recordRest = 8 + 4 * hops;
        if (stream.Skip(recordRest) != recordRest)
            return;
    }
}

// Everything after the header fields, for versions above 1.001.
void ReadBody(TStream &file, qint64 version, TSaveFile &info)
{
    TStream *stream = &file;
    std::optional<TInflateStream> inflate;
    if (version >= SaveFileVersion::ProbeCompression) {
        quint8 compressed = 0;
        PlainRead(file, &compressed, 1);
        // A compressed body that ends early ends the data like a short file.
        if (compressed != 0)
            stream = &inflate.emplace(file, TInflateStream::TruncatedEnds::AsEndOfData);
    }
    if (version >= SaveFileVersion::JSONHeader) {
        const TSaveFileHeaderTexts header = ReadSaveFileHeaderTexts(*stream);
        if (header.TargetIP)
            info.TargetIPAddress = *header.TargetIP;
        if (header.TargetName)
            info.TargetDNSName = *header.TargetName;
    }
    ReadSaveFileTimeZone(*stream, version); // not needed here
    PlainReadInt32(*stream);                // host count, not needed here
    SkipRoutes(*stream, version);
    const qint32 sampleCount = PlainReadInt32(*stream);
    if (sampleCount < 0)
        throw ECorruptSaveFileError(QStringLiteral("Corrupt save file: negative sample count (%1)").arg(sampleCount));
    info.SampleCount = sampleCount;
    if (sampleCount == 0)
        return; // no sample 0: what follows is not its time
    if (version >= SaveFileVersion::ProbeBaseTime)
        PlainReadFloat64(*stream); // time before sample 0
    const double startTime = PlainReadFloat64(*stream);
    if (!std::isfinite(startTime))
        throw ECorruptSaveFileError(QStringLiteral("Corrupt save file: the time of the first sample is not a number"));
    info.StartTime = startTime;
}

} // namespace

std::unique_ptr<TSaveFile> ReadSaveFileInfo(const QString &FileName)
{
    TFileStream file(FileName, TFileStream::fmOpenRead);
    return ReadSaveFileInfo(file, FileName);
}

std::unique_ptr<TSaveFile> ReadSaveFileInfo(TStream &Stream, const QString &FileName)
{
    quint8 format = 0;
    PlainRead(Stream, &format, 1);

    auto info = std::make_unique<TSaveFile>();
    info->FileName = FileName;
    // The oldest format (a hop count as the first byte, 1 to 35) is not read
    // by the loader either: it is refused with any other byte but the marker.
    info->Version = ReadSaveFileVersion(Stream, format);
    if (info->Version < SaveFileVersion::JSONHeader) {
        TSaveFileTarget target = ReadSaveFileTarget(Stream);
        info->TargetIPAddress = std::move(target.IPAddress);
        info->TargetDNSName = std::move(target.DNSName);
    }

    if (info->Version > SaveFileVersion::OldestLayout)
        ReadBody(Stream, info->Version, *info);
    return info;
}
