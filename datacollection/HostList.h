#pragma once

#include "Component.h"
#include "Exceptions.h"
#include "HostInfo.h"
#include "MulticastNotifier.h"

#include <QString>
#include <QtGlobal>

#include <memory>
#include <vector>

// An index outside a list's entries.
TV_DECLARE_EXCEPTION(EListError, Exception);

// Raises EListError "List index out of bounds (<index>)". Out of line, so
// that the checks on hot paths build no message until one fails.
[[noreturn]] void ThrowListIndexError(qint32 Index);

// One route: the hops on the way to a target, in hop order, for a span of
// sample numbers. An entry may be empty; reading it gives the list's own
// placeholder host (IsPlaceholder true, created once, owned by the list).
//
// The list refers to hosts it does not own. With NotifyOnHostFree it watches
// its hosts and drops every entry of a host that is destroyed.
//
// A placeholder host is never stored as an entry: Put, Add and Assign store
// an empty entry for it, so that no entry can outlive the list that owns the
// placeholder (route copies made during a route change stay valid after the
// older route is freed).
class THostList : public TComponent
{
public:
    THostList(HostCollectorLink *ADataCollector, const QString &Destination);
    ~THostList() override;

    const TNotifyEvent &OnChange() const noexcept { return FOnChange; }
    void SetOnChange(const TNotifyEvent &Value) { FOnChange = Value; }

    qint32 StartingSample() const noexcept { return FStartingSample; }
    void SetStartingSample(qint32 Value) noexcept { FStartingSample = Value; }
    // Last sample of the route; 0 or less while the route is open.
    qint32 EndingSample() const noexcept { return FEndingSample; }
    void SetEndingSample(qint32 Value) noexcept { FEndingSample = Value; }

    const QString &DestinationAddress() const noexcept { return FDestinationAddress; }
    // Raises "Can't change destination address with data in route.  Program
    // bug!" when the value differs and the list has entries.
    void SetDestinationAddress(const QString &Value);

    TCustomDataCollector *DataCollector() const noexcept;
    HostCollectorLink *CollectorLink() const noexcept { return FDataCollector; }

    qint32 Count() const noexcept { return static_cast<qint32>(List.size()); }
    bool NotifyOnHostFree() const noexcept { return FNotifyOnHostFree; }
    // Starts (true) or stops (false) watching every host held.
    void SetNotifyOnHostFree(bool Value);

    // Host at Index, the placeholder for an empty entry; EListError outside
    // 0..Count-1.
    TCustomHostInfo *Get(qint32 Index) const;
    TCustomHostInfo *Items(qint32 Index) const { return Get(Index); }
    // The entry as stored: null for an empty entry; EListError outside.
    TCustomHostInfo *Entry(qint32 Index) const;
    // Every entry as stored (null for an empty one), in order.
    const std::vector<TCustomHostInfo *> &Entries() const noexcept { return List; }
    // Stores Value (null: an empty entry) at Index, then Changed.
    void Put(qint32 Index, TCustomHostInfo *Value);
    // Appends HostInfo (null: an empty entry), then Changed; returns its index.
    qint32 Add(TCustomHostInfo *HostInfo);
    // Removes the entry at Index, then Changed.
    void Delete(qint32 Index);
    // Appends empty entries until Index < Count; no Changed.
    void EnsureValidIndex(qint32 Index);
    // Removes every entry and empties the destination address; no Changed.
    void Clear();
    // First index of HostInfo among the stored entries, or -1.
    qint32 IndexOf(const TCustomHostInfo *HostInfo) const noexcept;
    // Same entries as Source (empty entries stay empty), then Changed.
    // Start, end and destination are not copied.
    void Assign(const THostList &Source);

    // The placeholder host, created on first use through the collector's
    // host factory; raises "Can't create empty host before data collector
    // assigned (program bug!)" without a collector.
    TCustomHostInfo *GetEmptyHost() const;

    // First host whose address equals the trimmed argument exactly, or null.
    TCustomHostInfo *HostByIPAddress(const QString &IPAddress) const;
    // First host with that unique ID, or null.
    TCustomHostInfo *HostByID(const QString &HostID) const;
    // At least one entry and the last one's address equals the destination.
    bool ReachedDestination() const;
    // The last entry when the destination was reached, else the host of the
    // collector's AllHosts with the destination address, else null.
    TCustomHostInfo *FinalDestination() const;

    // Calls OnChange with the list as sender when a handler is set.
    virtual void Changed();

protected:
    void Notification(TComponent *component, TOperation operation) override;

private:
    void CheckIndex(qint32 Index) const
    {
        if (Index < 0 || Index >= Count())
            ThrowListIndexError(Index);
    }
    void Unwatch(TCustomHostInfo *HostInfo);
    // Address of an entry as Get would show it, without creating the
    // placeholder for an empty entry.
    QString EntryAddress(qint32 Index) const;
    static TCustomHostInfo *Storable(TCustomHostInfo *HostInfo) noexcept;
    // First index of HostInfo at or after From, or -1.
    qint32 IndexFrom(const TCustomHostInfo *HostInfo, qint32 From) const noexcept;
    // The same, searching the entries even for a host not held.
    qint32 SearchFrom(const TCustomHostInfo *HostInfo, qint32 From) const noexcept;
    // Counts HostInfo (not null) as stored once more (watching it) or once
    // less.
    void Hold(TCustomHostInfo *HostInfo);
    void Release(TCustomHostInfo *HostInfo) noexcept;
    bool IsHeld(const TCustomHostInfo *HostInfo) const noexcept;

    TNotifyEvent FOnChange;
    bool FNotifyOnHostFree = true;
    mutable std::unique_ptr<TCustomHostInfo> FEmptyHost;
    QString FDestinationAddress;
    qint32 FStartingSample = 0;
    qint32 FEndingSample = 0;
    HostCollectorLink *FDataCollector = nullptr;
    // How many entries hold each host is kept with the list's link to the
    // host (LinkData) while the list watches its hosts: whether a host is
    // held, and so watched, is known without a walk over the entries.
    std::vector<TCustomHostInfo *> List;
};

// A name already asked for an address.
class TDNSLookupEntry
{
public:
    QString DNSName;
    QString IPAddress;
};

// Addresses whose names were already looked up, in the order asked.
class TDNSLookupList
{
public:
    TDNSLookupList() = default;
    TDNSLookupList(const TDNSLookupList &) = delete;
    TDNSLookupList &operator=(const TDNSLookupList &) = delete;
    ~TDNSLookupList() { Clear(); }

    // First entry whose address equals IPAddress exactly, or null.
    TDNSLookupEntry *GetEntryByIPAddress(const QString &IPAddress) const;
    // Appends a new entry with that address and no name.
    TDNSLookupEntry *AddIPLookup(const QString &IPAddress);
    void Clear() { FItems.clear(); }
    qint32 Count() const noexcept { return static_cast<qint32>(FItems.size()); }
    TDNSLookupEntry *Items(qint32 Index) const;

private:
    std::vector<std::unique_ptr<TDNSLookupEntry>> FItems;
};
