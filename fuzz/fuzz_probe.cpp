// The save-file probe (ReadSaveFileInfo) over arbitrary bytes. It must end
// quickly whatever the counts claim, raise only its own kinds of error, and
// agree with the full reader on every file both accept and on the files
// that are no save file or too new.
//
// Seeds are demo files our writer makes in every version, compressed and
// stored, plus edge and damaged variants.

#include "FuzzSupport.h"

#include "DataCollector.h"
#include "DemoBatch.h"
#include "SaveFile.h"
#include "SaveFileProbe.h"
#include "Stream.h"
#include "StreamUtils.h"

#include <QByteArray>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>

namespace {

std::string DemoFile(qint64 version, bool compress, int file = 1)
{
    TDemoBatchOptions options;
    options.Seed = 11;
    options.SamplesPerFile = 40;
    options.Hops = 4;
    options.Version = version;
    options.Compress = compress;
    TDataCollector collector;
    BuildDemoFile(collector, options, file);
    TMemoryStream stream;
    collector.SaveToStream(stream, 0, -1, version, compress);
    return stream.Data().toStdString();
}

// Overwrites 4 bytes at `offset` with a little-endian int32.
std::string Patched(std::string bytes, size_t offset, qint32 value)
{
    if (offset + 4 <= bytes.size())
        std::memcpy(bytes.data() + offset, &value, 4);
    return bytes;
}

// Offset of the route count in a stored version 4.1 file: marker,
// signature, version, flag, the header object string, reserved, host count.
size_t RouteCountOffset(const std::string &bytes)
{
    quint32 length = 0;
    std::memcpy(&length, bytes.data() + 35, 4);
    return 35 + 4 + length + 4 + 4;
}

bool IsWrittenVersion(qint64 version)
{
    for (const TSaveFileVersionName &name : SaveFileVersionNames())
        if (name.Version == version)
            return true;
    return false;
}

} // namespace

TV_FUZZ_SEEDS(seeds)
{
    for (const TSaveFileVersionName &name : SaveFileVersionNames()) {
        const std::string version = std::string("v") + name.Text;
        seeds.Add("probe_valid_" + version, DemoFile(name.Version, true));
        if (name.Version >= SaveFileVersion::Compression)
            seeds.Add("probe_valid_" + version + "_stored", DemoFile(name.Version, false));
    }
    TDataCollector empty;
    TMemoryStream emptyFile;
    empty.SaveToStream(emptyFile, 0, -1, -1, false);
    seeds.Add("probe_edge_no_samples", emptyFile.Data().toStdString());

    const std::string stored = DemoFile(SaveFileVersion::Current, false);
    const size_t routes = RouteCountOffset(stored);
    seeds.Add("probe_malform_negative_routes", Patched(stored, routes, -7));
    seeds.Add("probe_malform_huge_routes", Patched(stored, routes, 0x7fffffff));
    seeds.Add("probe_malform_negative_hops", Patched(stored, routes + 4, -1));
    seeds.Add("probe_malform_huge_hops", Patched(stored, routes + 4, 0x40000000));
    seeds.Add("probe_malform_truncated", stored.substr(0, routes + 10));
    std::string nan = stored;
    const double notANumber = std::nan("");
    std::memcpy(nan.data() + 26, &notANumber, 8);
    seeds.Add("probe_malform_version_nan", nan);
    const std::string compressed = DemoFile(SaveFileVersion::Current, true);
    seeds.Add("probe_malform_truncated_compressed", compressed.substr(0, compressed.size() / 3));
    seeds.Add("probe_malform_no_checksum", compressed.substr(0, compressed.size() - 4));
    seeds.Add("probe_malform_not_a_save_file", "PK\x03\x04" + compressed.substr(4));
}

TV_FUZZ_TARGET(data, size)
{
    const QByteArray bytes =
        QByteArray::fromRawData(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    std::unique_ptr<TSaveFile> info;
    TMemoryStream stream(bytes);
    try {
        info = ReadSaveFileInfo(stream, QStringLiteral("fuzz.tv2"));
    } catch (const Exception &e) {
        // The probe's own kinds of error, nothing else.
        const TSaveFileErrorKind kind = SaveFileErrorKind(e);
        TV_FUZZ_CHECK(kind != TSaveFileErrorKind::Other);
        // The header steps are the reader's: a file that is no save file, or
        // too new, is that for the full load too (an empty one excepted,
        // which the load's exact read of the marker finds short).
        if ((kind == TSaveFileErrorKind::NotASaveFile || kind == TSaveFileErrorKind::Newer) && size > 0) {
            TDataCollector collector;
            TMemoryStream again(bytes);
            TSaveFileErrorKind loadKind = TSaveFileErrorKind::Other;
            try {
                collector.LoadFromStream(again);
            } catch (const Exception &loadError) {
                loadKind = SaveFileErrorKind(loadError);
            }
            TV_FUZZ_CHECK(loadKind == kind);
        }
        return;
    }

    TV_FUZZ_CHECK(info->SampleCount >= 0);
    TV_FUZZ_CHECK(std::isfinite(info->StartTime));
    TV_FUZZ_CHECK(info->SampleCount > 0 || info->StartTime == 0);
    TV_FUZZ_CHECK(info->Version <= SaveFileVersion::Current);
    TV_FUZZ_CHECK(info->EndTime == 0);

    // Where the full reader accepts the same bytes, both see the same file.
    if (!IsWrittenVersion(info->Version))
        return;
    TDataCollector collector;
    TMemoryStream again(bytes);
    try {
        collector.LoadFromStream(again);
    } catch (const Exception &) {
        return;
    }
    TV_FUZZ_CHECK(collector.SampleCount() == info->SampleCount);
    if (info->SampleCount > 0)
        TV_FUZZ_CHECK(collector.GetTimeData(0) == info->StartTime);
    if (info->Version >= SaveFileVersion::JSONHeader) {
        TV_FUZZ_CHECK(collector.TargetIPAddress() == info->TargetIPAddress || (info->TargetIPAddress.isEmpty()));
    } else {
        TV_FUZZ_CHECK(collector.TargetIPAddress() == info->TargetIPAddress);
        TV_FUZZ_CHECK(collector.TargetDNSName() == info->TargetDNSName);
    }
}
