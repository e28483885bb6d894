/*
 * Holds one trace data set: the target names, a time store of sample times, the routes and hosts
 * kept in TRoutes, the inline comments, and the notifiers that views listen to. The time store
 * LTimeData keeps a base time in element 0 and the time of sample k in element k + 1. It grows in
 * whole chunks, and each change to the sample count goes through SetSampleCount or
 * AppendSampleTimes, which raise OnChangeSampleCount. A route change begins with BeginRouteChange
 * or by setting LRouteChanging, and OnRouteChangeComplete is raised by CheckRouteChangeComplete
 * once no ping list update is open. Destruction runs BeforeDestruction once, then releases the
 * handle and frees the routes.
 */
#include "DataCollector.h"

#include "ConfigSettings.h"
#include "DayCount.h"
#include "EngineSettings.h"
#include "GlobalData.h"
#include "HostList.h"
#include "Routes.h"
#include "TVUtils.h"

#include <QDateTime>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <unordered_set>

namespace {

// Alias of TimeStoreChunk (1024), the unit in which RoundUpToChunk sizes the store.
constexpr qint64 TimeChunk = TCustomDataCollector::TimeStoreChunk;

QString NewCollectorID()
{
    // The first group only has to differ between live collectors: a
    // process-wide counter does.
    static std::atomic<quint32> counter{0};
    // The counter is pre-incremented, so the first collector gets 1. Being atomic, it gives
    // distinct values even when collectors are built on different threads.
    return TimeStampedID("TRC", ++counter);
}

qint64 RoundUpToChunk(qint64 n)
{
    // Rounds n up to a multiple of the chunk: 0 gives 0, 1 and 1024 give 1024, and 1025 gives
    // 2048.
    return (n + TimeChunk - 1) / TimeChunk * TimeChunk;
}

} // namespace

TCustomDataCollector::TCustomDataCollector(TComponent *Owner) : FOwner(Owner)
{
    // Registers with the owner, so that Notification clears FOwner when the owner is removed.
    if (FOwner)
        FreeNotification(FOwner);
    FUniqueID = NewCollectorID();
    // The helpers are built after FUniqueID and each gets this collector. The comment list's
    // change callback is routed to CommentListChange, so comments added later are clamped to the
    // sample range.
    FRoutes = std::make_unique<TRoutes>(this);
    FTraceCycle = std::make_unique<TTraceCycle>(*this);
    FReplyIntake = std::make_unique<TReplyIntake>(*this);
    FHopNames = std::make_unique<THopNames>();
    FInlineComments = std::make_unique<TInlineComments>();
    FInlineComments->SetOnChange(TCommentListChange(this, &TCustomDataCollector::CommentListChange));

    const QDateTime now = QDateTime::currentDateTime();
    // offsetFromUtc is in seconds and is rounded to whole minutes. For example, +19800 s is stored
    // as 330.
    FTimeZoneOffset = static_cast<qint16>(std::nearbyint(now.offsetFromUtc() / 60.0));
    FTimezoneName = now.timeZoneAbbreviation();
}

TCustomDataCollector::~TCustomDataCollector()
{
    // Derived destructors call BeforeDestruction earlier. FDestructionStarted then makes this call
    // return at once.
    BeforeDestruction();
    // Reset has already released the handle, and a second release does nothing because the handle
    // is then 0.
    ReleaseHandle();
    // The members go next; the comment list must not call back into a
    // collector that is coming apart.
    if (FInlineComments)
        FInlineComments->SetOnChange(TCommentListChange());
    // The hosts go while the notifiers they may still reach are whole.
    FRoutes.reset();
}

void TCustomDataCollector::BeforeDestruction() noexcept
{
    // Guards the sequence so it runs only once per object.
    if (FDestructionStarted)
        return;
    FDestructionStarted = true;
    // Watchers drop their references first; from here on IsDestroying() is
    // true, which Reset and CollectingHostList consult.
    SendFreeNotices();
    try {
        FOnFreeing.Notify(this);
    } catch (...) {
        // A destructor never throws.
    }
    try {
        Reset();
    } catch (...) {
        // Likewise: the members are freed below whatever Reset managed.
    }
}

void TCustomDataCollector::Notification(TComponent *component, TOperation operation)
{
    // The base class runs first. Only removals matter below, and each one clears a pointer that
    // would otherwise dangle.
    TComponent::Notification(component, operation);
    if (operation != TOperation::opRemove)
        return;
    if (FSettings && component == static_cast<TComponent *>(FSettings))
        FSettings = nullptr;
    if (FTracer && component == static_cast<TComponent *>(FTracer))
        FTracer = nullptr;
    if (component == FOwner)
        FOwner = nullptr;
}

void TCustomDataCollector::DefaultHandler(TMessage &Message)
{
    // Each posted message is answered with 0.
    Message.Result = 0;
}

std::unique_ptr<TCustomHostInfo> TCustomDataCollector::CreateHostInfo()
{
    // Overridable factory. The HostCollectorLink createHostInfo releases the returned pointer to
    // its caller.
    return std::make_unique<TCustomHostInfo>(this);
}

// --- Target -----------------------------------------------------------------

bool TCustomDataCollector::CloseNameAssign() noexcept
{
    // Pairs with the increments in SetTargetName and SetTargetDescription. It returns true only
    // when the outermost assignment closes.
    --LNestedNameAssign;
    return LNestedNameAssign == 0;
}

void TCustomDataCollector::SetTargetName(QString &assigned, QString &other, const QString &Value)
{
    // Nesting depth, so that SetTargetDescription, which calls one of these setters, gets a single
    // notification at its own end.
    ++LNestedNameAssign;
    try {
        assigned = Value.trimmed();
        // Once the target is settled, assigning one name makes the other stale. It is cleared and
        // the target is marked unresolved. For example, setting a new IP address after both were
        // known empties the DNS name.
        if (FAddressInitialized) {
            other.clear();
            FAddressInitialized = false;
        }
    } catch (...) {
        // Restores the depth before rethrowing, so that later assignments still reach the
        // outermost branch.
        CloseNameAssign();
        throw;
    }
    if (CloseNameAssign()) {
        // Keeps the untrimmed Value, while the field itself holds the trimmed text.
        FSpecifiedTargetName = Value;
        FOnDestinationResolved.Notify(this, nullptr);
    }
}

void TCustomDataCollector::SetTargetIPAddress(const QString &Value)
{
    SetTargetName(FTargetIPAddress, FTargetDNSName, Value);
}

void TCustomDataCollector::SetTargetDNSName(const QString &Value)
{
    SetTargetName(FTargetDNSName, FTargetIPAddress, Value);
}

void TCustomDataCollector::AssignTargetFields(const QString &IPAddress, const QString &DNSName)
{
    // Neither trims nor notifies, and it leaves FSpecifiedTargetName unchanged.
    FTargetIPAddress = IPAddress;
    FTargetDNSName = DNSName;
    FAddressInitialized = true;
}

QString TCustomDataCollector::TargetAddress() const
{
    // The DNS name is preferred when IsUsableHostName accepts it. Otherwise the IP address is
    // used, which may be empty.
    if (IsUsableHostName(FTargetDNSName))
        return FTargetDNSName;
    return FTargetIPAddress;
}

QString TCustomDataCollector::TargetDescription()
{
    QString description = TargetAddress();
    // The settings name is appended only to a non-empty address once traces have run, giving for
    // example "host - Name".
    if (!description.isEmpty() && FTracesRun) {
        if (const std::optional<QString> name = descriptionSettingName())
            description += QStringLiteral(" - ") + *name;
    }
    // The handler may rewrite the whole description through the reference.
    if (!FOnGetHostDescription.IsEmpty())
        FOnGetHostDescription(this, nullptr, description);
    return description;
}

void TCustomDataCollector::SetTargetDescription(const QString &Value)
{
    ++LNestedNameAssign;
    try {
        // The depth is raised first, so the inner setter skips its notification branch. The
        // cleaned text then overwrites the specified name, and one OnDestinationResolved follows
        // at the outermost close.
        const QString cleaned = ExtractTargetHost(Value);
        if (IsIPAddressText(cleaned))
            SetTargetIPAddress(cleaned);
        else
            SetTargetDNSName(cleaned);
        FSpecifiedTargetName = cleaned;
    } catch (...) {
        CloseNameAssign();
        throw;
    }
    if (CloseNameAssign())
        FOnDestinationResolved.Notify(this, nullptr);
}

std::optional<QString> TCustomDataCollector::descriptionSettingName()
{
    // Returns nullopt when the settings, either sub-object or the ShowSettingNameInDescription
    // flag is missing.
    if (!FSettings)
        return std::nullopt;
    const TGlobalData *global = FSettings->GlobalData();
    const TConfigSettings *config = FSettings->ConfigSettings();
    if (!global || !config || !global->ShowSettingNameInDescription())
        return std::nullopt;
    return config->Name();
}

void TCustomDataCollector::describeHost(TCustomHostInfo *hostInfo, QString &description)
{
    // With no handler set, the description passes through unchanged.
    if (!FOnGetHostDescription.IsEmpty())
        FOnGetHostDescription(this, hostInfo, description);
}

// --- Samples and time ---------------------------------------------------------

void TCustomDataCollector::EnsureTimeCapacity(qint64 n)
{
    // Negative n is accepted as a no-op, which is what SetSampleTime(-1) relies on through element
    // 0.
    if (n < 0)
        return; // every length holds element n
    if (n > MaxTimeStoreSamples)
        throw Exception(QStringLiteral("Too many samples for the time store (%1)").arg(n));
    // Element n must exist, so n + 1 elements are needed because of the base slot.
    const qint64 needed = n + 1;
    if (static_cast<qint64>(LTimeData.size()) >= needed)
        return;
    // For example, n = 1500 needs 1501 elements, so the length becomes 2048.
    const qint64 length = RoundUpToChunk(needed);
    // Grow the capacity geometrically so that a store filled one chunk at a
    // time is not copied on every chunk.
    if (static_cast<qint64>(LTimeData.capacity()) < length) {
        // The new capacity is the larger of the needed length and 1.5 times the old capacity. It
        // is capped at the chunk-rounded maximum, so reserve never asks for more than the store
        // may hold.
        const qint64 grown = static_cast<qint64>(LTimeData.capacity()) * 3 / 2;
        LTimeData.reserve(
            static_cast<size_t>(std::min(std::max(length, grown), RoundUpToChunk(MaxTimeStoreSamples + 1))));
    }
    // Existing elements are kept and new ones are set to 0.0 until a time is written.
    LTimeData.resize(static_cast<size_t>(length), 0.0);
}

void TCustomDataCollector::ReleaseTimeStore() noexcept
{
    // Swapping with an empty vector frees the buffer, whereas clear would keep the capacity.
    std::vector<double>().swap(LTimeData);
}

void TCustomDataCollector::SetSampleCount(qint32 Value)
{
    if (Value < 0)
        throw Exception(QStringLiteral("Sample count can't be negative (%1)").arg(Value));
    // This runs even when Value shrinks. SetSampleCount(0) therefore allocates the first chunk,
    // which is how Reset gives a live collector its store.
    EnsureTimeCapacity(Value);
    // Only growth stamps, and only element Value, the time of the last new sample. Samples skipped
    // over in between keep 0 unless set separately.
    if (Value > FSampleCount)
        LTimeData[static_cast<size_t>(Value)] = FClock->Now();
    FSampleCount = Value;
    // Raised even when the count is unchanged.
    FOnChangeSampleCount.Notify(this);
}

void TCustomDataCollector::SetSampleTime(qint32 SampleNum, double CurTime)
{
    if (SampleNum < -1)
        throw Exception(QStringLiteral("Time data sample is too low (%1)").arg(SampleNum));
    // The sum is 64-bit, so SampleNum near INT_MAX cannot overflow. This setter does not change
    // FSampleCount.
    const qint64 element = static_cast<qint64>(SampleNum) + 1;
    EnsureTimeCapacity(element);
    LTimeData[static_cast<size_t>(element)] = CurTime;
}

double TCustomDataCollector::GetTimeData(qint32 Sample) const
{
    // Sample -1 passes this check whenever any count exists, since -1 < 0.
    if (Sample >= FSampleCount)
        throw Exception(QStringLiteral("Can't get a time for a sample that's not been done yet! (%1/%2)")
                            .arg(Sample)
                            .arg(FSampleCount));
    if (Sample < -1)
        throw Exception(QStringLiteral("Time data sample is too low (%1)").arg(Sample));
    // An unallocated store answers with the current clock time, for example for the base time
    // before the first Reset.
    if (LTimeData.empty())
        return FClock->Now();
    return LTimeData[static_cast<size_t>(static_cast<qint64>(Sample) + 1)];
}

std::span<const double> TCustomDataCollector::SampleTimes() const noexcept
{
    if (LTimeData.empty())
        return {};
    // Skips the base element, so that index k of the span is sample k.
    return std::span<const double>(LTimeData.data() + 1, static_cast<size_t>(FSampleCount));
}

std::span<const double> TCustomDataCollector::TimeStore() const noexcept
{
    if (LTimeData.empty())
        return {};
    // Includes the base, giving SampleCount + 1 elements.
    return std::span<const double>(LTimeData.data(), static_cast<size_t>(FSampleCount) + 1);
}

void TCustomDataCollector::SetSampleTimes(qint32 FirstSample, std::span<const double> Times)
{
    const qint64 first = FirstSample;
    const auto count = static_cast<qint64>(Times.size());
    // For example, with 2 samples, first = -1 and 3 times pass (-1 + 3 = 2), and they fill
    // elements 0 through 2.
    if (first < -1 || first + count > FSampleCount)
        throw Exception(QStringLiteral("Sample times %1 to %2 are outside the samples taken (%3)")
                            .arg(first)
                            .arg(first + count - 1)
                            .arg(FSampleCount));
    if (count == 0)
        return;
    // Allocates the store when it is still empty, so elements up to SampleCount exist before the
    // copy.
    EnsureTimeCapacity(FSampleCount);
    std::memcpy(LTimeData.data() + (first + 1), Times.data(), static_cast<size_t>(count) * sizeof(double));
}

void TCustomDataCollector::AppendSampleTimes(std::span<const double> Times)
{
    if (Times.empty())
        return;
    // Summed in 64 bits before the limit check, so a large span cannot wrap the count.
    const qint64 newCount = static_cast<qint64>(FSampleCount) + static_cast<qint64>(Times.size());
    if (newCount > MaxTimeStoreSamples)
        throw Exception(QStringLiteral("Too many samples for the time store (%1)").arg(newCount));
    EnsureTimeCapacity(newCount);
    // Writing starts at element SampleCount + 1. For example, with 5 samples and 3 times, elements
    // 6 to 8 are written and the count becomes 8.
    std::memcpy(LTimeData.data() + (static_cast<qint64>(FSampleCount) + 1), Times.data(),
                Times.size() * sizeof(double));
    // The count changes only after the copy, and one notification covers the whole batch.
    FSampleCount = static_cast<qint32>(newCount);
    FOnChangeSampleCount.Notify(this);
}

void TCustomDataCollector::ReserveSampleTimes(qint64 Count)
{
    if (Count < 0 || Count > MaxTimeStoreSamples)
        throw Exception(QStringLiteral("Too many samples for the time store (%1)").arg(Count));
    // Reserves capacity only. The size is unchanged, so TimeStoreLength and every visible value
    // stay the same.
    const auto length = static_cast<size_t>(RoundUpToChunk(Count + 1));
    if (LTimeData.capacity() < length)
        LTimeData.reserve(length);
}

qint32 TCustomDataCollector::SampleAtTime(double TargetTime, qint32 StartRange, qint32 EndRange) const
{
    Q_UNUSED(StartRange); // the search always starts at sample 0
    // EndRange below -1 means all samples, and any bound is clamped to the last sample. EndRange =
    // -1 gives hi = -1, which is returned as is.
    qint64 hi = EndRange < -1 ? static_cast<qint64>(FSampleCount) - 1 : EndRange;
    hi = std::min(hi, static_cast<qint64>(FSampleCount) - 1);
    qint64 lo = 0;
    qint64 result = hi;
    // An empty range or a one-sample range returns hi without comparing any times.
    if (result <= 0)
        return static_cast<qint32>(result);

    // Element k + 1 of the store is the time of sample k.
    const double *times = LTimeData.data() + 1;
    // Binary search over times[lo..hi]. It stops when lo and hi are adjacent or on an exact match.
    while (hi - lo > 1) {
        const qint64 mid = (lo + hi) / 2;
        result = mid;
        const int order = DayCount::Compare(times[mid], TargetTime);
        if (order < 0)
            lo = mid;
        else if (order > 0)
            hi = mid;
        else
            break;
    }
    // The two steps below settle on the first sample at or after the target. For example, with
    // times 10, 20, 30 and target 25, the search stops at 1, and since 20 < 25 the result moves up
    // to 2.
    if (DayCount::Compare(times[result], TargetTime) > 0)
        --result;
    if (DayCount::Compare(times[result], TargetTime) < 0 && result < static_cast<qint64>(FSampleCount) - 1)
        ++result;
    return static_cast<qint32>(result);
}

void TCustomDataCollector::DeleteStartingSamples(qint32 DeleteCount)
{
    if (DeleteCount > FSampleCount)
        throw Exception(QStringLiteral("BUG: Can't delete more samples than we have"));
    if (DeleteCount < 0)
        throw Exception(QStringLiteral("BUG: Can't delete a negative number of samples"));

    // Listeners are told before anything is renumbered, so they still see the old sample numbers.
    FOnDeleteStartingSamples.Notify(this, DeleteCount);

    const THostList *allHosts = FRoutes->AllHosts();
    // Each host drops its own samples, and null entries are skipped.
    for (qint32 i = 0; i < allHosts->Count(); ++i) {
        if (TCustomHostInfo *host = allHosts->Entry(i))
            host->DeleteStartingSamples(DeleteCount);
    }

    // Elements DeleteCount..SampleCount become 0..SampleCount-DeleteCount: the
    // new base time is the time of the old sample DeleteCount - 1.
    if (DeleteCount > 0 && !LTimeData.empty()) {
        const auto kept = static_cast<size_t>(FSampleCount - DeleteCount) + 1;
        // The ranges overlap, so memmove is required. For example, with 10 samples and 3 deleted,
        // old elements 3 to 10 become elements 0 to 7.
        std::memmove(LTimeData.data(), LTimeData.data() + DeleteCount, kept * sizeof(double));
    }

    // Can become negative, for example -1 - 3 = -4 when no sample was complete.
    FLastCompleteSample -= DeleteCount;

    // Routes move down with the samples. A route that is not the last one and
    // whose end reaches 0 or below is gone: an end of 0 would read as open.
    qint32 i = 0;
    while (i < FRoutes->Count()) {
        THostList *route = FRoutes->Get(i);
        const qint64 start = static_cast<qint64>(route->StartingSample()) - DeleteCount;
        const qint64 end = static_cast<qint64>(route->EndingSample()) - DeleteCount;
        const bool last = i == FRoutes->Count() - 1;
        // For example, deleting 5 samples removes a non-last route that ended at sample 5. The
        // last route is never removed, and its start and end are clamped to 0.
        if (!last && (end < 0 || (end == 0 && DeleteCount > 0))) {
            // Marks a change with a new route, which the CheckRouteChangeComplete at the end
            // reports.
            LRouteChanging = TRouteChangingSet(rcChanging) | rcNewRoute;
            FOnRouteChanging.Notify(this, true);
            // No increment follows, because the next route has moved into index i.
            FRoutes->Delete(FRoutes->IndexOf(route));
            continue;
        }
        route->SetStartingSample(static_cast<qint32>(std::max<qint64>(start, 0)));
        route->SetEndingSample(static_cast<qint32>(std::max<qint64>(end, 0)));
        ++i;
    }

    qint32 c = 0;
    // Comments before the new first sample are deleted, and the rest are shifted down.
    while (c < FInlineComments->Count()) {
        TInlineComment *comment = FInlineComments->Items(c);
        const qint64 sample = static_cast<qint64>(comment->Sample()) - DeleteCount;
        if (sample < 0) {
            FInlineComments->Delete(c);
            continue;
        }
        comment->SetSample(static_cast<qint32>(sample));
        ++c;
    }

    // Shrinking changes no element and stamps nothing, but it does raise OnChangeSampleCount.
    SetSampleCount(FSampleCount - DeleteCount);
    // Accumulates the total number of samples dropped since the last clear.
    LDeletedSamplesOffset += DeleteCount;
    // Reports the change only when one is pending and no ping list update is open.
    CheckRouteChangeComplete();
}

// --- Routes and hosts ----------------------------------------------------------

THostList *TCustomDataCollector::CollectingHostList(qint32 SampleNum)
{
    if (IsDestroying())
        return nullptr;
    if (!FRoutes)
        throw Exception(QStringLiteral("Problem!"));
    // A negative SampleNum asks for the route of the next sample, numbered FSampleCount.
    return FRoutes->CollectingHostList(SampleNum < 0 ? FSampleCount : SampleNum);
}

THostList *TCustomDataCollector::BeginRouteChange(qint32 SampleNum, bool AllowNewRoute)
{
    THostList *list = CollectingHostList(SampleNum);
    bool newRoute = false;
    // A split happens only for the last route and only when the caller allows it.
    if (list && AllowNewRoute && list == FRoutes->Last()) {
        THostList *current = CollectingHostList(FSampleCount - 1);
        // The route is split unless it began at the last taken sample. For example, with start 4
        // and 5 samples it is edited in place, while with 9 samples a copy starts at 8 and the old
        // route ends at 8.
        if (static_cast<qint64>(FSampleCount) != static_cast<qint64>(current->StartingSample()) + 1) {
            auto route = std::make_unique<THostList>(this, FTargetIPAddress);
            route->SetNotifyOnHostFree(false);
            route->Assign(*current);
            current->SetEndingSample(FSampleCount - 1);
            route->SetStartingSample(std::max(FSampleCount - 1, 0));
            list = FRoutes->Add(std::move(route));
            FOnRouteChanging.Notify(this, true);
            LRouteChanging |= rcNewRoute;
            newRoute = true;
        }
    }
    // Every call raises OnRouteChanging, with true only when a route was added.
    if (!newRoute)
        FOnRouteChanging.Notify(this, false);
    // Set on each call, so the next CheckRouteChangeComplete reports the change.
    LRouteChanging |= rcChanging;
    return list;
}

void TCustomDataCollector::CheckRouteChangeComplete()
{
    // Waits until every BeginPingListUpdate has been matched by an EndPingListUpdate.
    if (FPingListUpdateCount != 0 || !LRouteChanging.testFlag(rcChanging))
        return;
    FOnRouteChangeComplete.Notify(this, LRouteChanging.testFlag(rcNewRoute));
    // Clears the flags, so the change is reported only once.
    LRouteChanging = {};
}

qint32 TCustomDataCollector::BeginPingListUpdate()
{
    return ++FPingListUpdateCount;
}

qint32 TCustomDataCollector::EndPingListUpdate()
{
    --FPingListUpdateCount;
    const qint32 depth = FPingListUpdateCount;
    // Checking after the decrement lets the outermost End report any pending route change.
    CheckRouteChangeComplete();
    return depth;
}

void TCustomDataCollector::ClearHosts()
{
    // Returns with nothing changed while the store is unallocated, including the comments.
    if (LTimeData.empty())
        return;
    BeginRouteChange(-1, true);
    FRoutes->Clear();
    ReleaseTimeStore();
    FSampleCount = 0;
    LDeletedSamplesOffset = 0;
    FLastCompleteSample = -1;
    CheckRouteChangeComplete();
    FInlineComments->Clear();
}

void TCustomDataCollector::Reset()
{
    // Stops the timer, then the probes and lookups, before any data is freed.
    Stop();
    StopTraces();

    // Set directly so the final CheckRouteChangeComplete reports a change with a new route.
    LRouteChanging = TRouteChangingSet(rcChanging) | rcNewRoute;
    FOnRouteChanging.Notify(this, true);

    if (FMultiPing && !IsDestroying()) {
        // Keep the hosts of the ping list (emptied), free the rest.
        const THostList *collecting = CollectingHostList(-1);
        std::unordered_set<const TCustomHostInfo *> pinged;
        for (qint32 i = 0; i < collecting->Count(); ++i)
            pinged.insert(collecting->Entry(i));
        // The routes between the first and the last go first, so that no
        // route still refers to a host when it is freed.
        while (FRoutes->Count() > 2)
            FRoutes->Delete(FRoutes->Count() - 2);
        // The last route, which is kept, now starts at sample 0.
        FRoutes->Last()->SetStartingSample(0);
        THostList *allHosts = FRoutes->AllHosts();
        // From the last, so that each removal is at the end of the list.
        for (qint32 i = allHosts->Count() - 1; i >= 0; i = std::min(i, allHosts->Count()) - 1) {
            TCustomHostInfo *host = allHosts->Entry(i);
            // Hosts on the ping list are emptied and kept, while every other host is removed and
            // then freed here.
            if (host && pinged.count(host) != 0) {
                host->Clear();
                continue;
            }
            allHosts->Delete(i);
            delete host;
        }
        ReleaseTimeStore();
        FSampleCount = 0;
        LDeletedSamplesOffset = 0;
        FLastCompleteSample = -1;
        FInlineComments->Clear();
        // Engine threads read this data, so it is cleared inside the section.
        EnterThreadDataSection();
        FEngineData.clear();
        LeaveThreadDataSection();
    } else {
        ClearHosts();
    }

    if (!IsDestroying()) {
        // SetSampleCount(0) allocates the first chunk of the store and raises OnChangeSampleCount.
        FOnReset.Notify(this);
        SetSampleCount(0);
    } else {
        // A collector coming apart gets no new time store: nothing reads it.
        FSampleCount = 0;
        FOnChangeSampleCount.Notify(this);
    }

    // Clears the cache of looked-up addresses, so the next target starts without cached names.
    FHopNames->LookedUpIPs()->Clear();
    FLastFinalHopOnly = false;
    // A later call to Handle() allocates a new endpoint.
    ReleaseHandle();

    FTraceCycle->ClearThreadCount();

    // Each call is outermost and raises OnDestinationResolved, and together they leave the target
    // unresolved.
    SetTargetIPAddress(QString());
    SetTargetDNSName(QString());
    SetTracesRun(false);
    CheckRouteChangeComplete();
}

// --- Hops and settings ----------------------------------------------------------

void TCustomDataCollector::SetStoredStartingHop(qint32 Value)
{
    // -1 selects the final hop only, and the starting hop then reads as 1.
    if (Value == -1) {
        FFinalHopOnly = true;
        FStartingHop = 1;
    } else {
        FFinalHopOnly = false;
        FStartingHop = static_cast<qint16>(Value);
    }
    // Raised directly with a new route, without going through LRouteChanging.
    FOnRouteChangeComplete.Notify(this, true);
}

void TCustomDataCollector::SetTraceInterval(quint32 Value)
{
    FTraceCycle->SetInterval(Value);
}

void TCustomDataCollector::SetClock(std::shared_ptr<TWallClock> Value)
{
    // Passing null restores the system clock, so Clock() always has an object to return.
    FClock = Value ? std::move(Value) : TWallClock::System();
}

void TCustomDataCollector::SetTracesRun(bool Value)
{
    // Announces only on a false-to-true change while the target is resolved.
    const bool announce = Value && !FTracesRun && FAddressInitialized;
    FTracesRun = Value;
    if (announce)
        FOnDestinationResolved.Notify(this, nullptr);
}

void TCustomDataCollector::SetSettings(TEngineSettings *Value)
{
    // Stops watching the previous settings unless the same object is set again.
    if (FSettings && FSettings != Value)
        RemoveFreeNotification(FSettings);
    FSettings = Value;
    if (Value) {
        // Values are copied now. Later edits to the settings take effect only on another
        // SetSettings.
        FMaxStoredSampleCount = Value->MaxStoredSampleCount();
        FThreadHitDelay = static_cast<qint16>(Value->ThreadHitDelay());
        FRouteChangeExclusions = Value->RouteChangeExclusions;
        FSingleThreadDNSLookup = Value->SingleThreadDNSLookup();
        // For example, a limit of 1000 with 1200 samples deletes the oldest 200.
        if (FMaxStoredSampleCount > 0 && FMaxStoredSampleCount < FSampleCount)
            DeleteStartingSamples(FSampleCount - FMaxStoredSampleCount);
    }
    // Descriptions may now carry the settings name.
    const THostList *allHosts = FRoutes->AllHosts();
    for (qint32 i = 0; i < allHosts->Count(); ++i) {
        if (TCustomHostInfo *host = allHosts->Entry(i))
            host->Changed();
    }
    FOnDestinationResolved.Notify(this, nullptr);
    // Registered so that Notification clears FSettings when the settings object is removed.
    if (Value)
        FreeNotification(Value);
}

// --- Tracing state ------------------------------------------------------------------

TTraceState TCustomDataCollector::TraceState() const
{
    // Tracing while active, paused when samples exist, and stopped otherwise.
    if (Active())
        return tsTracing;
    return FSampleCount > 0 ? tsPaused : tsStopped;
}

bool TCustomDataCollector::Active() const
{
    return FTraceCycle->Active();
}

void TCustomDataCollector::Stop()
{
    FTraceCycle->StopTimer();
    FOnDoneTracing.Notify(this);
}

void TCustomDataCollector::StopTraces()
{
    if (FTracer)
        FTracer->StopAllPings(FHandle);
    FHopNames->CancelLookups();
}

void TCustomDataCollector::ChangeThreadCount(qint32 Delta)
{
    FTraceCycle->ChangeThreadCount(Delta);
}

TCustomPingController *TCustomDataCollector::Tracer() const
{
    if (!FTracer)
        throw Exception(QStringLiteral("Tracer not set - programming bug."));
    return FTracer;
}

void TCustomDataCollector::SetTracer(TCustomPingController *Value)
{
    // Setting the same controller again changes nothing, so the notification stays registered
    // once.
    if (Value == FTracer)
        return;
    if (FTracer)
        RemoveFreeNotification(FTracer);
    FTracer = Value;
    if (FTracer)
        FreeNotification(FTracer);
}

THandle TCustomDataCollector::Handle()
{
    // Allocated on first use, and each message is forwarded to the virtual DefaultHandler.
    if (FHandle == 0)
        FHandle = MessageEndpoints::Allocate([this](TMessage &Message) { DefaultHandler(Message); });
    return FHandle;
}

void TCustomDataCollector::ReleaseHandle() noexcept
{
    if (FHandle == 0)
        return;
    const THandle handle = FHandle;
    // Zeroed before the release, so a call re-entering during it sees no handle.
    FHandle = 0;
    MessageEndpoints::Release(handle);
}

// --- Thread data section ----------------------------------------------------------------

void TCustomDataCollector::EnterThreadDataSection()
{
    LLockCritical.lock();
    // The flag is set only after the lock is held. EngineData and SetEngineData test this flag.
    LThreadDataLocked = true;
}

void TCustomDataCollector::LeaveThreadDataSection()
{
    LThreadDataLocked = false;
    LLockCritical.unlock();
}

QVariant TCustomDataCollector::EngineData() const
{
    if (!LThreadDataLocked)
        throw Exception(QStringLiteral("You must lock the engine data before accessing it, to make it thread safe."));
    return FEngineData;
}

void TCustomDataCollector::SetEngineData(const QVariant &Value)
{
    if (!LThreadDataLocked)
        throw Exception(QStringLiteral("You must lock the engine data before accessing it, to make it thread safe."));
    FEngineData = Value;
}

// --- Inline comments ----------------------------------------------------------------------

void TCustomDataCollector::CommentListChange(TObject *Sender, TInlineComment *Comment, TCommentListAction Action)
{
    Q_UNUSED(Sender);
    // Only added comments are checked. For example, with 10 samples a comment at sample 12 moves
    // to 9, while one at exactly 10 is left as it is.
    if (Action == TCommentListAction::Added && Comment && Comment->Sample() > FSampleCount)
        Comment->SetSample(FSampleCount - 1);
}

// --- TDataCollector -------------------------------------------------------------------------

TDataCollector::TDataCollector(TComponent *Owner) : TCustomDataCollector(Owner) {}

TDataCollector::~TDataCollector()
{
    // Runs the destruction sequence while this object is still whole. The base destructor's call
    // then returns at once.
    BeforeDestruction();
}
