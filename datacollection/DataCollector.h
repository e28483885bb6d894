#pragma once

#include "CollectorClock.h"
#include "Component.h"
#include "DataTypes.h"
#include "Exceptions.h"
#include "HopNames.h"
#include "HostInfo.h"
#include "InlineComments.h"
#include "MessageEndpoints.h"
#include "MulticastNotifier.h"
#include "PingControllerInterface.h"
#include "ReplyIntake.h"
#include "SaveFile.h"
#include "TraceCycle.h"
#include "WinsockUtils.h"

#include <QByteArray>
#include <QFlags>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QtGlobal>

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

class TCustomDataCollector;
class TEngineSettings;
class THostList;
class TRoutes;
class TStream;

enum TRouteChangingType { rcChanging = 0x1, rcNewRoute = 0x2 };
Q_DECLARE_FLAGS(TRouteChangingSet, TRouteChangingType)
Q_DECLARE_OPERATORS_FOR_FLAGS(TRouteChangingSet)

enum TTraceState { tsStopped, tsTracing, tsPaused };

// Handlers of the collector (not multicast).
using TGetHostDescriptionEvent =
    TEvent<TCustomDataCollector * /*DataCollector*/, TCustomHostInfo * /*HostInfo*/, QString & /*Description*/>;
using TSaveJSONHeaderEvent = TEvent<TObject * /*Sender*/, nlohmann::ordered_json & /*JSONHeader*/>;
using TGetAutoInterhopDelayEvent = TEvent<TCustomDataCollector * /*DataCollector*/, qint16 & /*HitDelay*/>;

// One data set of a trace: the target, the routes and hosts with their
// samples, the time of every sample, inline comments, and the notifiers
// through which views follow changes.
//
// Time store: element k holds the time of sample k - 1 (element 0 is the base
// time, just before sample 0). It grows in chunks of 1024 elements, is never
// shorter than SampleCount + 1 once allocated, and stays unallocated (empty)
// from construction until the first Reset or SetSampleCount.
//
// Everything runs on the user-interface thread except the thread data
// section (EnterThreadDataSection, EngineData), which engine threads use.
//
// Construction: create collectors with `new TDataCollector` or a class
// derived from TCustomDataCollector whose own constructor is complete; the
// constructor makes no virtual call. A class that overrides a virtual
// operation calls BeforeDestruction() first thing in its destructor, so that
// the destruction sequence still reaches its overrides.
class TCustomDataCollector : public TComponent, public HostCollectorLink
{
public:
    // Chunk in which the time store grows.
    static constexpr qint32 TimeStoreChunk = 1024;

    explicit TCustomDataCollector(TComponent *Owner = nullptr);
    ~TCustomDataCollector() override;

    TComponent *Owner() const noexcept { return FOwner; }

    // --- Host factory ---------------------------------------------------
    // A new host bound to this collector; not added anywhere.
    virtual std::unique_ptr<TCustomHostInfo> CreateHostInfo();

    // --- Target ---------------------------------------------------------
    const QString &TargetIPAddress() const noexcept { return FTargetIPAddress; }
    // Trims, unsettles the target, raises OnDestinationResolved (outermost
    // assignment only).
    void SetTargetIPAddress(const QString &Value);
    const QString &TargetDNSName() const noexcept { return FTargetDNSName; }
    void SetTargetDNSName(const QString &Value);
    // Stores both target fields as given, without trimming or notification,
    // and marks the target settled (loading and copying use this).
    void AssignTargetFields(const QString &IPAddress, const QString &DNSName);
    // Usable DNS name, else the IP address, else "".
    QString TargetAddress() const;
    // TargetAddress, the settings name when asked for, then OnGetHostDescription.
    QString TargetDescription();
    void SetTargetDescription(const QString &Value);
    const QString &SpecifiedTargetName() const noexcept { return FSpecifiedTargetName; }
    void SetSpecifiedTargetName(const QString &Value) { FSpecifiedTargetName = Value; }
    bool IsNameResolved() const noexcept { return FAddressInitialized; }
    void SetIsNameResolved(bool Value) noexcept { FAddressInitialized = Value; }
    qint16 TimeZoneOffset() const noexcept { return FTimeZoneOffset; }
    void SetTimeZoneOffset(qint16 Value) noexcept { FTimeZoneOffset = Value; }
    const QString &TimeZoneName() const noexcept { return FTimezoneName; }
    void SetTimeZoneName(const QString &Value) { FTimezoneName = Value; }

    // --- Samples and time -----------------------------------------------
    qint32 SampleCount() const noexcept { return FSampleCount; }
    // Grows the time store to hold Value samples; a grown count stamps its
    // last new sample with the current time. Raises OnChangeSampleCount.
    // A negative Value raises an error and changes nothing.
    void SetSampleCount(qint32 Value);
    // Time of SampleNum (-1: the base time); grows the store as needed.
    void SetSampleTime(qint32 SampleNum, double CurTime);
    // Time of Sample (the TimeData property); -1 gives the base time.
    double GetTimeData(qint32 Sample) const;
    double TimeData(qint32 Sample) const { return GetTimeData(Sample); }
    // Sample whose time is the first at or after TargetTime, searching
    // samples 0..EndRange (EndRange < -1: all). StartRange is not consulted.
    qint32 SampleAtTime(double TargetTime, qint32 StartRange, qint32 EndRange) const;
    // Drops the oldest DeleteCount samples and renumbers everything.
    void DeleteStartingSamples(qint32 DeleteCount);

    // Bulk access to the time store, for loops over many samples.
    // Times of samples 0..SampleCount-1 (empty while unallocated).
    std::span<const double> SampleTimes() const noexcept;
    // Element 0 and the sample times: elements 0..SampleCount.
    std::span<const double> TimeStore() const noexcept;
    // Allocated length of the time store (0 while unallocated).
    qint64 TimeStoreLength() const noexcept { return static_cast<qint64>(LTimeData.size()); }
    // Sets the times of samples FirstSample .. FirstSample + size - 1
    // (FirstSample may be -1 for the base time); they must lie below
    // SampleCount. No notification.
    void SetSampleTimes(qint32 FirstSample, std::span<const double> Times);
    // Appends one sample per time: SampleCount grows by Times.size() and
    // OnChangeSampleCount is raised once.
    void AppendSampleTimes(std::span<const double> Times);
    // Makes room for `Count` samples without changing anything visible.
    // Raises an error for a count outside 0..2^31-2.
    void ReserveSampleTimes(qint64 Count);
    // Largest sample count the time store can hold.
    static constexpr qint64 MaxTimeStoreSamples = 0x7FFFFFFE;

    qint32 LastCompleteSample() const noexcept { return FLastCompleteSample; }
    void SetLastCompleteSample(qint32 Value) noexcept { FLastCompleteSample = Value; }
    qint32 DeletedSamplesOffset() const noexcept { return LDeletedSamplesOffset; }
    qint32 LastSampleLoggedToFile() const noexcept { return LLastSampleLoggedToFile; }
    void SetLastSampleLoggedToFile(qint32 Value) noexcept { LLastSampleLoggedToFile = Value; }

    // --- Routes and hosts ------------------------------------------------
    TRoutes *Routes() const noexcept { return FRoutes.get(); }
    // The route collecting SampleNum (negative: SampleCount, the next sample).
    // Null while the collector is being destroyed.
    THostList *CollectingHostList(qint32 SampleNum);
    // Frees every host and sample; keeps target and settings.
    void ClearHosts();
    // Back to an empty data set with no target.
    void Reset();

    // The host list to change when the hops of SampleNum change; splits off a
    // new route when the collecting route already holds earlier samples.
    THostList *BeginRouteChange(qint32 SampleNum, bool AllowNewRoute);
    virtual void CheckRouteChangeComplete();
    qint32 BeginPingListUpdate();
    qint32 EndPingListUpdate();
    qint32 PingListUpdateCount() const noexcept { return FPingListUpdateCount; }
    TRouteChangingSet RouteChanging() const noexcept { return LRouteChanging; }

    // --- Hops and settings -------------------------------------------------
    qint16 StartingHop() const noexcept { return FStartingHop; }
    void SetStartingHop(qint16 Value) noexcept { FStartingHop = Value; }
    bool FinalHopOnly() const noexcept { return FFinalHopOnly; }
    void SetFinalHopOnly(bool Value) noexcept { FFinalHopOnly = Value; }
    qint32 StoredStartingHop() const noexcept { return FFinalHopOnly ? -1 : FStartingHop; }
    void SetStoredStartingHop(qint32 Value);
    qint16 ThreadHitDelay() const noexcept { return FThreadHitDelay; }
    void SetThreadHitDelay(qint16 Value) noexcept { FThreadHitDelay = Value; }
    qint32 MaxSampleCount() const noexcept { return FMaxSampleCount; }
    void SetMaxSampleCount(qint32 Value) noexcept { FMaxSampleCount = Value; }
    qint32 MaxStoredSampleCount() const noexcept { return FMaxStoredSampleCount; }
    void SetMaxStoredSampleCount(qint32 Value) noexcept { FMaxStoredSampleCount = Value; }
    bool MultiPing() const noexcept { return FMultiPing; }
    void SetMultiPing(bool Value) noexcept { FMultiPing = Value; }
    quint32 TraceInterval() const noexcept { return FTraceCycle->Interval(); }
    void SetTraceInterval(quint32 Value);
    bool TracesRun() const noexcept { return FTracesRun; }
    void SetTracesRun(bool Value);
    const TSubnetList &RouteChangeExclusions() const noexcept { return FRouteChangeExclusions; }
    bool SingleThreadDNSLookup() const noexcept { return FSingleThreadDNSLookup; }

    TEngineSettings *Settings() const noexcept { return FSettings; }
    void SetSettings(TEngineSettings *Value);

    // --- Tracing state -----------------------------------------------------
    TTraceState TraceState() const;
    bool Active() const;
    bool IsRunning() const { return Active(); }
    // Disables the timer and raises OnDoneTracing.
    void Stop();
    // Stops the tracer's probes for this collector and cancels pending lookups.
    void StopTraces();
    qint32 ThreadCount() const noexcept { return FTraceCycle->ThreadCount(); }
    void ChangeThreadCount(qint32 Delta);
    // Raises "Tracer not set - programming bug." when no tracer is set.
    TCustomPingController *Tracer() const;
    bool HasTracer() const noexcept { return FTracer != nullptr; }
    void SetTracer(TCustomPingController *Value);
    // The timer that starts each trace cycle (a QTimer unless replaced).
    TTraceTimer *Timer() const noexcept { return FTraceCycle->Timer(); }
    // Replaces the trace timer (stopped, given the trace interval).
    void SetTraceTimer(std::unique_ptr<TTraceTimer> Value) { FTraceCycle->SetTimer(std::move(Value)); }
    // The clock that stamps new samples and saves (the local clock unless
    // replaced; never null).
    const TWallClock &Clock() const noexcept { return *FClock; }
    void SetClock(std::shared_ptr<TWallClock> Value);

    // The message endpoint, created on first use.
    THandle Handle();
    bool HandleAllocated() const noexcept { return FHandle != 0; }

    // --- Thread data section ------------------------------------------------
    void EnterThreadDataSection();
    void LeaveThreadDataSection();
    // Raise "You must lock the engine data before accessing it, to make it
    // thread safe." outside the thread data section.
    QVariant EngineData() const;
    void SetEngineData(const QVariant &Value);

    // --- Owned objects --------------------------------------------------------
    TInlineComments *InlineComments() const noexcept { return FInlineComments.get(); }
    QStringList &ExtraData() noexcept { return FExtraData; }
    const QString &UniqueID() const noexcept { return FUniqueID; }
    void SetUniqueID(const QString &Value) { FUniqueID = Value; }
    TDNSLookupList *LookedUpIPs() const noexcept { return FHopNames->LookedUpIPs(); }
    std::vector<std::unique_ptr<THostLookup>> &DNSNameLookupList() noexcept { return FHopNames->PendingLookups(); }

    // --- Live tracing (live/) -------------------------------------------------
    // The trace cycle, the reply intake with route tracking, and the names of
    // target and hops; the members above under their own names delegate to
    // these.
    TTraceCycle &TraceCycle() const noexcept { return *FTraceCycle; }
    TReplyIntake &ReplyIntake() const noexcept { return *FReplyIntake; }
    THopNames &HopNames() const noexcept { return *FHopNames; }

    // --- Notifiers -------------------------------------------------------------
    TBeginTracingNotifier *OnBeginTracing() const noexcept { return &FOnBeginTracing; }
    TDoneTracingNotifier *OnDoneTracing() const noexcept { return &FOnDoneTracing; }
    TRouteChangeCompleteNotifier *OnRouteChangeComplete() const noexcept { return &FOnRouteChangeComplete; }
    TRouteChangingNotifier *OnRouteChanging() const noexcept { return &FOnRouteChanging; }
    TDestinationResolvedNotifier *OnDestinationResolved() const noexcept { return &FOnDestinationResolved; }
    TNewSampleNotifier *OnAddSample() const noexcept { return &FOnAddSample; }
    TSampleCountChangeNotifier *OnChangeSampleCount() const noexcept { return &FOnChangeSampleCount; }
    TThreadCountChangedNotifier *OnThreadCountChanged() const noexcept { return &FOnThreadCountChanged; }
    TDeleteStartingSamplesNotifier *OnDeleteStartingSamples() const noexcept { return &FOnDeleteStartingSamples; }
    TEngineErrorNotifier *OnEngineError() const noexcept { return &FOnEngineError; }
    TNewHostNotifier *OnNewHost() const noexcept { return &FOnNewHost; }
    TQueueOverflowChangeNotifier *OnQueueOverflowChange() const noexcept { return &FOnQueueOverflowChange; }
    TCompleteSampleNotifier *OnCompleteSample() const noexcept { return &FOnCompleteSample; }
    TResetNotifier *OnReset() const noexcept { return &FOnReset; }
    TCompleteSampleNotifier *OnAllPacketsSentForSample() const noexcept { return &FOnAllPacketsSentForSample; }
    TFreeNotifier *OnFreeing() const noexcept { return &FOnFreeing; }
    TTraceTimerFiredNotifier *OnTraceTimerFired() const noexcept { return &FTraceTimerFired; }
    TDataLoadedNotifier *OnSampleSetLoaded() const noexcept { return &FOnSampleSetLoaded; }

    const TGetHostDescriptionEvent &OnGetHostDescription() const noexcept { return FOnGetHostDescription; }
    void SetOnGetHostDescription(const TGetHostDescriptionEvent &Value) { FOnGetHostDescription = Value; }
    const TSaveJSONHeaderEvent &OnSaveJSONHeader() const noexcept { return FOnSaveJSONHeader; }
    void SetOnSaveJSONHeader(const TSaveJSONHeaderEvent &Value) { FOnSaveJSONHeader = Value; }
    const TGetAutoInterhopDelayEvent &OnGetAutoInterhopDelay() const noexcept { return FOnGetAutoInterhopDelay; }
    void SetOnGetAutoInterhopDelay(const TGetAutoInterhopDelayEvent &Value) { FOnGetAutoInterhopDelay = Value; }

    // --- Save files --------------------------------------------------------------
    // Replaces the whole content by the data set of a save file (any version
    // from 2.0 to 4.1, compressed or not). Errors get the prefix
    // "Error Loading file: "<FileName>"." and leave the collector empty, or
    // with what was read when Options.Salvage is set.
    void LoadFromFile(const QString &FileName, const TLoadOptions &Options = TLoadOptions());
    virtual void LoadFromStream(TStream &Stream, const TLoadOptions &Options = TLoadOptions());
    // The error a salvaging load dropped ("" when none was).
    const QString &SalvagedError() const noexcept { return LSalvagedError; }
    // Why the comment section of the last load ended before its count (a
    // damaged or cut compressed body): the load keeps the comments read
    // before, and this says so ("" when the section was whole).
    const QString &CommentsError() const noexcept { return LCommentsError; }
    // Version (scaled by 10000) of the file last loaded; 0 when the load
    // failed or ended before the version was read.
    qint64 LoadedVersion() const noexcept { return LLoadedVersion; }

    // Writes samples StartSample..EndingSample (EndingSample -1: to the last)
    // as a save file of VersionNumber (-1: the current version) through a
    // temporary file in the same folder that replaces FileName when complete
    // (TFileReplacer: a link is kept and its file replaced, a device or FIFO
    // written into). Errors of the file raise EFCreateError.
    void SaveToFile(const QString &FileName, qint64 VersionNumber);
    void SaveToFile(const QString &FileName, qint32 StartSample, qint32 EndingSample, qint64 VersionNumber,
                    bool Compress = true);
    virtual void SaveToStream(TStream &Stream, qint32 StartingSample, qint32 EndingSample, qint64 VersionNumber,
                              bool Compress);
    // Marker, signature and version.
    void WriteHeaderToStream(TStream &Stream, qint64 VersionNumber);
    // Host count, routes, sample count, times and host records. AllSavedHosts
    // (null: a list of its own) receives the hosts written, in record order.
    void SaveRoutesToStream(TStream &Stream, TRoutes *SaveRoutes, qint32 StartingSample, qint32 EndingSample,
                            qint64 VersionNumber, TSavedHostList *AllSavedHosts, bool FinalRouteOnly);
    // The comments of the range whose host is none or one of AllSavedHosts.
    void SaveCommentsToStream(TStream &Stream, qint32 StartingSample, qint32 EndingSample,
                              const TSavedHostList *AllSavedHosts);

    // --- Copy and merge (DataSetMerge.cpp) ----------------------------------------
    // Makes this collector a copy of Source (hosts, routes, samples, times,
    // comments; not the time zone, the specified name or settings) and raises
    // the notifications of a load. With ClearInput, Source's hosts are
    // emptied as they are copied and Source is reset at the end.
    void Assign(TCustomDataCollector &Source, bool ClearInput = false);
    // Joins the data set of InputSource (same target) into this one, samples
    // interleaved by time; InputSource is not changed. Raises "The
    // destination IPs much match to be able to load multiple data sets."
    // (nothing changed) when the targets differ.
    virtual void MergeData(TCustomDataCollector &InputSource);
    // Appends a trace break sample at SampleTime, or 0.1 s after the last
    // sample when that is later.
    void InsertTraceBreak(double SampleTime);
    // The host of AllHosts to use for a hop address at SampleNum, created
    // (into AllHosts only) when none fits.
    TCustomHostInfo *FindOrCreateHost(const QString &Address, qint32 SampleNum, bool UseAddressMatching);

    // --- HostCollectorLink ---------------------------------------------------------
    TCustomDataCollector *dataCollector() noexcept override { return this; }
    TCustomHostInfo *createHostInfo() override { return CreateHostInfo().release(); }
    double timeOfSample(qint32 sampleNum) override { return GetTimeData(sampleNum); }
    TRoutes *hostRoutes() noexcept override { return FRoutes.get(); }
    std::optional<QString> descriptionSettingName() override;
    void describeHost(TCustomHostInfo *hostInfo, QString &description) override;

protected:
    // The destruction sequence: destruction notices, OnFreeing, Reset. Runs
    // once; errors are dropped (a destructor never throws). Classes that
    // override virtual operations call it first in their destructors.
    void BeforeDestruction() noexcept;

    void Notification(TComponent *component, TOperation operation) override;
    // The end of a load or a merge: the sample count is set, the hosts of the
    // collecting route (and the target when that route does not reach it)
    // are announced, then the destination, the route change and the loaded
    // data set.
    void AnnounceLoadedDataSet();
    // Messages posted to the endpoint; nothing is handled here.
    virtual void DefaultHandler(TMessage &Message);

    void SetRouteChanging(TRouteChangingSet Value) noexcept { LRouteChanging = Value; }
    // Grows the time store so that element n exists (chunks of 1024, new
    // elements 0).
    void EnsureTimeCapacity(qint64 n);
    void ReleaseHandle() noexcept;
    // Frees the time store (back to unallocated).
    void ReleaseTimeStore() noexcept;

    bool FMultiPing = false;
    TRouteChangingSet LRouteChanging;
    THandle FHandle = 0;
    bool FLastFinalHopOnly = false;
    qint32 LDeletedSamplesOffset = 0;
    std::vector<double> LTimeData;
    qint16 FStartingHop = 1;
    qint32 FSampleCount = 0;
    QString FTargetIPAddress;
    QString FTargetDNSName;
    qint16 FThreadHitDelay = 25;
    bool FAddressInitialized = false;
    qint32 FMaxSampleCount = 0;
    std::unique_ptr<TTraceCycle> FTraceCycle;
    std::unique_ptr<TReplyIntake> FReplyIntake;
    std::unique_ptr<THopNames> FHopNames;
    std::shared_ptr<TWallClock> FClock = TWallClock::System();
    qint32 FMaxStoredSampleCount = 0;
    bool FFinalHopOnly = false;
    mutable TBeginTracingNotifier FOnBeginTracing;
    mutable TDoneTracingNotifier FOnDoneTracing;
    mutable TRouteChangeCompleteNotifier FOnRouteChangeComplete;
    mutable TRouteChangingNotifier FOnRouteChanging;
    mutable TDestinationResolvedNotifier FOnDestinationResolved;
    mutable TNewSampleNotifier FOnAddSample;
    mutable TSampleCountChangeNotifier FOnChangeSampleCount;
    mutable TThreadCountChangedNotifier FOnThreadCountChanged;
    mutable TDeleteStartingSamplesNotifier FOnDeleteStartingSamples;
    mutable TEngineErrorNotifier FOnEngineError;
    mutable TNewHostNotifier FOnNewHost;
    mutable TQueueOverflowChangeNotifier FOnQueueOverflowChange;
    mutable TCompleteSampleNotifier FOnCompleteSample;
    mutable TResetNotifier FOnReset;
    mutable TCompleteSampleNotifier FOnAllPacketsSentForSample;
    std::unique_ptr<TInlineComments> FInlineComments;
    mutable TFreeNotifier FOnFreeing;
    QString FUniqueID;
    QStringList FExtraData;
    qint32 FLastCompleteSample = -1;
    TEngineSettings *FSettings = nullptr;
    std::unique_ptr<TRoutes> FRoutes;
    mutable TTraceTimerFiredNotifier FTraceTimerFired;
    mutable TDataLoadedNotifier FOnSampleSetLoaded;
    qint32 FPingListUpdateCount = 0;
    std::recursive_mutex LLockCritical;
    QVariant FEngineData;
    std::atomic<bool> LThreadDataLocked = false;
    qint32 LNestedNameAssign = 0;
    QString FSpecifiedTargetName;
    TGetHostDescriptionEvent FOnGetHostDescription;
    bool FTracesRun = false;
    qint16 FTimeZoneOffset = 0;
    TGetAutoInterhopDelayEvent FOnGetAutoInterhopDelay;
    TSaveJSONHeaderEvent FOnSaveJSONHeader;
    QString FTimezoneName;
    TSubnetList FRouteChangeExclusions;
    qint32 LLastSampleLoggedToFile = 0;
    bool FSingleThreadDNSLookup = false;
    TCustomPingController *FTracer = nullptr;
    QString LSalvagedError;
    QString LCommentsError;
    qint64 LLoadedVersion = 0;

private:
    friend class TSaveFileReader;

    void CommentListChange(TObject *Sender, TInlineComment *Comment, TCommentListAction Action);
    // Closes one nested target-name assignment; true when none is left open.
    bool CloseNameAssign() noexcept;
    // Stores `Value` trimmed in `assigned`, clears `other` when the target
    // was settled, and (outermost assignment only) keeps `Value` as the
    // specified name and raises OnDestinationResolved.
    void SetTargetName(QString &assigned, QString &other, const QString &Value);

    TComponent *FOwner = nullptr;
    bool FDestructionStarted = false;
};

// The collector component placed on windows; adds nothing.
class TDataCollector : public TCustomDataCollector
{
public:
    explicit TDataCollector(TComponent *Owner = nullptr);
    ~TDataCollector() override;
};
