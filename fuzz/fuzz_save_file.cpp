// The save-file reader (TCustomDataCollector::LoadFromStream) over arbitrary
// bytes, normally and in salvage mode; what loads is saved again with our
// writer and must read back. A file that loads normally loads the same in
// salvage mode: both data sets save to the same bytes (host IDs made up by
// the load aside), so one reload checks both. The comparison saves without
// compression, so that at most one save per input pays for the deflater.
//
// Seeds are files our writer makes of every version, compressed and stored,
// plus edge and damaged variants of them.

#include "FuzzSupport.h"

#include "SampleDataSets.h"

#include "DataCollector.h"
#include "FlatIndex.h"
#include "HostInfo.h"
#include "HostList.h"
#include "InlineComments.h"
#include "LoadMemory.h"
#include "Routes.h"
#include "SaveFile.h"
#include "Stream.h"
#include "StreamUtils.h"

#include <QByteArray>

#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace {

std::string Saved(TCustomDataCollector &collector, qint64 version, bool compress, qint32 first = 0, qint32 last = -1)
{
    TMemoryStream stream;
    collector.SaveToStream(stream, first, last, version, compress);
    return stream.Data().toStdString();
}

std::string SampleFile(quint32 seed, qint64 version, bool compress, qint32 samples = 40, qint32 hops = 4)
{
    SampleDataSets::TOptions options;
    options.Seed = seed;
    options.Samples = samples;
    options.Hops = hops;
    options.NonAscii = version >= SaveFileVersion::UniqueID;
    TDataCollector collector;
    SampleDataSets::Build(collector, options);
    return Saved(collector, version, compress);
}

bool IsEmpty(TCustomDataCollector &collector)
{
    return collector.SampleCount() == 0 && collector.Routes()->Count() == 1 && collector.Routes()->First()->Count() == 0
           && collector.Routes()->AllHosts()->Count() == 0 && collector.InlineComments()->Count() == 0;
}

// What every loaded data set holds to.
void CheckLoaded(TCustomDataCollector &collector)
{
    const THostList *allHosts = collector.Routes()->AllHosts();
    // Membership by an index: a walk of the host set per entry would make
    // the check quadratic in the hosts of a large input.
    TFlatIndex<const TCustomHostInfo *, bool, nullptr> known(static_cast<size_t>(allHosts->Count()));
    for (qint32 i = 0; i < allHosts->Count(); ++i) {
        const TCustomHostInfo *host = allHosts->Entry(i);
        TV_FUZZ_CHECK(host && !host->IsPlaceholder());
        TV_FUZZ_CHECK(host->StoredSampleCount() >= 0 && host->StartSampleOffset() >= 0);
        TV_FUZZ_CHECK(static_cast<qint64>(host->StoredSamples().size()) == host->StoredSampleCount());
        known.Get(host) = true;
    }
    const auto isKnown = [&known](const TCustomHostInfo *host) { return known.Find(host) != nullptr; };
    TV_FUZZ_CHECK(collector.Routes()->Count() >= 1);
    for (qint32 r = 0; r < collector.Routes()->Count(); ++r) {
        const THostList *route = collector.Routes()->Get(r);
        for (qint32 i = 0; i < route->Count(); ++i)
            TV_FUZZ_CHECK(!route->Entry(i) || isKnown(route->Entry(i)));
    }
    for (const auto &comment : collector.InlineComments()->List()) {
        TV_FUZZ_CHECK(!comment->Host() || isKnown(comment->Host()));
        TV_FUZZ_CHECK(comment->Sample() <= collector.SampleCount());
    }
    TV_FUZZ_CHECK(collector.TimeStoreLength() >= qint64(collector.SampleCount()) + 1);
    TV_FUZZ_CHECK(collector.TimeStoreLength() % TCustomDataCollector::TimeStoreChunk == 0);
    TV_FUZZ_CHECK(collector.RouteChanging() == TRouteChangingSet());
}

// The loaded data set saved again in the current version; nothing when its
// texts together no longer fit the header of that version. The time of the
// save is fixed, so that equal data sets save to equal bytes.
std::optional<QByteArray> Resaved(TCustomDataCollector &collector, bool compress)
{
    collector.SetOnSaveJSONHeader(
        TSaveJSONHeaderEvent([](TObject *, nlohmann::ordered_json &header) { header["time_of_save"] = 0.0; }));
    TMemoryStream stream;
    try {
        collector.SaveToStream(stream, 0, -1, -1, compress);
    } catch (const EFileFormatNotSupported &) {
        TV_FUZZ_CHECK(stream.Size() == 0);
        return std::nullopt;
    }
    return stream.Data();
}

// A digest of the bytes (std::hash over a string view: the C++ library's
// own hash, uninstrumented).
quint64 Digest(const void *data, size_t size)
{
    return std::hash<std::string_view>{}(std::string_view(static_cast<const char *>(data), size));
}

// Reads a save of the loaded data set back: the samples and their times
// survive, and no host holds samples past the data set.
//
// What a reload checks depends only on the saved bytes and on the data set's
// sample count and times, and most inputs are damaged files that salvage to
// the same few data sets (an empty one above all). A reload of a triple that
// was read back already is skipped: the digests of the triples checked so far
// are kept in a fixed table (no allocation, so that libFuzzer's leak check
// still sees every input free what it took). A collision of 64-bit digests
// would skip one check.
void CheckReload(TCustomDataCollector &collector, const std::optional<QByteArray> &saved)
{
    if (!saved)
        return;
    const auto times = collector.TimeStore();
    const quint64 digest = Digest(saved->constData(), static_cast<size_t>(saved->size()))
                           ^ (Digest(times.data(), times.size_bytes()) * 0x9E3779B97F4A7C15ULL)
                           ^ static_cast<quint64>(collector.SampleCount());
    static std::array<quint64, 1 << 16> checked{};
    quint64 &slot = checked[digest & (checked.size() - 1)];
    if (slot == digest)
        return;
    TDataCollector reloaded;
    TMemoryStream stream(*saved);
    // The count of a load is an estimate that depends on how the arrays grew
    // (a compressed body grows them in steps): a set that loaded just under
    // the limit may count a little more read back from our own save.
    const qint64 limit = LoadMemoryLimit();
    SetLoadMemoryLimit(2 * limit);
    try {
        reloaded.LoadFromStream(stream); // our own file: any error escapes as a finding
    } catch (...) {
        SetLoadMemoryLimit(0);
        throw;
    }
    SetLoadMemoryLimit(0);
    CheckLoaded(reloaded);
    TV_FUZZ_CHECK(reloaded.SampleCount() == collector.SampleCount());
    const auto before = collector.TimeStore();
    const auto after = reloaded.TimeStore();
    TV_FUZZ_CHECK(before.size() == after.size());
    TV_FUZZ_CHECK(before.empty() || std::memcmp(before.data(), after.data(), before.size_bytes()) == 0);
    const THostList *allHosts = reloaded.Routes()->AllHosts();
    for (qint32 i = 0; i < allHosts->Count(); ++i)
        TV_FUZZ_CHECK(allHosts->Entry(i)->SampleCount() <= reloaded.SampleCount());
    slot = digest;
}

} // namespace

TV_FUZZ_SEEDS(seeds)
{
    for (const TSaveFileVersionName &name : SaveFileVersionNames()) {
        const std::string version = std::string("v") + name.Text;
        seeds.Add("save_file_valid_" + version, SampleFile(1, name.Version, true));
        if (name.Version >= SaveFileVersion::Compression)
            seeds.Add("save_file_valid_" + version + "_stored", SampleFile(2, name.Version, false));
    }

    // Larger inputs (the fuzzer is given up to 64 KiB): many samples, and
    // many hosts with few samples each.
    seeds.Add("save_file_valid_many_samples", SampleFile(6, SaveFileVersion::Current, false, 1000, 8));
    seeds.Add("save_file_valid_many_samples_compressed", SampleFile(7, SaveFileVersion::Current, true, 1500, 8));
    seeds.Add("save_file_valid_many_hosts", SampleFile(8, SaveFileVersion::Current, false, 4, 150));

    TDataCollector empty;
    seeds.Add("save_file_edge_empty", Saved(empty, -1, false));
    TDataCollector sample;
    SampleDataSets::TOptions options;
    options.Samples = 30;
    SampleDataSets::Build(sample, options);
    seeds.Add("save_file_edge_range", Saved(sample, -1, false, 10, 19));
    seeds.Add("save_file_edge_single_sample", Saved(sample, -1, true, 0, 0));

    const std::string stored = SampleFile(3, SaveFileVersion::Current, false);
    seeds.Add("save_file_malform_truncated", stored.substr(0, stored.size() * 2 / 3));
    const std::string compressed = SampleFile(4, SaveFileVersion::Current, true);
    seeds.Add("save_file_malform_truncated_compressed", compressed.substr(0, compressed.size() / 2));
    std::string newer = stored;
    const double v42 = 4.2;
    std::memcpy(newer.data() + 26, &v42, sizeof v42);
    seeds.Add("save_file_malform_newer", newer);
    std::string header = stored;
    header[39] = '['; // first byte of the header object
    seeds.Add("save_file_malform_header", header);
    std::string counts = SampleFile(5, SaveFileVersion::BaseTime, false);
    // The host count right after the uncompressed flag of a 2.31 file
    // (marker 1 + signature 25 + version 8 + two strings + flag 1).
    quint32 ipLength = 0;
    std::memcpy(&ipLength, counts.data() + 34, 4);
    quint32 nameLength = 0;
    std::memcpy(&nameLength, counts.data() + 38 + ipLength, 4);
    const size_t hostCount = 34 + 8 + ipLength + nameLength + 1;
    const qint32 billions = 2000000000;
    std::memcpy(counts.data() + hostCount, &billions, 4);
    seeds.Add("save_file_malform_host_count", counts);
}

TV_FUZZ_TARGET(data, size)
{
    const QByteArray bytes =
        QByteArray::fromRawData(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const bool compress = size % 2 == 0;
    // The normal load, once it succeeded, and its save.
    std::unique_ptr<TDataCollector> normal;
    std::optional<QByteArray> normalSaved;
    std::unique_ptr<TDataCollector> loading;
    for (const bool salvage : {false, true}) {
        // After a failed load the collector is empty again (checked below)
        // and takes the salvage load: a failed load must leave it fit for
        // the next one.
        if (!loading)
            loading = std::make_unique<TDataCollector>();
        TDataCollector &collector = *loading;
        TMemoryStream stream(bytes);
        bool loaded = true;
        try {
            collector.LoadFromStream(stream, TLoadOptions{salvage});
        } catch (const Exception &) {
            // Every reader error is an Exception (corrupt file, not valid,
            // newer version, time of a missing sample).
            loaded = false;
        }
        if (!loaded) {
            TV_FUZZ_CHECK(!salvage);
            TV_FUZZ_CHECK(IsEmpty(collector));
            continue;
        }
        CheckLoaded(collector);
        if (normal) {
            // Salvage mode changes nothing where no error was met. Hosts of
            // files older than host IDs get new ones on every load.
            TV_FUZZ_CHECK(collector.SalvagedError().isEmpty());
            const THostList *hosts = collector.Routes()->AllHosts();
            const THostList *normalHosts = normal->Routes()->AllHosts();
            TV_FUZZ_CHECK(hosts->Count() == normalHosts->Count());
            for (qint32 i = 0; i < hosts->Count(); ++i)
                hosts->Entry(i)->SetUniqueID(normalHosts->Entry(i)->UniqueID());
            TV_FUZZ_CHECK(Resaved(collector, false) == (compress ? Resaved(*normal, false) : normalSaved));
            continue;
        }
        const std::optional<QByteArray> saved = Resaved(collector, compress);
        CheckReload(collector, saved);
        if (!salvage) {
            normal = std::move(loading);
            normalSaved = saved;
        }
    }
}
