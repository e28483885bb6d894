#pragma once

#include "Component.h"
#include "DataTypes.h"
#include "MulticastNotifier.h"

#include <QString>
#include <QtGlobal>

#include <atomic>
#include <concepts>
#include <memory>
#include <optional>
#include <span>
#include <vector>

class TCustomDataCollector;
class TCustomHostInfo;
class TRoutes;
class TStream;

// Host names that stand for "no usable name" (besides the empty string).
inline constexpr char DNS_NAME_NOT_FOUND[] = " -------------- "; // lookup gave no name
inline constexpr char DNS_NAME_NOT_AVAILABLE[] = "N/A";
inline constexpr char DNS_NAME_RESOLVING[] = "(resolving host name)"; // lookup under way

// True when `name` is neither empty nor one of the name markers above.
bool IsUsableHostName(const QString &name);

// Longest text, in UTF-8 bytes, that a save file can hold in one string field.
inline constexpr qint64 MaxSaveStringBytes = 65535;

// Raises EFileFormatNotSupported when `text` needs more than 65535 UTF-8
// bytes; `what` names the text in the message (e.g. "The host name of
// 10.0.0.1"). Writers call this before the first byte goes out, so that a
// file that could not be read back is never started.
void ValidateSaveString(const QString &text, const QString &what);

// True when `text` fits one string field of a save file.
bool FitsSaveString(const QString &text);

// The same check with the name made only for the message: `what()` runs
// only when `text` is too long, so that checking every host of a large
// save formats nothing.
template <typename TName>
requires std::invocable<TName>
void ValidateSaveString(const QString &text, TName &&what)
{
    if (!FitsSaveString(text))
        ValidateSaveString(text, QString(what()));
}

// What hosts, host lists and routes ask of the data collector they belong
// to. TCustomDataCollector implements it (hosts, lists and routes are
// constructed with the collector's `this`); tests may implement it with a
// small fake. Each call is made on the user-interface thread.
class HostCollectorLink
{
public:
    virtual ~HostCollectorLink() = default;

    // The collector itself; null for a link that is not a data collector.
    virtual TCustomDataCollector *dataCollector() noexcept = 0;
    // The host factory: a new host bound to this collector, not added
    // anywhere (the collector's CreateHostInfo).
    virtual TCustomHostInfo *createHostInfo() = 0;
    // Time of a sample number, with the collector's errors (its GetTimeData).
    virtual double timeOfSample(qint32 sampleNum) = 0;
    // The collector's routes, or null when it has none (yet or any more).
    virtual TRoutes *hostRoutes() noexcept = 0;
    // The settings name that descriptions end with (" - " + name), or
    // nothing when the collector has no settings or they do not ask for it.
    virtual std::optional<QString> descriptionSettingName() = 0;
    // Lets the collector's OnGetHostDescription handler, if one is set,
    // replace a host's description.
    virtual void describeHost(TCustomHostInfo *hostInfo, QString &description) = 0;
};

// Alerts attached to a host. Nothing in this system creates them; only their
// count is consulted.
class TAlert : public TObject
{
};
using TAlertList = std::vector<std::unique_ptr<TAlert>>;

// One network node seen while tracing a target (a hop or the target) with
// one 16-bit sample per trace cycle of its collector.
//
// Samples are numbered like the collector's trace cycles. LSamples[i] holds
// sample StartSampleOffset + i for i < FSampleCount; numbers past the stored
// range read SAMPLE_NOT_TAKEN, numbers before it SAMPLE_ABSENT.
//
// Version numbers are save-file versions scaled by 10000 (4.1 is 41000;
// -1 means the current version).
class TCustomHostInfo : public TComponent
{
public:
    // Bytes per stored sample.
    static constexpr qint32 SAMPLE_SIZE = 2;

    explicit TCustomHostInfo(HostCollectorLink *ADataCollector);
    ~TCustomHostInfo() override;

    // Drops all samples (start offset 0), clears IsPlaceholder, sets
    // Unreachable, then Changed. Address, name, ID and alerts stay.
    void Clear();
    // Takes over address, name, start offset, samples, Unreachable and
    // IsPlaceholder; then Changed and OnSampleCountChange. ID, alerts,
    // entered name and collector stay.
    virtual void Assign(const TCustomHostInfo &Source);

    const QString &IPAddress() const noexcept { return FIPAddress; }
    // Stores the value trimmed, then Changed.
    void SetIPAddress(const QString &Value);
    const QString &HostName() const noexcept { return FHostName; }
    // Stores the value as given, then Changed.
    void SetHostName(const QString &Value);
    QString HostDescription() { return GetHostDescription(); }
    QString FullHostDescription() { return GetFullHostDescription(); }
    const QString &EnteredTargetName() const noexcept { return FEnteredTargetName; }
    void SetEnteredTargetName(const QString &Value) { FEnteredTargetName = Value; }
    // Made when the host is, written out when first asked for (most hosts of
    // a load take the ID their record holds).
    const QString &UniqueID() const;
    void SetUniqueID(const QString &Value);

    bool IsPlaceholder() const noexcept { return FIsPlaceholder; }
    void SetIsPlaceholder(bool Value) noexcept { FIsPlaceholder = Value; }
    // True while no stored sample is 0 or more.
    bool Unreachable() const noexcept { return FUnReachable; }
    // Sample number of the first stored sample.
    qint32 StartSampleOffset() const noexcept { return FStartSampleOffset; }
    // The number of the first sample not held (stored count + start offset).
    qint32 SampleCount() const { return GetSampleCount(); }
    // Number of stored samples (from StartSampleOffset on).
    qint32 StoredSampleCount() const noexcept { return FSampleCount; }
    // The stored samples, element i being sample StartSampleOffset + i; for
    // loops over many samples without a call per sample.
    std::span<const TSample> StoredSamples() const noexcept;
    // Length of the sample array (at least StoredSampleCount).
    qint64 SampleCapacity() const noexcept { return static_cast<qint64>(LSamples.size()); }

    // Sample by number (the Items property).
    TSample Items(qint32 Index) const { return GetItems(Index); }
    double TimeOfSample(qint32 SampleNum) { return GetTimeOfSample(SampleNum); }

    TCustomDataCollector *DataCollector() const noexcept;
    HostCollectorLink *CollectorLink() const noexcept { return FDataCollector; }
    void SetDataCollector(HostCollectorLink *Value) noexcept { FDataCollector = Value; }

    // The notifiers are made on first use: most hosts of a large data set
    // never have a handler.
    TOnChangeNotifier *OnChangeNotifier() const;
    TSampleCountChangeNotifier *OnSampleCountChange() const;

    TAlertList &Alerts() noexcept { return FAlerts; }
    const TAlertList &Alerts() const noexcept { return FAlerts; }
    void ClearAlerts();
    // Both: the alert list is not empty (the argument is not consulted).
    bool HasAlerts(bool VisibleOnly = false) const noexcept;
    bool HasFiringAlerts(bool VisibleOnly = false) const noexcept;

    // Address empty or "-".
    bool IsEmpty() const;

    virtual QString GetHostDescription();
    virtual QString GetFullHostDescription();
    // Raises OnChangeNotifier with the host as sender.
    virtual void Changed();
    virtual TSample GetItems(qint32 Index) const;
    // Stores one sample: ignored before the start offset; raises "Error
    // setting a sample - count too high!" at or past SampleCount.
    virtual void SetItems(qint32 SampleNum, TSample Sample);
    // Grows the array (chunks of 1024, new elements SAMPLE_NOT_TAKEN) as
    // needed and sets the count; never shrinks the array.
    virtual void SetSampleCount(qint32 Value);
    virtual qint32 GetSampleCount() const;
    // Stores Sample at SampleNum, filling any samples between the old end
    // and SampleNum with InitVal. An empty host given InitVal
    // SAMPLE_NOT_TAKEN starts its data at SampleNum instead.
    virtual void StoreSample(qint32 SampleNum, TSample Sample, TSample InitVal);
    // Writes the host record for samples StartingSample..EndingSample.
    // Refuses (before writing anything) texts too long for a save file.
    virtual void SaveToStream(TStream &Stream, qint32 StartingSample, qint32 EndingSample, qint64 VersionNumber) const;
    // Reads one host record. Counts that cannot be honoured raise
    // ECorruptSaveFileError, samples that the data ends before
    // ETruncatedSaveFileError; memory grows only with the bytes that arrive.
    virtual void LoadFromStream(TStream &Stream, qint64 VersionNumber);
    // Drops the first DeleteCount sample numbers (the collector renumbers
    // all samples down by DeleteCount).
    virtual void DeleteStartingSamples(qint32 DeleteCount);

    // Appends one sample.
    void AddSample(TSample Sample);
    // The collector's time of SampleNum (its errors pass); 0 without one.
    double GetTimeOfSample(qint32 SampleNum);

    // Raises EFileFormatNotSupported when a text this host writes into a
    // save file of VersionNumber exceeds 65535 UTF-8 bytes. SaveToStream
    // calls it first; a collector calls it for every host before it writes.
    void ValidateForSave(qint64 VersionNumber) const;

private:
    // Grows LSamples to at least `needed` elements (a multiple of 1024),
    // new elements SAMPLE_NOT_TAKEN.
    void EnsureCapacity(qint64 needed);
    void NotifySampleCountChange();
    QString SettingNameSuffix() const;
    void ReadSamples(TStream &Stream, qint32 count);

    bool FIsPlaceholder = false;
    bool FUnReachable = true;
    qint32 FSampleCount = 0;
    qint32 FStartSampleOffset = 0;
    // The groups of the ID the host was made with, until the ID is written
    // out into FUniqueID or replaced (FIDNumber 0 from then on).
    quint32 FIDStamp = 0;
    mutable std::atomic<quint32> FIDNumber{0};
    mutable std::unique_ptr<TOnChangeNotifier> FOnChangeNotifier;
    HostCollectorLink *FDataCollector = nullptr;
    mutable std::unique_ptr<TSampleCountChangeNotifier> FOnSampleCountChange;
    QString FIPAddress;
    QString FHostName;
    TAlertList FAlerts;
    mutable QString FUniqueID;
    QString FEnteredTargetName;
    std::vector<TSample> LSamples;
};
