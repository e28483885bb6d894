// Writing a data collector, or a range of its samples, as a save file.
//
// Everything that can refuse a save (version, range, texts an older version
// cannot hold, texts too long for a string field, routes too long for a
// byte hop count) is checked before the first byte is written. A file on
// disk is replaced only by a complete new one (TFileReplacer: a temporary
// file in the same folder, synced and renamed over the old name; a link is
// kept, a device or FIFO written into).

#include "DataCollector.h"

#include "DayCount.h"
#include "FileReplace.h"
#include "FlatIndex.h"
#include "HostInfo.h"
#include "HostList.h"
#include "Routes.h"
#include "SaveFile.h"
#include "Stream.h"
#include "StreamUtils.h"
#include "WinsockUtils.h"
#include "ZlibStream.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

const std::vector<TSaveFileVersionName> &SaveFileVersionNames()
{
    static const std::vector<TSaveFileVersionName> names = {
        {SaveFileVersion::V2_0, "2.0"},       {SaveFileVersion::StartOffset, "2.1"},
        {SaveFileVersion::Comments, "2.2"},   {SaveFileVersion::Compression, "2.3"},
        {SaveFileVersion::BaseTime, "2.31"},  {SaveFileVersion::WideHopCount, "2.32"},
        {SaveFileVersion::UniqueID, "4.0"},   {SaveFileVersion::TimeZone, "4.01"},
        {SaveFileVersion::JSONHeader, "4.1"},
    };
    return names;
}

std::optional<qint64> ParseSaveFileVersion(const QString &text)
{
    const QString trimmed = text.trimmed();
    for (const TSaveFileVersionName &name : SaveFileVersionNames()) {
        if (trimmed == QLatin1String(name.Text))
            return name.Version;
    }
    return std::nullopt;
}

QString SaveFileVersionText(qint64 version)
{
    for (const TSaveFileVersionName &name : SaveFileVersionNames()) {
        if (version == name.Version)
            return QString::fromLatin1(name.Text);
    }
    const qint64 magnitude = version < 0 ? -version : version;
    QString fraction = QStringLiteral("%1").arg(magnitude % 10000, 4, 10, QLatin1Char('0'));
    while (fraction.endsWith(QLatin1Char('0')))
        fraction.chop(1);
    QString text = QString::number(magnitude / 10000);
    if (!fraction.isEmpty())
        text += QLatin1Char('.') + fraction;
    return version < 0 ? QLatin1Char('-') + text : text;
}

bool HasExtendedCharacters(const QString &text)
{
    // Any code unit above 0x7F takes more UTF-8 bytes than UTF-16 units.
    return std::any_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() > 0x7F; });
}

namespace {

struct TSavedRoute
{
    THostList *Route = nullptr;
    qint32 Start = 0; // relative to the range
    qint32 End = 0;   // relative to the range; 0 for an open route
};

// What a save writes: the routes with their relative bounds, and the hosts.
struct TSavePlan
{
    std::vector<TSavedRoute> Routes;
    TSavedHostList Hosts;
};

// Record index of each host of a TSavedHostList (the first, should one be
// listed twice): no walk over the hosts per host, route entry or comment.
using THostIndexes = TFlatIndex<const TCustomHostInfo *, qint32, nullptr>;

THostIndexes IndexHosts(const TSavedHostList &hosts)
{
    THostIndexes indexes(hosts.size());
    for (size_t i = 0; i < hosts.size(); ++i) {
        bool added = false;
        qint32 &index = indexes.Get(hosts[i], &added);
        if (added)
            index = static_cast<qint32>(i);
    }
    return indexes;
}

void AddSavedHost(TSavedHostList &hosts, THostIndexes &indexes, TCustomHostInfo *host)
{
    if (!host)
        return;
    bool added = false;
    qint32 &index = indexes.Get(host, &added);
    if (added) {
        index = static_cast<qint32>(hosts.size());
        hosts.push_back(host);
    }
}

// The record index of `host`; the host count when it is not saved.
qint32 SavedIndex(const THostIndexes &indexes, const TSavedHostList &hosts, const TCustomHostInfo *host)
{
    const qint32 *found = indexes.Find(host);
    return found ? *found : static_cast<qint32>(hosts.size());
}

qint64 NormalizeVersion(qint64 version)
{
    if (version == -1)
        version = SaveFileVersion::Current;
    if (version <= SaveFileVersion::OldestLayout || version > SaveFileVersion::Current)
        throw EFileFormatNotSupported(QStringLiteral("Save-file version %1 can't be written; choose a version "
                                                     "from 2.0 to 4.1. Save was aborted.")
                                          .arg(SaveFileVersionText(version)));
    return version;
}

// The last sample of a range: EndingSample, or the last sample of the data
// set when it is negative or past the end.
qint32 RangeEnd(qint32 EndingSample, qint32 SampleCount)
{
    if (EndingSample < 0 || EndingSample > SampleCount - 1)
        return SampleCount - 1;
    return EndingSample;
}

void CheckRange(qint32 StartingSample, qint32 EndingSample, qint32 SampleCount)
{
    if (StartingSample < 0 || qint64(StartingSample) > qint64(EndingSample) + 1)
        throw Exception(QStringLiteral("Can't save samples %1 to %2: the first sample must lie from 0 to one "
                                       "past the last sample saved (the data set has %3 samples).")
                            .arg(StartingSample)
                            .arg(EndingSample)
                            .arg(SampleCount));
}

// Chooses the routes of samples StartingSample..EndingSample (a checked
// range) and the hosts they need.
//
// Every route that has entries and overlaps the range is saved (the last
// route alone when FinalRouteOnly), with its start and end moved into the
// range. A closed route whose end would land on the first sample of the
// range reads back as open (an end of 0 means open): unless it is the last
// route saved, where open means the same, it is left out. When no route
// qualifies, the route collecting the last sample is saved.
TSavePlan PlanSave(TCustomDataCollector &collector, TRoutes &routes, qint32 StartingSample, qint32 EndingSample,
                   bool FinalRouteOnly)
{
    const qint64 count = qint64(EndingSample) - StartingSample + 1;
    const qint64 lastRelative = std::max<qint64>(count - 1, 0);
    const auto relativeStart = [&](const THostList *route) {
        return static_cast<qint32>(
            std::clamp<qint64>(qint64(route->StartingSample()) - StartingSample, 0, lastRelative));
    };
    const auto relativeEnd = [&](const THostList *route) {
        if (route->EndingSample() <= 0)
            return qint32(0);
        return static_cast<qint32>(std::clamp<qint64>(qint64(route->EndingSample()) - StartingSample, 0, lastRelative));
    };

    TSavePlan plan;
    if (FinalRouteOnly) {
        THostList *route = routes.Last();
        plan.Routes.push_back({route, 0, relativeEnd(route)});
    } else {
        for (qint32 i = 0; i < routes.Count(); ++i) {
            THostList *route = routes.Get(i);
            const bool open = route->EndingSample() <= 0;
            if (route->Count() == 0 || route->StartingSample() > EndingSample
                || (!open && route->EndingSample() < StartingSample))
                continue;
            plan.Routes.push_back({route, relativeStart(route), relativeEnd(route)});
        }
        for (size_t i = 0; i + 1 < plan.Routes.size();) {
            const TSavedRoute &saved = plan.Routes[i];
            if (saved.Route->EndingSample() > 0 && saved.End <= 0)
                plan.Routes.erase(plan.Routes.begin() + static_cast<std::ptrdiff_t>(i));
            else
                ++i;
        }
        if (plan.Routes.empty()) {
            THostList *route = collector.CollectingHostList(EndingSample);
            plan.Routes.push_back({route, relativeStart(route), relativeEnd(route)});
        }
    }

    THostIndexes indexes;
    for (const TSavedRoute &saved : plan.Routes) {
        // Empty entries are written as -1, not as a host.
        for (qint32 i = 0; i < saved.Route->Count(); ++i)
            AddSavedHost(plan.Hosts, indexes, saved.Route->Entry(i));
    }
    if (!collector.MultiPing())
        AddSavedHost(plan.Hosts, indexes, routes.AllHosts()->HostByIPAddress(collector.TargetIPAddress()));
    return plan;
}

void CheckHopCounts(const TSavePlan &plan, qint64 version)
{
    if (version >= SaveFileVersion::WideHopCount)
        return;
    for (const TSavedRoute &saved : plan.Routes) {
        if (saved.Route->Count() > 255)
            throw ETooManyTargetsForOldFile(QStringLiteral("Save file has 255 targets/hops, and this file version "
                                                           "only supports 255.  Save as newer version to solve "
                                                           "this."));
    }
}

// The comments of the range that a save keeps.
std::vector<const TInlineComment *> SavedComments(const TInlineComments &comments, qint32 StartingSample,
                                                  qint32 EndingSample, const TSavedHostList &hosts)
{
    std::vector<const TInlineComment *> saved;
    const THostIndexes indexes = IndexHosts(hosts);
    for (const std::unique_ptr<TInlineComment> &comment : comments.List()) {
        if (comment->Sample() < StartingSample || comment->Sample() > EndingSample)
            continue;
        if (comment->Host() && !indexes.Find(comment->Host()))
            continue;
        saved.push_back(comment.get());
    }
    return saved;
}

// The record of `host` for samples StartingSample..EndingSample.
void SaveHostRecord(TCustomDataCollector &collector, TStream &stream, const TCustomHostInfo &host,
                    qint32 StartingSample, qint32 EndingSample, qint64 version)
{
    if (EndingSample > 0 || host.SampleCount() <= qint64(EndingSample) + 1) {
        host.SaveToStream(stream, StartingSample, EndingSample, version);
        return;
    }
    // A host record takes an end of 0 or below for "to the host's last
    // sample". A range that really ends at sample 0 (or, in a data set
    // without samples, before it) goes through a copy cut after its end.
    std::unique_ptr<TCustomHostInfo> copy = collector.CreateHostInfo();
    copy->Assign(host);
    copy->SetUniqueID(host.UniqueID());
    if (EndingSample == 0 && copy->StartSampleOffset() == 0 && copy->StoredSampleCount() > 0)
        copy->SetSampleCount(1);
    else
        copy->Clear();
    copy->SaveToStream(stream, StartingSample, EndingSample, version);
}

std::string SerializeHeader(const nlohmann::ordered_json &header)
{
    return header.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// The output of SaveToFile: a stream that writes into a file replacer.
class TReplacerStream final : public TStream
{
public:
    explicit TReplacerStream(TFileReplacer &file) : FFile(file) {}

    qint64 Read(void *, qint64) override
    {
        throw EStreamError(QStringLiteral("File \"%1\" is open for writing only").arg(FFile.FileName()));
    }
    void Write(const void *buffer, qint64 count) override { FFile.Write(buffer, count); }

private:
    TFileReplacer &FFile;
};

} // namespace

void TCustomDataCollector::WriteHeaderToStream(TStream &Stream, qint64 VersionNumber)
{
    if (VersionNumber == -1)
        VersionNumber = SaveFileVersion::Current;
    WriteStreamUInt8(Stream, SaveFileMarker);
    // The signature with its terminating zero.
    Stream.Write(SaveFileSignature, SaveFileSignatureLength + 1);
    WriteStreamFloat64(Stream, static_cast<double>(VersionNumber) / 10000.0);
}

void TCustomDataCollector::SaveToStream(TStream &Stream, qint32 StartingSample, qint32 EndingSample,
                                        qint64 VersionNumber, bool Compress)
{
    const qint64 version = NormalizeVersion(VersionNumber);
    const THostList *allHosts = FRoutes->AllHosts();

    if (version < SaveFileVersion::UniqueID) {
        if (AddressKindOfText(FTargetIPAddress) == atIpV6)
            throw EFileFormatNotSupported(QStringLiteral("This is an IPv6 target, which is not supported in the "
                                                         "file version you selected. Save was aborted."));
        bool extended = HasExtendedCharacters(FTargetDNSName);
        for (qint32 i = 0; !extended && i < allHosts->Count(); ++i)
            extended = HasExtendedCharacters(allHosts->Get(i)->HostName());
        for (const std::unique_ptr<TInlineComment> &comment : FInlineComments->List()) {
            if (extended)
                break;
            extended = HasExtendedCharacters(comment->Comment());
        }
        if (extended)
            throw EFileFormatNotSupported(QStringLiteral("Some of your descriptions, comments or target names use "
                                                         "extended unicode characters, which are not supported in "
                                                         "older versions of %1. Save was aborted.")
                                              .arg(ProductName));
    }

    const qint32 endingSample = RangeEnd(EndingSample, FSampleCount);
    CheckRange(StartingSample, endingSample, FSampleCount);

    // Everything that could refuse the save, before anything is written.
    const TSavePlan plan = PlanSave(*this, *FRoutes, StartingSample, endingSample, FMultiPing);
    CheckHopCounts(plan, version);
    for (TCustomHostInfo *host : plan.Hosts)
        host->ValidateForSave(version);
    for (const TInlineComment *comment : SavedComments(*FInlineComments, StartingSample, endingSample, plan.Hosts))
        ValidateSaveString(comment->Comment(),
                           [comment] { return QStringLiteral("The comment at sample %1").arg(comment->Sample()); });

    std::string header;
    if (version >= SaveFileVersion::JSONHeader) {
        nlohmann::ordered_json object;
        object["version"] = 1.0;
        object["platform"] = 1;
        object["original_target"] = FSpecifiedTargetName.toStdString();
        object["target_ip"] = FTargetIPAddress.toStdString();
        object["target_name"] = FTargetDNSName.toStdString();
        object["time_zone"] = FTimezoneName.toStdString();
        object["time_of_save"] = FClock->Now();
        object["time_offset"] = static_cast<int>(FTimeZoneOffset);
        if (!FOnSaveJSONHeader.IsEmpty())
            FOnSaveJSONHeader(this, object);
        header = SerializeHeader(object);
        ValidateSaveString(QString::fromStdString(header), QStringLiteral("The save-file header"));
    } else {
        ValidateSaveString(FTargetIPAddress, QStringLiteral("The target address"));
        ValidateSaveString(FTargetDNSName, QStringLiteral("The target name"));
    }

    WriteHeaderToStream(Stream, version);
    if (version < SaveFileVersion::JSONHeader) {
        WriteStreamString(Stream, FTargetIPAddress);
        WriteStreamString(Stream, FTargetDNSName);
    }

    TStream *out = &Stream;
    std::unique_ptr<TDeflateStream> deflater;
    if (version >= SaveFileVersion::Compression) {
        WriteStreamUInt8(Stream, Compress ? 1 : 0);
        if (Compress) {
            deflater = std::make_unique<TDeflateStream>(Stream);
            out = deflater.get();
        }
    }

    if (version >= SaveFileVersion::JSONHeader) {
        WriteStreamUInt32(*out, static_cast<quint32>(header.size()));
        out->Write(header.data(), static_cast<qint64>(header.size()));
    }
    if (version >= SaveFileVersion::TimeZone) {
        if (version < SaveFileVersion::JSONHeader)
            WriteStreamInt16(*out, FTimeZoneOffset);
        WriteStreamUInt32(*out, 0); // reserved
    }

    TSavedHostList savedHosts;
    SaveRoutesToStream(*out, FRoutes.get(), StartingSample, endingSample, version, &savedHosts, FMultiPing);
    if (version >= SaveFileVersion::Comments)
        SaveCommentsToStream(*out, StartingSample, endingSample, &savedHosts);
    if (deflater)
        deflater->Finish();
}

void TCustomDataCollector::SaveRoutesToStream(TStream &Stream, TRoutes *SaveRoutes, qint32 StartingSample,
                                              qint32 EndingSample, qint64 VersionNumber, TSavedHostList *AllSavedHosts,
                                              bool FinalRouteOnly)
{
    const qint64 version = NormalizeVersion(VersionNumber);
    TRoutes &routes = SaveRoutes ? *SaveRoutes : *FRoutes;
    const qint32 endingSample = RangeEnd(EndingSample, FSampleCount);
    CheckRange(StartingSample, endingSample, FSampleCount);

    TSavePlan plan = PlanSave(*this, routes, StartingSample, endingSample, FinalRouteOnly);
    CheckHopCounts(plan, version);
    TSavedHostList ownList;
    TSavedHostList &savedHosts = AllSavedHosts ? *AllSavedHosts : ownList;
    THostIndexes indexes = IndexHosts(savedHosts);
    for (TCustomHostInfo *host : plan.Hosts)
        AddSavedHost(savedHosts, indexes, host);

    WriteStreamInt32(Stream, static_cast<qint32>(savedHosts.size()));
    WriteStreamInt32(Stream, static_cast<qint32>(plan.Routes.size()));
    std::vector<qint32> hops;
    for (const TSavedRoute &saved : plan.Routes) {
        const THostList *route = saved.Route;
        if (version >= SaveFileVersion::WideHopCount)
            WriteStreamInt32(Stream, route->Count());
        else
            WriteStreamUInt8(Stream, static_cast<quint8>(route->Count()));
        WriteStreamInt32(Stream, saved.Start);
        WriteStreamInt32(Stream, saved.End);
        // The route's hops in one write.
        hops.clear();
        for (const TCustomHostInfo *host : route->Entries())
            hops.push_back(host ? SavedIndex(indexes, savedHosts, host) : -1);
        WriteStreamArray(Stream, hops.data(), static_cast<qint64>(hops.size()));
    }

    const qint64 count = qint64(endingSample) - StartingSample + 1;
    WriteStreamInt32(Stream, static_cast<qint32>(count));
    if (version >= SaveFileVersion::BaseTime)
        WriteStreamFloat64(Stream, GetTimeData(StartingSample - 1));
    if (count > 0)
        WriteStreamArray(Stream, LTimeData.data() + (qint64(StartingSample) + 1), count);

    for (TCustomHostInfo *host : savedHosts)
        SaveHostRecord(*this, Stream, *host, StartingSample, endingSample, version);
}

void TCustomDataCollector::SaveCommentsToStream(TStream &Stream, qint32 StartingSample, qint32 EndingSample,
                                                const TSavedHostList *AllSavedHosts)
{
    if (!AllSavedHosts)
        throw Exception(QStringLiteral("Must pass a list of hosts to SaveCommentsToStream..."));
    const qint32 endingSample = RangeEnd(EndingSample, FSampleCount);
    const std::vector<const TInlineComment *> comments =
        SavedComments(*FInlineComments, StartingSample, endingSample, *AllSavedHosts);
    const THostIndexes indexes = IndexHosts(*AllSavedHosts);
    WriteStreamInt32(Stream, static_cast<qint32>(comments.size()));
    for (const TInlineComment *comment : comments) {
        WriteStreamString(Stream, comment->Comment());
        WriteStreamInt32(Stream, static_cast<qint32>(qint64(comment->Sample()) - StartingSample));
        qint32 index = -1;
        if (comment->Host())
            index = SavedIndex(indexes, *AllSavedHosts, comment->Host());
        WriteStreamInt32(Stream, index);
    }
}

void TCustomDataCollector::SaveToFile(const QString &FileName, qint64 VersionNumber)
{
    SaveToFile(FileName, 0, -1, VersionNumber);
}

void TCustomDataCollector::SaveToFile(const QString &FileName, qint32 StartSample, qint32 EndingSample,
                                      qint64 VersionNumber, bool Compress)
{
    try {
        TFileReplacer file(FileName);
        TReplacerStream output(file);
        SaveToStream(output, StartSample, EndingSample, VersionNumber, Compress);
        file.Commit();
    } catch (const EFileReplaceError &error) {
        throw EFCreateError(error.Message());
    }
}
