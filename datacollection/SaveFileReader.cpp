// Reading save files into a data collector.
//
// The file is read front to back in one pass. Nothing is sized by a count
// the file claims: route records, hop entries, sample times and host records
// are taken as their bytes arrive (ReadStreamArray; when the stream knows
// its size, up to what is left of it), so a damaged or hostile file ends in
// ETruncatedSaveFileError at the end of its data instead of a huge
// allocation or a long loop. Routes are kept as plain records until the
// host records are in and then built in one go; host objects are made as
// their records are reached.
//
// What the data set takes is counted as it is read (TLoadMemory): the
// arrays as they grow, and for every route, hop entry, host and comment
// what its objects take. A load that would pass its memory limit ends in
// ELoadMemoryLimitError before it takes the memory.
//
// The header steps here are shared with the probe of the first fields
// (SaveFileInfo.cpp).

#include "DataCollector.h"

#include "FlatIndex.h"
#include "HostInfo.h"
#include "HostList.h"
#include "InlineComments.h"
#include "LoadMemory.h"
#include "Routes.h"
#include "SaveFile.h"
#include "SaveFilePrefetch.h"
#include "Stream.h"
#include "StreamUtils.h"
#include "ZlibStream.h"

#include <QDateTime>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <type_traits>
#include <utility>

std::optional<qint64> ScaleSaveFileVersion(double version)
{
    if (!std::isfinite(version) || std::fabs(version) > SaveFileVersion::LargestPlausible)
        return std::nullopt;
    // nearbyint rounds ties to even in the default rounding mode.
    return static_cast<qint64>(std::nearbyint(version * 10000.0));
}

namespace {

// Ten seconds in days: the base time of old files with a single sample.
constexpr double TenSeconds = 0.000115740740741;

qint64 RoundUpToChunk(qint64 n)
{
    constexpr qint64 chunk = TCustomDataCollector::TimeStoreChunk;
    return (n + chunk - 1) / chunk * chunk;
}

// Bytes left in the stream, or -1 when it cannot tell.
qint64 Remaining(const TStream &stream)
{
    const qint64 size = stream.Size();
    const qint64 position = stream.Position();
    if (size < 0 || position < 0)
        return -1;
    return std::max<qint64>(size - position, 0);
}

// What the objects of one record take besides the arrays read into them
// (which count as they grow): the object, its links with the lists that
// hold it and its share of the lists' arrays, as measured on a 64-bit build
// (bench_ManyRecordsBench), rounded up.
constexpr qint64 RouteRecordCost = 512; // the host list it becomes
constexpr qint64 HopEntryCost = 160;    // an entry of a route: the watch of its host, the held count
constexpr qint64 HostRecordCost = 336;  // an empty host in the host set and its links
constexpr qint64 CommentCost = 160;     // a comment on no host
constexpr qint64 CommentLinkCost = 192; // more for a comment on a host: the watch both ways

// Memory a text read from the file takes.
qint64 TextCost(const QString &text)
{
    return text.isEmpty() ? 0 : 2 * text.size() + 32;
}

QString CorruptFile(const QString &detail)
{
    return QStringLiteral("Corrupt %1 File - %2").arg(ProductName, detail);
}

qint16 CurrentUtcOffsetMinutes()
{
    return static_cast<qint16>(std::nearbyint(QDateTime::currentDateTime().offsetFromUtc() / 60.0));
}

} // namespace

void RaiseNotASaveFile()
{
    throw ENotASaveFileError(QStringLiteral("That is not a valid %1 file").arg(ProductName));
}

qint64 ReadSaveFileVersion(TStream &stream, quint8 marker)
{
    // Files starting with 1 to 35 are of the oldest layout, which is not
    // read; any other byte but the marker is not a save file.
    if (marker != SaveFileMarker)
        RaiseNotASaveFile();
    char signature[SaveFileSignatureLength + 1];
    ReadStreamBuffer(stream, signature, sizeof(signature));
    if (std::memcmp(signature, SaveFileSignature, SaveFileSignatureLength) != 0)
        RaiseNotASaveFile();
    // A version that is not a number (or absurdly large) is no version.
    const std::optional<qint64> version = ScaleSaveFileVersion(ReadStreamFloat64(stream));
    if (!version)
        RaiseNotASaveFile();
    if (*version > SaveFileVersion::Current)
        throw ENewerSaveFileError(QStringLiteral("That file was created with a newer version of %1.  It can't be "
                                                 "read with this version.")
                                      .arg(ProductName));
    return *version;
}

TSaveFileTarget ReadSaveFileTarget(TStream &stream)
{
    TSaveFileTarget target;
    target.IPAddress = ReadStreamString(stream);
    target.DNSName = ReadStreamString(stream);
    return target;
}

namespace {

// Deepest nesting of arrays and objects a header may have. Ours has none;
// the bound keeps what works on a header value (destruction, serialising
// it) from recursing a file-given number of times.
constexpr int MaxHeaderDepth = 32;

using THeaderJson = nlohmann::ordered_json;

// Takes the header's parse events (the JSON library's SAX interface) and
// keeps the values of the keys the program reads, without building the
// object: each in the text a parsed object would give (a string's content,
// the JSON form of any other value; of a key given twice, the last value).
// A value of such a key that is an array or object is built, to be written
// in its JSON form. The nesting is bounded as it is read.
class THeaderTextReader
{
public:
    using number_integer_t = THeaderJson::number_integer_t;
    using number_unsigned_t = THeaderJson::number_unsigned_t;
    using number_float_t = THeaderJson::number_float_t;
    using string_t = THeaderJson::string_t;
    using binary_t = THeaderJson::binary_t;

    explicit THeaderTextReader(TSaveFileHeaderTexts &texts) : FTexts(texts) {}

    // Whether the header was something else than an object.
    bool NotAnObject() const noexcept { return FNotAnObject; }

    bool null() { return Value(nullptr); }
    bool boolean(bool value) { return Value(value); }
    bool number_integer(number_integer_t value) { return Value(value); }
    bool number_unsigned(number_unsigned_t value) { return Value(value); }
    bool number_float(number_float_t value, const string_t &) { return Value(value); }
    bool string(string_t &value) { return Value(std::move(value)); }
    bool binary(binary_t &) { return true; } // JSON text has none
    bool start_object(std::size_t) { return Open(THeaderJson::value_t::object); }
    bool start_array(std::size_t) { return Open(THeaderJson::value_t::array); }
    bool end_object() { return Close(); }
    bool end_array() { return Close(); }

    bool key(string_t &name)
    {
        if (FDepth == 1)
            FSlot = SlotOf(name);
        else if (!FBuilding.empty())
            FKey = std::move(name);
        return true;
    }

    // As the library's own parser does: the error as it was made.
    template <class Error>
    bool parse_error(std::size_t, const std::string &, const Error &error)
    {
        throw error;
    }

private:
    std::optional<QString> *SlotOf(const string_t &name) noexcept
    {
        if (name == "target_ip")
            return &FTexts.TargetIP;
        if (name == "target_name")
            return &FTexts.TargetName;
        if (name == "original_target")
            return &FTexts.OriginalTarget;
        if (name == "time_zone")
            return &FTexts.TimeZone;
        if (name == "time_offset")
            return &FTexts.TimeOffset;
        return nullptr;
    }

    // Where a value goes inside the value being built.
    THeaderJson &Place()
    {
        THeaderJson &parent = *FBuilding.back();
        if (parent.is_array()) {
            parent.push_back(nullptr);
            return parent.back();
        }
        return parent[FKey];
    }

    // A scalar value: made into a JSON value only where it is kept, as most
    // of a header's values are not.
    template <class T>
    bool Value(T &&value)
    {
        if (FDepth == 0) {
            FNotAnObject = true;
        } else if (!FBuilding.empty()) {
            Place() = std::forward<T>(value);
        } else if (FDepth == 1 && FSlot) {
            if constexpr (std::is_same_v<std::decay_t<T>, string_t>)
                *FSlot = QString::fromStdString(value);
            else
                *FSlot = QString::fromStdString(THeaderJson(std::forward<T>(value)).dump());
        }
        return true;
    }

    // An object or an array begins: made into a JSON value only where it
    // is kept.
    bool Open(THeaderJson::value_t kind)
    {
        if (++FDepth > MaxHeaderDepth)
            throw Exception(QStringLiteral("The save-file header nests deeper than %1 levels").arg(MaxHeaderDepth));
        if (FDepth == 1) {
            FNotAnObject = FNotAnObject || kind != THeaderJson::value_t::object;
        } else if (!FBuilding.empty()) {
            THeaderJson &placed = Place();
            placed = THeaderJson(kind);
            FBuilding.push_back(&placed);
        } else if (FDepth == 2 && FSlot) {
            FValue = THeaderJson(kind);
            FBuilding.push_back(&FValue);
        }
        return true;
    }

    bool Close()
    {
        --FDepth;
        if (!FBuilding.empty()) {
            FBuilding.pop_back();
            if (FBuilding.empty()) {
                *FSlot = QString::fromStdString(FValue.dump());
                FValue = nullptr;
            }
        }
        return true;
    }

    TSaveFileHeaderTexts &FTexts;
    int FDepth = 0;
    bool FNotAnObject = false;
    std::optional<QString> *FSlot = nullptr; // of the top-level key just read
    // A value being built, and the path to where the next part goes.
    THeaderJson FValue;
    std::vector<THeaderJson *> FBuilding;
    string_t FKey;
};

} // namespace

TSaveFileHeaderTexts ReadSaveFileHeaderTexts(TStream &stream)
{
    TSaveFileHeaderTexts texts;
    try {
        const std::string text = ReadStreamString(stream).toStdString();
        THeaderTextReader reader(texts);
        THeaderJson::sax_parse(text, &reader);
        if (reader.NotAnObject())
            throw Exception(QStringLiteral("The save-file header is not a JSON object"));
    } catch (const std::exception &) {
        RaiseCorruptLike(std::current_exception(), QStringLiteral("Corrupt save file header"));
    }
    return texts;
}

std::optional<qint16> ReadSaveFileTimeZone(TStream &stream, qint64 version)
{
    if (version < SaveFileVersion::TimeZone)
        return std::nullopt;
    std::optional<qint16> offset;
    if (version < SaveFileVersion::JSONHeader)
        offset = ReadStreamInt16(stream);
    ReadStreamUInt32(stream); // reserved
    return offset;
}

// One load: the reading steps and the parts of the data set read so far.
class TSaveFileReader
{
public:
    TSaveFileReader(TCustomDataCollector &collector, const TLoadOptions &options)
        : FCollector(collector), FOptions(options)
    {
    }

    // Reads the whole file into the collector. Errors pass, except those of
    // a host record in salvage mode.
    void Read(TStream &stream);
    // After an error in salvage mode: completes the time store and the
    // routes with what was read.
    void Salvage();

private:
    struct TRouteRecord
    {
        qint32 Start = 0;
        qint32 End = 0;
        std::vector<qint32> Hops;
    };

    void ReadHeader(TStream &stream);
    void ReadHeaderObject(TStream &stream);
    void ReadRouteRecord(TStream &stream, qint32 index);
    void ReadTimes(TStream &stream);
    // Makes the time store hold `count` samples (the elements read stay),
    // its growth counted against the load's memory unless `counted` is
    // false (a salvage keeps what was read, whatever the limit).
    void FinishTimes(qint64 count, bool counted = true);
    void ReadHosts(TStream &stream);
    void BuildRoutes();
    TCustomHostInfo *HostOfIndex(qint32 index);
    void ReadComments(TStream &stream);

    TCustomDataCollector &FCollector;
    const TLoadOptions FOptions;
    qint64 FVersion = 0;
    qint64 FDeclaredHosts = -1;  // H, once read
    qint64 FDeclaredRoutes = -1; // R, once read
    std::vector<TRouteRecord> FRoutes;
    qint64 FLargestHop = -1;
    bool FReadingTimes = false;
    qint64 FTimesRead = 0; // sample times complete in the store while reading
    bool FRoutesBuilt = false;
    bool FHostFailed = false;
    bool FCommentsDamaged = false; // the comments ended in damage, not at the end of the data
    // Hosts a salvaged route refers to whose records were not reached.
    TFlatIndex<qint32, TCustomHostInfo *, -1> FMissingHosts;
};

void TSaveFileReader::Read(TStream &stream)
{
    ReadHeader(stream);

    // From here on everything may come through the inflating stream.
    TStream *in = &stream;
    std::unique_ptr<TInflateStream> inflater;
    TInflatedBody *inflated = nullptr; // a body inflated ahead (SaveFilePrefetch.h)
    if (FVersion >= SaveFileVersion::Compression && ReadStreamUInt8(stream) != 0) {
        if (auto *prefetched = dynamic_cast<TPrefetchedFileStream *>(&stream)) {
            inflated = &prefetched->Body();
            in = inflated;
        } else {
            inflater = std::make_unique<TInflateStream>(stream);
            in = inflater.get();
        }
    }

    if (FVersion >= SaveFileVersion::JSONHeader)
        ReadHeaderObject(*in);
    if (FVersion < SaveFileVersion::TimeZone)
        FCollector.FTimeZoneOffset = CurrentUtcOffsetMinutes();
    else if (const std::optional<qint16> offset = ReadSaveFileTimeZone(*in, FVersion))
        FCollector.FTimeZoneOffset = *offset;

    const qint32 hostCount = ReadStreamInt32(*in);
    if (hostCount < 0)
        throw ECorruptSaveFileError(CorruptFile(QStringLiteral("negative host count (%1).").arg(hostCount)));
    FDeclaredHosts = hostCount;

    const qint32 routeCount = ReadStreamInt32(*in);
    if (routeCount < 0)
        throw ECorruptSaveFileError(CorruptFile(QStringLiteral("negative route count (%1).").arg(routeCount)));
    if (routeCount == 0 && hostCount > 0)
        throw ECorruptSaveFileError(
            QStringLiteral("This file is corrupt due to a logic error. It has no useful data."));
    FDeclaredRoutes = routeCount;
    for (qint32 i = 0; i < routeCount; ++i)
        ReadRouteRecord(*in, i);

    ReadTimes(*in);
    ReadHosts(*in);
    BuildRoutes();

    // After a dropped host error the stream is somewhere inside a host
    // record: what follows cannot be found, so no comment is read from it.
    if (FVersion >= SaveFileVersion::Comments && !FHostFailed)
        ReadComments(*in);
    // The body is whole only when its zlib stream ends with its checksum.
    // Where damage ended the comments early the stream's failure is the
    // reason CommentsError gives already: the load keeps what came before.
    // A body cut short still fails as truncated.
    // The same holds for a body inflated ahead of the load.
    if (!FHostFailed && !FCommentsDamaged) {
        if (inflater)
            inflater->VerifyEnd();
        if (inflated)
            inflated->VerifyEnd();
    }
}

void TSaveFileReader::ReadHeader(TStream &stream)
{
    const qint64 version = ReadSaveFileVersion(stream, ReadStreamUInt8(stream));
    if (version <= SaveFileVersion::OldestLayout)
        RaiseNotASaveFile();
    FVersion = version;
    FCollector.LLoadedVersion = FVersion;

    if (FVersion < SaveFileVersion::JSONHeader) {
        TSaveFileTarget target = ReadSaveFileTarget(stream);
        FCollector.FTargetIPAddress = std::move(target.IPAddress);
        FCollector.FTargetDNSName = std::move(target.DNSName);
    }
    FCollector.FAddressInitialized = true;
}

void TSaveFileReader::ReadHeaderObject(TStream &stream)
{
    const TSaveFileHeaderTexts header = ReadSaveFileHeaderTexts(stream);
    if (header.TargetIP)
        FCollector.FTargetIPAddress = *header.TargetIP;
    if (header.TargetName)
        FCollector.FTargetDNSName = *header.TargetName;
    if (header.OriginalTarget)
        FCollector.FSpecifiedTargetName = *header.OriginalTarget;
    if (header.TimeZone)
        FCollector.FTimezoneName = *header.TimeZone;
    if (const auto &value = header.TimeOffset) {
        bool ok = false;
        const int minutes = value->toInt(&ok, 10);
        if (ok)
            FCollector.FTimeZoneOffset = static_cast<qint16>(static_cast<quint16>(minutes & 0xFFFF));
    }
}

void TSaveFileReader::ReadRouteRecord(TStream &stream, qint32 index)
{
    TLoadMemory::Charge(RouteRecordCost);
    TRouteRecord &route = FRoutes.emplace_back();
    const qint64 hopCount =
        FVersion < SaveFileVersion::WideHopCount ? qint64(ReadStreamUInt8(stream)) : qint64(ReadStreamInt32(stream));
    if (hopCount < 0)
        throw ECorruptSaveFileError(
            CorruptFile(QStringLiteral("route %1 has a negative hop count (%2).").arg(index + 1).arg(hopCount)));
    route.Start = ReadStreamInt32(stream);
    route.End = ReadStreamInt32(stream);

    qint64 got = 0;
    try {
        got = ReadStreamArray(stream, route.Hops, 0, hopCount * 4);
        // What the entries take once the route is built.
        TLoadMemory::Charge(static_cast<qint64>(route.Hops.size()) * HopEntryCost);
    } catch (const ELoadMemoryLimitError &) {
        // A salvage builds the routes read: not this one's entries, which
        // would pass the limit.
        route.Hops.clear();
        route.Hops.shrink_to_fit();
        throw;
    } catch (...) {
        // Damage within the entries: a salvage builds those that arrived,
        // so they count like the entries of a whole route.
        try {
            TLoadMemory::Charge(static_cast<qint64>(route.Hops.size()) * HopEntryCost);
        } catch (const ELoadMemoryLimitError &) {
            route.Hops.clear();
            route.Hops.shrink_to_fit();
            throw;
        }
        throw;
    }
    if (got < hopCount * 4) {
        // The entry that ran short, as the exact read of one int32 says it.
        throw ETruncatedSaveFileError(QStringLiteral("Error reading. Expected %1 bytes, got: %2").arg(4).arg(got % 4));
    }
    for (const qint32 hop : route.Hops)
        FLargestHop = std::max<qint64>(FLargestHop, hop);
}

void TSaveFileReader::ReadTimes(TStream &stream)
{
    const qint32 count = ReadStreamInt32(stream);
    if (count < 0)
        throw ECorruptSaveFileError(CorruptFile(QStringLiteral("negative sample count (%1).").arg(count)));
    if (count > TCustomDataCollector::MaxTimeStoreSamples)
        throw ECorruptSaveFileError(CorruptFile(QStringLiteral("too many samples (%1).").arg(count)));

    std::vector<double> &store = FCollector.LTimeData;
    FReadingTimes = true;
    FTimesRead = 0;
    const bool baseTimeStored = FVersion >= SaveFileVersion::BaseTime;
    const qint64 expected = (qint64(count) + (baseTimeStored ? 1 : 0)) * 8;
    const qint64 remaining = Remaining(stream);
    if (remaining >= expected) {
        const size_t length = static_cast<size_t>(RoundUpToChunk(qint64(count) + 1));
        if (length > store.capacity()) {
            TLoadMemory::Charge(static_cast<qint64>(length - store.capacity()) * qint64(sizeof(double)));
            store.reserve(length);
        }
    }
    if (baseTimeStored) {
        const qint64 received = ReadStreamArray(stream, store, 0, expected);
        FTimesRead = std::max<qint64>(received / 8 - 1, 0);
        CheckStreamCount(received, expected, QStringLiteral("Corrupt Save File, not enough time values stored."));
    } else {
        store.resize(1);
        const qint64 received = ReadStreamArray(stream, store, 1, expected);
        FTimesRead = received / 8;
        if (received < expected)
            throw ETruncatedSaveFileError(
                QStringLiteral("Error reading. Expected %1 bytes, got: %2").arg(expected).arg(received));
    }
    FinishTimes(count);

    if (!baseTimeStored) {
        // Older files have no base time: one interval before sample 0 as
        // far as the first two samples tell, else ten seconds. Without
        // samples there is no sample 0 (GetTimeData says so).
        const double first = FCollector.GetTimeData(0);
        FCollector.SetSampleTime(-1, count <= 1 ? first - TenSeconds : first + (first - FCollector.GetTimeData(1)));
    }
}

void TSaveFileReader::FinishTimes(qint64 count, bool counted)
{
    std::vector<double> &store = FCollector.LTimeData;
    const size_t length = static_cast<size_t>(RoundUpToChunk(count + 1));
    if (counted)
        GrowLoadedArray(store, length); // new elements 0.0
    else
        store.resize(length, 0.0);
    FReadingTimes = false;
    FCollector.FSampleCount = static_cast<qint32>(count);
    FCollector.FOnChangeSampleCount.Notify(&FCollector);
}

void TSaveFileReader::ReadHosts(TStream &stream)
{
    THostList *allHosts = FCollector.Routes()->AllHosts();
    // The host set is as long as the host count says, or longer when a hop
    // refers to a later index. Each host is made when its record is reached.
    const qint64 total = std::max(FDeclaredHosts, FLargestHop + 1);
    for (qint64 i = 0; i < total; ++i) {
        try {
            TLoadMemory::Charge(HostRecordCost);
            std::unique_ptr<TCustomHostInfo> created = FCollector.CreateHostInfo();
            TCustomHostInfo *host = created.get();
            allHosts->Add(host);
            created.release(); // AllHosts owns it now
            try {
                host->LoadFromStream(stream, FVersion);
                TLoadMemory::Charge(TextCost(host->IPAddress()) + TextCost(host->HostName())
                                    + TextCost(host->UniqueID()));
            } catch (const ECorruptSaveFileError &error) {
                RaiseCorruptLike(std::current_exception(),
                                 QStringLiteral("Error loading host %1\r%2").arg(i + 1).arg(error.Message()));
            }
        } catch (const std::exception &error) {
            if (!FOptions.Salvage)
                throw;
            FCollector.LSalvagedError = ExceptionMessage(error);
            FHostFailed = true;
            return;
        }
    }
}

TCustomHostInfo *TSaveFileReader::HostOfIndex(qint32 index)
{
    THostList *allHosts = FCollector.Routes()->AllHosts();
    if (index < allHosts->Count())
        return allHosts->Entry(index);
    // Only after a salvaged error: the host's record was not reached. It
    // joins the host set empty, once however often it is referred to.
    TCustomHostInfo *&missing = FMissingHosts.Get(index);
    if (!missing) {
        std::unique_ptr<TCustomHostInfo> created = FCollector.CreateHostInfo();
        allHosts->Add(created.get());
        missing = created.release();
    }
    return missing;
}

void TSaveFileReader::BuildRoutes()
{
    if (FRoutesBuilt || FDeclaredRoutes < 0)
        return;
    FRoutesBuilt = true;
    TRoutes *routes = FCollector.Routes();
    const QString &destination = FCollector.FTargetIPAddress;
    if (FDeclaredRoutes == 0) {
        THostList *first = routes->First();
        first->SetDestinationAddress(destination);
        first->Assign(*routes->AllHosts());
        return;
    }
    for (size_t i = 0; i < FRoutes.size(); ++i) {
        const TRouteRecord &record = FRoutes[i];
        THostList *route;
        if (static_cast<qint64>(i) < routes->Count()) {
            route = routes->Get(static_cast<qint32>(i));
            route->SetDestinationAddress(destination);
        } else {
            route = routes->AddRoute(destination, false);
        }
        route->SetStartingSample(record.Start);
        route->SetEndingSample(record.End);
        for (const qint32 hop : record.Hops)
            route->Add(hop < 0 ? nullptr : HostOfIndex(hop));
    }
    FRoutes.clear();
    FRoutes.shrink_to_fit();
}

void TSaveFileReader::ReadComments(TStream &stream)
{
    // A damaged comment section ends the comments quietly; those read stay.
    try {
        const qint32 count = ReadStreamInt32(stream);
        const THostList *allHosts = FCollector.Routes()->AllHosts();
        for (qint32 i = 0; i < count; ++i) {
            const QString text = ReadStreamString(stream);
            const qint32 sample = ReadStreamInt32(stream);
            const qint32 hostIndex = ReadStreamInt32(stream);
            TCustomHostInfo *host =
                hostIndex >= 0 && hostIndex < allHosts->Count() ? allHosts->Entry(hostIndex) : nullptr;
            TLoadMemory::Charge(CommentCost + TextCost(text) + (host ? CommentLinkCost : 0));
            FCollector.InlineComments()->Add(text, sample, host);
        }
    } catch (const ELoadMemoryLimitError &) {
        // Not damage: the whole load is refused.
        throw;
    } catch (const Exception &error) {
        FCollector.LCommentsError = error.Message();
        FCommentsDamaged = SaveFileErrorKind(std::current_exception()) != TSaveFileErrorKind::Truncated;
    }
}

void TSaveFileReader::Salvage()
{
    if (FReadingTimes) {
        FinishTimes(FTimesRead, false);
        if (FVersion < SaveFileVersion::BaseTime && FTimesRead > 0) {
            const double first = FCollector.GetTimeData(0);
            FCollector.SetSampleTime(-1, FTimesRead == 1 ? first - TenSeconds
                                                         : first + (first - FCollector.GetTimeData(1)));
        }
    }
    BuildRoutes();
}

void TCustomDataCollector::LoadFromStream(TStream &Stream, const TLoadOptions &Options)
{
    LSalvagedError.clear();
    LCommentsError.clear();
    LLoadedVersion = 0;
    LRouteChanging = TRouteChangingSet(rcChanging) | rcNewRoute;
    FOnRouteChanging.Notify(this, true);
    Reset();
    // A multi-target reset keeps the ping list's hosts and routes, but a load
    // replaces the whole data set: host indexes of the file name its records.
    if (FRoutes->Count() > 1 || FRoutes->First()->Count() > 0 || FRoutes->AllHosts()->Count() > 0)
        FRoutes->Clear();

    {
        TLoadMemory memory(Options.MemoryLimit > 0 ? Options.MemoryLimit : LoadMemoryLimit());
        TSaveFileReader reader(*this, Options);
        try {
            reader.Read(Stream);
        } catch (const std::exception &error) {
            if (!Options.Salvage) {
                LLoadedVersion = 0;
                Reset();
                ClearHosts();
                throw;
            }
            LSalvagedError = ExceptionMessage(error);
            reader.Salvage();
        } catch (...) {
            LLoadedVersion = 0;
            Reset();
            ClearHosts();
            throw;
        }
    }

    FSpecifiedTargetName = TargetAddress();
    AnnounceLoadedDataSet();
}

void TCustomDataCollector::AnnounceLoadedDataSet()
{
    SetSampleCount(FSampleCount);
    LLastSampleLoggedToFile = FSampleCount;

    THostList *collecting = CollectingHostList(FSampleCount);
    for (qint32 i = 0; i < collecting->Count(); ++i) {
        TCustomHostInfo *host = collecting->Get(i);
        if (host->IPAddress() > QLatin1String("-"))
            FOnNewHost.Notify(this, host);
    }
    if (!collecting->ReachedDestination()) {
        TCustomHostInfo *target = FRoutes->AllHosts()->HostByIPAddress(FTargetIPAddress);
        if (target && target->IPAddress() > QLatin1String("-"))
            FOnNewHost.Notify(this, target);
    }

    FOnDestinationResolved.Notify(this, nullptr);
    LRouteChanging = TRouteChangingSet(rcChanging) | rcNewRoute;
    CheckRouteChangeComplete();
    FOnSampleSetLoaded.Notify(this);
}

void TCustomDataCollector::LoadFromFile(const QString &FileName, const TLoadOptions &Options)
{
    try {
        TFileStream stream(FileName, TFileStream::fmOpenRead);
        LoadFromStream(stream, Options);
        stream.Close();
    } catch (Exception &error) {
        error.SetMessage(QStringLiteral("Error Loading file: \"%1\".\r\n\r\n%2").arg(FileName, error.Message()));
        throw;
    }
}
