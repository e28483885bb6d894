#include "SaveFileProbe.h"

#include "DataTypes.h"
#include "SaveFile.h"
#include "Stream.h"
#include "StreamUtils.h"
#include "ZlibStream.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

namespace {

[[noreturn]] void RaiseNotValid()
{
    throw Exception(QStringLiteral("That is not a valid %1 file").arg(ProductName));
}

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

QString JsonValueText(const nlohmann::json &value)
{
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    return QString::fromStdString(value.dump());
}

void ReadJsonHeader(TStream &stream, TSaveFile &info)
{
    try {
        const QString text = ReadStreamString(stream);
        const nlohmann::json header = nlohmann::json::parse(text.toStdString());
        if (!header.is_object())
            throw Exception(QStringLiteral("The save file header is not a JSON object"));
        if (const auto it = header.find("target_ip"); it != header.end())
            info.TargetIPAddress = JsonValueText(*it);
        if (const auto it = header.find("target_name"); it != header.end())
            info.TargetDNSName = JsonValueText(*it);
    } catch (const std::exception &) {
        throw ECorruptSaveFileError(QStringLiteral("Corrupt save file header"), std::current_exception());
    }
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
                throw ECorruptSaveFileError(
                    QStringLiteral("Corrupt save file: route %1 has a negative hop count (%2)").arg(route + 1).arg(hops));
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
    if (version >= 22999) {
        quint8 compressed = 0;
        PlainRead(file, &compressed, 1);
        if (compressed != 0)
            stream = &inflate.emplace(file);
    }
    if (version >= SaveFileVersion::JSONHeader)
        ReadJsonHeader(*stream, info);
    if (version >= SaveFileVersion::TimeZone) {
        char skipped[4];
        if (version < SaveFileVersion::JSONHeader)
            ReadStreamBuffer(*stream, skipped, 2);
        ReadStreamBuffer(*stream, skipped, 4);
    }
    PlainReadInt32(*stream); // host count, not needed here
    SkipRoutes(*stream, version);
    const qint32 sampleCount = PlainReadInt32(*stream);
    if (sampleCount < 0)
        throw ECorruptSaveFileError(QStringLiteral("Corrupt save file: negative sample count (%1)").arg(sampleCount));
    info.SampleCount = sampleCount;
    if (sampleCount == 0)
        return; // no sample 0: what follows is not its time
    if (version >= 23099)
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

    if (format == SaveFileMarker) {
        char signature[SaveFileSignatureLength + 1];
        ReadStreamBuffer(Stream, signature, sizeof signature);
        if (std::memcmp(signature, SaveFileSignature, SaveFileSignatureLength) != 0)
            RaiseNotValid();
        // A version that is not a number (or absurdly large) is no version.
        const std::optional<qint64> version = ScaleSaveFileVersion(ReadStreamFloat64(Stream));
        if (!version)
            RaiseNotValid();
        if (*version > ProbeMaxVersion)
            throw Exception(QStringLiteral("That file was created with a newer version of %1.  It can't be read with "
                                           "this version.")
                                .arg(ProductName));
        info->Version = *version;
        if (*version < SaveFileVersion::JSONHeader) {
            info->TargetIPAddress = ReadStreamString(Stream);
            info->TargetDNSName = ReadStreamString(Stream);
        }
    } else {
        // The oldest format (a hop count as the first byte, 1 to 35) is not
        // read by the loader either.
        RaiseNotValid();
    }

    if (info->Version > SaveFileVersion::OldestLayout)
        ReadBody(Stream, info->Version, *info);
    return info;
}

int CompareSaveFiles(const TSaveFile &A, const TSaveFile &B)
{
    int result = 0;
    if (A.StartTime < B.StartTime)
        result = -1;
    else if (A.StartTime > B.StartTime)
        result = 1;
    else if (A.SampleCount < B.SampleCount)
        result = -1;
    else if (A.SampleCount > B.SampleCount)
        result = 1;
    if (A.TargetIPAddress != B.TargetIPAddress)
        throw Exception(QStringLiteral("File %1 is a different target than %2").arg(A.FileName, B.FileName));
    return result;
}

namespace {

void QuickSort(TSaveFileList &list, qint64 l, qint64 r)
{
    // The scans stop at the ends of the range: only an inconsistent order
    // (which the probe's finite keys never give) could run past them.
    qint64 i;
    do {
        i = l;
        qint64 j = r;
        const TSaveFile *pivot = list[static_cast<size_t>((l + r) / 2)].get();
        do {
            while (i <= r && CompareSaveFiles(*list[static_cast<size_t>(i)], *pivot) < 0)
                ++i;
            while (j >= l && CompareSaveFiles(*list[static_cast<size_t>(j)], *pivot) > 0)
                --j;
            if (i <= j) {
                if (i != j)
                    std::swap(list[static_cast<size_t>(i)], list[static_cast<size_t>(j)]);
                ++i;
                --j;
            }
        } while (i <= j);
        if (l < j)
            QuickSort(list, l, j);
        l = i;
    } while (i < r);
}

} // namespace

void SortSaveFiles(TSaveFileList &Files)
{
    if (Files.size() > 1)
        QuickSort(Files, 0, static_cast<qint64>(Files.size()) - 1);
}

void ProbeSaveFiles(const QStringList &FileNames, TSaveFileList &Files, TStatusLog *Log,
                    const TFileProgressEvent &Progress)
{
    Files.clear();
    if (Log) {
        Log->Clear();
        Log->Append(QStringLiteral("Loading collected data times / count."));
        Log->Append(QString());
    }
    const int count = static_cast<int>(FileNames.size());
    for (int i = 0; i < count; ++i) {
        if (Log)
            Log->ReplaceLast(QStringLiteral("Loading %1 of %2").arg(i + 1).arg(count));
        if (Progress)
            Progress(i + 1, count, FileNames[i]);
        Files.push_back(ReadSaveFileInfo(FileNames[i]));
    }
    if (Log)
        Log->Append(QStringLiteral("Sorting..."));
    SortSaveFiles(Files);
}
