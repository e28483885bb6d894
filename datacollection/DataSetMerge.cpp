// Copying and merging whole data sets between collectors, and trace breaks.
//
// The merge walks both data sets in time order and builds the merged one in
// a collector of its own, sample by sample: each taken sample's route is
// compared with the merged route entry by entry, and a route change is begun
// wherever they differ, so that a hop keeps one host however its position
// moves. The merged data set then replaces this collector's through Assign.
//
// What the walk keeps of each input:
// - a sample's route is the route collecting it, so a route change lands on
//   the sample where the input's route changed (the input's old and new
//   routes share that sample; the old route's hosts keep their value at it);
// - every host with data at a taken sample keeps that value, in a route or
//   not (the target of a route that did not reach it, the last sample of a
//   hop that left);
// - a host's data starts where it first has a value, and an absence between
//   two of its values reads SAMPLE_ABSENT, not SAMPLE_LOST;
// - an empty route entry stays empty; it is no host;
// - comments stay on the sample they were on, with their host; a comment of
//   a sample dropped as a duplicate goes with the sample kept;
// - a trace break marks a gap of more than a minute between consecutive
//   samples from different inputs, once per gap, at the time of the sample
//   after the gap;
// - the base time of the input whose first sample comes first, the host IDs
//   where they stay unique, the input's time zone when this collector had no
//   samples, and the target fields as they are (the name markers included).

#include "DataCollector.h"

#include "HostInfo.h"
#include "HostList.h"
#include "InlineComments.h"
#include "Routes.h"
#include "WinsockUtils.h"

#include <QSet>

#include <algorithm>
#include <limits>
#include <unordered_map>
#include <vector>

namespace {

// 0.1 second in days: how far a trace break lies at least after the sample
// before it.
constexpr double TraceBreakStep = 0.000001157407407;

// Gaps longer than this (in days) between samples from different inputs get
// a trace break.
constexpr double BreakGap = 1.0 / (24.0 * 60.0);

// Stores `value` for sample `s` of `host`. A host without samples starts its
// data at s (earlier samples read SAMPLE_ABSENT); otherwise the samples
// between its last one and s are filled with `fill`.
void StoreFrom(TCustomHostInfo &host, qint32 s, TSample value, TSample fill)
{
    host.StoreSample(s, value, host.SampleCount() == 0 ? SAMPLE_NOT_TAKEN : fill);
}

// Appends a trace break sample to `collector` (see InsertTraceBreak). The
// target, when the collecting route does not hold it, is filled up to the
// break with `targetFill`; with `startEmpty`, a host without samples starts
// its data at the break instead of being filled from sample 0.
void AppendTraceBreak(TCustomDataCollector &collector, double SampleTime, TSample targetFill, bool startEmpty)
{
    const double earliest = collector.GetTimeData(collector.SampleCount() - 1) + TraceBreakStep;
    const double time = std::max(SampleTime, earliest);
    collector.SetSampleCount(collector.SampleCount() + 1);
    collector.SetSampleTime(collector.SampleCount() - 1, time);
    const qint32 s = collector.SampleCount() - 1;

    THostList *route = collector.CollectingHostList(collector.SampleCount());
    if (!route)
        return;
    for (qint32 k = 0; k < route->Count(); ++k) {
        if (TCustomHostInfo *host = route->Entry(k)) {
            if (startEmpty)
                StoreFrom(*host, s, SAMPLE_NOT_TAKEN, SAMPLE_ABSENT);
            else
                host->StoreSample(s, SAMPLE_NOT_TAKEN, SAMPLE_ABSENT);
        }
    }
    const QString &target = collector.TargetIPAddress();
    if (target.isEmpty() || route->HostByIPAddress(target))
        return;
    if (TCustomHostInfo *host = collector.Routes()->AllHosts()->HostByIPAddress(target)) {
        if (startEmpty)
            StoreFrom(*host, s, SAMPLE_NOT_TAKEN, targetFill);
        else
            host->StoreSample(s, SAMPLE_NOT_TAKEN, targetFill);
    }
}

// An empty route entry: none, or a host without an address (an older reader
// made those of empty entries).
bool IsEmptyEntry(const TCustomHostInfo *host)
{
    return !host || host->IPAddress().isEmpty();
}

// A trace break sample of a data set: every host of its route holds
// SAMPLE_NOT_TAKEN.
bool IsTraceBreak(const THostList &route, qint32 n)
{
    bool any = false;
    for (qint32 k = 0; k < route.Count(); ++k) {
        const TCustomHostInfo *host = route.Entry(k);
        if (!host)
            continue;
        if (host->Items(n) != SAMPLE_NOT_TAKEN)
            return false;
        any = true;
    }
    return any;
}

// One input of a merge, with the walk's state for it.
class TMergeInput
{
public:
    explicit TMergeInput(TCustomDataCollector &collector) : Collector(collector)
    {
        Times = collector.SampleTimes();
        Count = static_cast<qint32>(Times.size());

        const TRoutes *routes = collector.Routes();
        for (qint32 r = 0; r < routes->Count(); ++r)
            RouteStarts.push_back(routes->Get(r)->StartingSample());
        RoutesOrdered = std::is_sorted(RouteStarts.begin(), RouteStarts.end());

        for (const auto &comment : collector.InlineComments()->List())
            Comments.push_back(comment.get());
        std::stable_sort(Comments.begin(), Comments.end(),
                         [](const TInlineComment *a, const TInlineComment *b) { return a->Sample() < b->Sample(); });

        const THostList *allHosts = routes->AllHosts();
        for (qint32 i = 0; i < allHosts->Count(); ++i) {
            const TCustomHostInfo *host = allHosts->Entry(i);
            if (!host || HostIndex.count(host))
                continue;
            HostIndex.emplace(host, Hosts.size());
            Hosts.push_back({host, nullptr, -1});
        }
    }

    bool Exhausted() const noexcept { return Next >= Count; }

    // The route collecting sample n (the collector's CollectingHostList).
    const THostList *RouteOf(qint32 n) const
    {
        const TRoutes *routes = Collector.Routes();
        if (!RoutesOrdered)
            return routes->CollectingHostList(n);
        const auto after = std::upper_bound(RouteStarts.begin(), RouteStarts.end(), n);
        if (after == RouteStarts.begin())
            return routes->Last();
        return routes->Get(static_cast<qint32>(after - RouteStarts.begin()) - 1);
    }

    struct THost
    {
        const TCustomHostInfo *Source;
        TCustomHostInfo *Merged; // its host in the merged data set, once known
        qint64 Stamp;            // the last step that stored its value
    };

    // The record of a host of this input; null for a host outside AllHosts.
    THost *Host(const TCustomHostInfo *host)
    {
        const auto it = HostIndex.find(host);
        return it == HostIndex.end() ? nullptr : &Hosts[it->second];
    }

    TCustomDataCollector &Collector;
    std::span<const double> Times;
    qint32 Count = 0;
    qint32 Next = 0;
    // Merged number of the last sample taken from this input (-1: none yet).
    qint32 LastMerged = -1;
    std::vector<qint32> RouteStarts;
    bool RoutesOrdered = true;
    std::vector<const TInlineComment *> Comments; // by sample
    size_t CommentCursor = 0;
    std::vector<THost> Hosts;
    std::unordered_map<const TCustomHostInfo *, size_t> HostIndex;
};

// A comment taken along, placed once the merged data set is complete.
struct TMergedComment
{
    QString Text;
    qint64 Sample;
    TMergeInput *Input;
    const TCustomHostInfo *Host;
};

// The merged data set under construction and the walk that fills it.
class TDataSetMerger
{
public:
    TDataSetMerger(TCustomDataCollector &own, TCustomDataCollector &input) : FOwn(own), FInput(input)
    {
        FMerged.AssignTargetFields(input.TargetIPAddress(), input.TargetDNSName());
        FMerged.Routes()->First()->SetDestinationAddress(input.TargetIPAddress());
    }

    void Walk();
    TCustomDataCollector &Merged() noexcept { return FMerged; }

private:
    void TakeSample(TMergeInput &input, qint32 n, TMergeInput *dropped, qint32 droppedN);
    void WalkRoute(TMergeInput &input, const THostList &route, qint32 n, qint32 s);
    void CarryOtherHosts(TMergeInput &input, qint32 n, qint32 s);
    TCustomHostInfo *ChooseHost(THostList *dst, qint32 k, const TCustomHostInfo &source, qint32 s);
    TCustomHostInfo *FindOrCreate(const TCustomHostInfo &source, qint32 s);
    void StoreValue(TMergeInput::THost &host, qint32 n, qint32 s);
    void TakeComments(TMergeInput &input, qint32 n, qint64 s, bool dropped = false);
    void PlaceComments();

    TMergeInput FOwn;
    TMergeInput FInput;
    TDataCollector FMerged;
    QSet<QString> FIDs; // host IDs of the merged data set
    std::vector<TMergedComment> FComments;
    qint64 FStep = 0;
    bool FLastIsBreak = false;
};

void TDataSetMerger::Walk()
{
    TMergeInput *previous = nullptr;
    TMergeInput *first = nullptr;
    while (!FOwn.Exhausted() || !FInput.Exhausted()) {
        TMergeInput *taken;
        TMergeInput *dropped = nullptr;
        if (FOwn.Exhausted()) {
            taken = &FInput;
        } else if (FInput.Exhausted()) {
            taken = &FOwn;
        } else {
            const double a = FOwn.Times[static_cast<size_t>(FOwn.Next)];
            const double b = FInput.Times[static_cast<size_t>(FInput.Next)];
            taken = a > b ? &FInput : &FOwn;
            // Of two samples at exactly the same time only the own one stays.
            if (a == b)
                dropped = &FInput;
        }
        const qint32 n = taken->Next++;
        const qint32 droppedN = dropped ? dropped->Next++ : -1;
        if (!first)
            first = taken;

        const double time = taken->Times[static_cast<size_t>(n)];
        const THostList *route = taken->RouteOf(n);
        const bool sourceBreak = IsTraceBreak(*route, n);
        // A gap between the inputs gets one trace break, unless the sample
        // after it is one already.
        if (previous && previous != taken && FMerged.SampleCount() > 0 && !FLastIsBreak && !sourceBreak
            && time - FMerged.GetTimeData(FMerged.SampleCount() - 1) > BreakGap)
            AppendTraceBreak(FMerged, time, SAMPLE_ABSENT, true);

        TakeSample(*taken, n, dropped, droppedN);
        FLastIsBreak = sourceBreak;
        previous = taken;
    }

    // The base time of the input that gave the first sample.
    TMergeInput &base = first ? *first : FInput;
    if (base.Collector.TimeStoreLength() > 0)
        FMerged.SetSampleTime(-1, base.Collector.GetTimeData(-1));
    PlaceComments();
}

void TDataSetMerger::TakeSample(TMergeInput &input, qint32 n, TMergeInput *dropped, qint32 droppedN)
{
    ++FStep;
    const double time = input.Times[static_cast<size_t>(n)];
    FMerged.AppendSampleTimes(std::span<const double>(&time, 1));
    const qint32 s = FMerged.SampleCount() - 1;

    WalkRoute(input, *input.RouteOf(n), n, s);
    CarryOtherHosts(input, n, s);

    TakeComments(input, n, s);
    input.LastMerged = s;
    if (dropped) {
        TakeComments(*dropped, droppedN, s, true);
        dropped->LastMerged = s;
    }
    FMerged.CheckRouteChangeComplete();
}

void TDataSetMerger::WalkRoute(TMergeInput &input, const THostList &route, qint32 n, qint32 s)
{
    THostList *dst = FMerged.CollectingHostList(FMerged.SampleCount());
    const qint32 count = route.Count();
    for (qint32 k = 0; k < count; ++k) {
        if (k >= dst->Count()) {
            dst = FMerged.BeginRouteChange(-1, true);
            dst->Add(nullptr);
        }
        const TCustomHostInfo *source = route.Entry(k);
        TCustomHostInfo *entry = dst->Entry(k);
        if (IsEmptyEntry(source)) {
            if (entry) {
                dst = FMerged.BeginRouteChange(-1, true);
                dst->Put(k, nullptr);
            }
            continue;
        }
        if (!entry || entry->IPAddress() != source->IPAddress()) {
            dst = FMerged.BeginRouteChange(-1, true);
            entry = ChooseHost(dst, k, *source, s);
            dst->Put(k, entry);
        }
        if (TMergeInput::THost *host = input.Host(source)) {
            host->Merged = entry;
            StoreValue(*host, n, s);
        }
    }
    // A shorter route: the hops beyond it leave in a route of their own, so
    // that the earlier samples keep theirs.
    if (dst->Count() > count) {
        dst = FMerged.BeginRouteChange(-1, true);
        while (dst->Count() > count)
            dst->Delete(dst->Count() - 1);
    }
}

void TDataSetMerger::CarryOtherHosts(TMergeInput &input, qint32 n, qint32 s)
{
    for (TMergeInput::THost &host : input.Hosts) {
        if (host.Stamp == FStep || n < host.Source->StartSampleOffset() || n >= host.Source->SampleCount())
            continue;
        if (!host.Merged) {
            if (host.Source->IPAddress().isEmpty())
                continue;
            host.Merged = FindOrCreate(*host.Source, s);
        }
        // A host that took a value at s already keeps it.
        if (host.Merged->SampleCount() <= s)
            StoreValue(host, n, s);
    }
}

TCustomHostInfo *TDataSetMerger::ChooseHost(THostList *dst, qint32 k, const TCustomHostInfo &source, qint32 s)
{
    const QString &address = source.IPAddress();
    // A hop that moved further up the route moves to k.
    for (qint32 i = k + 1; i < dst->Count(); ++i) {
        TCustomHostInfo *entry = dst->Entry(i);
        if (entry && entry->IPAddress() == address) {
            dst->Put(i, nullptr);
            return entry;
        }
    }
    // A host of an earlier route.
    TCustomHostInfo *best = nullptr;
    const THostList *allHosts = FMerged.Routes()->AllHosts();
    for (qint32 i = 0; i < allHosts->Count(); ++i) {
        TCustomHostInfo *host = allHosts->Entry(i);
        if (host && host->IPAddress() == address && dst->IndexOf(host) < 0
            && (!best || host->SampleCount() > best->SampleCount()))
            best = host;
    }
    if (best)
        return best;
    TCustomHostInfo *host = FindOrCreate(source, s);
    host->SetHostName(source.HostName());
    return host;
}

TCustomHostInfo *TDataSetMerger::FindOrCreate(const TCustomHostInfo &source, qint32 s)
{
    const THostList *allHosts = FMerged.Routes()->AllHosts();
    const qint32 before = allHosts->Count();
    TCustomHostInfo *host = FMerged.FindOrCreateHost(source.IPAddress(), s, true);
    if (allHosts->Count() > before) {
        host->SetHostName(source.HostName());
        if (!source.UniqueID().isEmpty() && !FIDs.contains(source.UniqueID()))
            host->SetUniqueID(source.UniqueID());
        FIDs.insert(host->UniqueID());
    }
    return host;
}

void TDataSetMerger::StoreValue(TMergeInput::THost &host, qint32 n, qint32 s)
{
    host.Stamp = FStep;
    // Only what the input holds: before and after its data it has no value.
    if (n < host.Source->StartSampleOffset() || n >= host.Source->SampleCount())
        return;
    StoreFrom(*host.Merged, s, host.Source->Items(n), SAMPLE_ABSENT);
}

void TDataSetMerger::TakeComments(TMergeInput &input, qint32 n, qint64 s, bool dropped)
{
    const size_t taken = FComments.size();
    while (input.CommentCursor < input.Comments.size() && input.Comments[input.CommentCursor]->Sample() <= n) {
        const TInlineComment *comment = input.Comments[input.CommentCursor++];
        // The comment of a dropped sample that the kept sample has already
        // (the same text about the same host) is the same comment.
        const auto same = [&](const TMergedComment &kept) {
            return kept.Sample == s && kept.Text == comment->Comment()
                   && (kept.Host ? kept.Host->IPAddress() : QString())
                          == (comment->Host() ? comment->Host()->IPAddress() : QString());
        };
        if (dropped && std::any_of(FComments.begin(), FComments.begin() + static_cast<std::ptrdiff_t>(taken), same))
            continue;
        FComments.push_back({comment->Comment(), s, &input, comment->Host()});
    }
}

void TDataSetMerger::PlaceComments()
{
    // Comments past an input's last sample keep their distance from it.
    for (TMergeInput *input : {&FOwn, &FInput}) {
        while (input->CommentCursor < input->Comments.size()) {
            const TInlineComment *comment = input->Comments[input->CommentCursor++];
            const qint64 sample = input->Count > 0
                                      ? qint64(input->LastMerged) + (qint64(comment->Sample()) - (input->Count - 1))
                                      : std::min<qint64>(comment->Sample(), FMerged.SampleCount());
            FComments.push_back({comment->Comment(), sample, input, comment->Host()});
        }
    }
    std::stable_sort(FComments.begin(), FComments.end(),
                     [](const TMergedComment &a, const TMergedComment &b) { return a.Sample < b.Sample; });

    const THostList *allHosts = FMerged.Routes()->AllHosts();
    for (const TMergedComment &comment : FComments) {
        TCustomHostInfo *host = nullptr;
        if (comment.Host) {
            const TMergeInput::THost *record = comment.Input->Host(comment.Host);
            host = record ? record->Merged : nullptr;
            if (!host && !comment.Host->IPAddress().isEmpty())
                host = allHosts->HostByIPAddress(comment.Host->IPAddress());
        }
        const qint64 sample =
            std::clamp<qint64>(comment.Sample, std::numeric_limits<qint32>::min(), std::numeric_limits<qint32>::max());
        FMerged.InlineComments()->Add(comment.Text, static_cast<qint32>(sample), host);
    }
}

} // namespace

void TCustomDataCollector::InsertTraceBreak(double SampleTime)
{
    AppendTraceBreak(*this, SampleTime, SAMPLE_LOST, false);
}

TCustomHostInfo *TCustomDataCollector::FindOrCreateHost(const QString &Address, qint32 SampleNum,
                                                        bool UseAddressMatching)
{
    return FReplyIntake->FindOrCreateHost(Address, SampleNum, UseAddressMatching);
}

void TCustomDataCollector::Assign(TCustomDataCollector &Source, bool ClearInput)
{
    if (&Source == this)
        return;
    LRouteChanging = TRouteChangingSet(rcChanging) | rcNewRoute;
    FOnRouteChanging.Notify(this, true);
    Reset();
    // A multi-target reset keeps the ping list; a copy replaces everything.
    if (FRoutes->Count() > 1 || FRoutes->First()->Count() > 0 || FRoutes->AllHosts()->Count() > 0)
        FRoutes->Clear();

    AssignTargetFields(Source.TargetIPAddress(), Source.TargetDNSName());

    const THostList *sourceHosts = Source.Routes()->AllHosts();
    THostList *allHosts = FRoutes->AllHosts();
    std::unordered_map<const TCustomHostInfo *, qint32> index;
    for (qint32 j = 0; j < sourceHosts->Count(); ++j)
        index.emplace(sourceHosts->Entry(j), j);
    while (allHosts->Count() < sourceHosts->Count()) {
        std::unique_ptr<TCustomHostInfo> created = CreateHostInfo();
        allHosts->Add(created.get());
        created.release();
    }
    const auto ownHost = [&](const TCustomHostInfo *host) -> TCustomHostInfo * {
        if (!host)
            return nullptr;
        const auto it = index.find(host);
        return it == index.end() ? nullptr : allHosts->Entry(it->second);
    };

    const TRoutes *sourceRoutes = Source.Routes();
    for (qint32 r = 0; r < sourceRoutes->Count(); ++r) {
        const THostList *from = sourceRoutes->Get(r);
        THostList *route;
        if (r < FRoutes->Count()) {
            route = FRoutes->Get(r);
            route->SetDestinationAddress(FTargetIPAddress);
        } else {
            route = FRoutes->AddRoute(FTargetIPAddress, false);
        }
        route->SetStartingSample(from->StartingSample());
        route->SetEndingSample(from->EndingSample());
        for (qint32 k = 0; k < from->Count(); ++k)
            route->Add(ownHost(from->Entry(k)));
    }

    SetSampleCount(Source.SampleCount());
    const std::span<const double> times = Source.TimeStore();
    if (!times.empty())
        SetSampleTimes(-1, times);

    for (const auto &comment : Source.InlineComments()->List())
        FInlineComments->Add(comment->Comment(), comment->Sample(), ownHost(comment->Host()));

    for (qint32 j = 0; j < sourceHosts->Count(); ++j) {
        TCustomHostInfo *from = sourceHosts->Entry(j);
        allHosts->Entry(j)->Assign(*from);
        if (ClearInput)
            from->Clear();
    }

    // The hosts are announced as a load announces them.
    AnnounceLoadedDataSet();

    if (ClearInput)
        Source.Reset();
}

void TCustomDataCollector::MergeData(TCustomDataCollector &InputSource)
{
    if (!FTargetIPAddress.isEmpty() && FTargetIPAddress != InputSource.TargetIPAddress())
        throw Exception(QStringLiteral("The destination IPs much match to be able to load multiple data sets."));

    const bool hadSamples = FSampleCount > 0;
    const QString specifiedName =
        FSpecifiedTargetName.isEmpty() ? InputSource.SpecifiedTargetName() : FSpecifiedTargetName;

    TDataSetMerger merger(*this, InputSource);
    merger.Walk();

    TCustomDataCollector &merged = merger.Merged();
    const THostList *mergedHosts = merged.Routes()->AllHosts();
    QStringList ids;
    for (qint32 j = 0; j < mergedHosts->Count(); ++j)
        ids.append(mergedHosts->Entry(j)->UniqueID());

    Assign(merged, true);

    // Assign keeps the hosts' own IDs and this collector's time zone.
    const THostList *allHosts = FRoutes->AllHosts();
    for (qint32 j = 0; j < allHosts->Count() && j < ids.size(); ++j)
        allHosts->Entry(j)->SetUniqueID(ids[j]);
    if (!hadSamples) {
        FTimeZoneOffset = InputSource.TimeZoneOffset();
        FTimezoneName = InputSource.TimeZoneName();
    }
    FSpecifiedTargetName = specifiedName;
}
