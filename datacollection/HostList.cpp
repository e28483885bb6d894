/*
 * Keeps a route as an ordered vector of host pointers it does not own. A null entry reads back as
 * a single placeholder host, made lazily through the collector link. Put, Add, Delete and Assign
 * keep a per-host hold count in the component link data in step with the entries. While
 * NotifyOnHostFree is on, this keeps a host watched as long as some entry holds it. Each of them
 * ends with Changed, which fires OnChange, and Notification deletes every entry of a watched host
 * that is destroyed. TDNSLookupList is a separate owning list of address lookups, appended in the
 * order asked.
 */
#include "HostList.h"

#include "Routes.h"

#include <algorithm>
#include <utility>

THostList::THostList(HostCollectorLink *ADataCollector, const QString &Destination)
    : FDestinationAddress(Destination), FDataCollector(ADataCollector)
{
}

THostList::~THostList()
{
    // Ends every watch while the entries still exist; the hosts stay.
    SendFreeNotices();
    FEmptyHost.reset();
}

TCustomDataCollector *THostList::DataCollector() const noexcept
{
    // A list made without a collector link has no collector.
    return FDataCollector ? FDataCollector->dataCollector() : nullptr;
}

void ThrowListIndexError(qint32 Index)
{
    throw EListError(QStringLiteral("List index out of bounds (%1)").arg(Index));
}

void THostList::Unwatch(TCustomHostInfo *HostInfo)
{
    // A host held at another entry too stays watched.
    if (HostInfo && (FNotifyOnHostFree ? LiveLinkData(HostInfo) == 0 : IndexOf(HostInfo) < 0))
        RemoveFreeNotification(HostInfo);
}

void THostList::Hold(TCustomHostInfo *HostInfo)
{
    // With watching off no counts are kept; SetNotifyOnHostFree rebuilds them from the entries
    // when watching is turned back on.
    if (!HostInfo || !FNotifyOnHostFree)
        return;
    HoldLink(HostInfo);
}

void THostList::Release(TCustomHostInfo *HostInfo) noexcept
{
    if (!HostInfo || !FNotifyOnHostFree)
        return;
    ReleaseLink(HostInfo, false);
}

bool THostList::IsHeld(const TCustomHostInfo *HostInfo) const noexcept
{
    return LinkData(HostInfo) > 0;
}

TCustomHostInfo *THostList::Storable(TCustomHostInfo *HostInfo) noexcept
{
    // A placeholder from this list or any other is stored as null, so Get maps it to this list's
    // own placeholder; null stays null.
    return HostInfo && HostInfo->IsPlaceholder() ? nullptr : HostInfo;
}

TCustomHostInfo *THostList::GetEmptyHost() const
{
    if (!FEmptyHost) {
        if (!FDataCollector)
            throw Exception(QStringLiteral("Can't create empty host before data collector assigned (program bug!)"));
        // The list owns the placeholder and frees it in the destructor; later calls reuse it.
        FEmptyHost.reset(FDataCollector->createHostInfo());
    }
    // Set on every hand-out: a Clear of the placeholder must not turn it
    // into a host that other lists would store.
    FEmptyHost->SetIsPlaceholder(true);
    return FEmptyHost.get();
}

TCustomHostInfo *THostList::Entry(qint32 Index) const
{
    CheckIndex(Index);
    return List[static_cast<size_t>(Index)];
}

TCustomHostInfo *THostList::Get(qint32 Index) const
{
    TCustomHostInfo *host = Entry(Index);
    return host ? host : GetEmptyHost();
}

void THostList::Put(qint32 Index, TCustomHostInfo *Value)
{
    CheckIndex(Index);
    Value = Storable(Value);
    TCustomHostInfo *old = List[static_cast<size_t>(Index)];
    // Hold comes before Release, so when Value is the host already stored its count goes 1 to 2 to
    // 1, never through zero, which would end the watch. If Hold throws, the entry is still
    // unchanged.
    Hold(Value);
    List[static_cast<size_t>(Index)] = Value;
    Release(old);
    // Only a host that really left this entry may lose its watch.
    if (old != Value)
        Unwatch(old);
    Changed();
}

qint32 THostList::Add(TCustomHostInfo *HostInfo)
{
    HostInfo = Storable(HostInfo);
    // Appended before Hold because push_back can throw, and a hold taken first would then have no
    // entry. If Hold fails, the entry is taken back, so entries and counts stay in step.
    List.push_back(HostInfo);
    try {
        Hold(HostInfo);
    } catch (...) {
        List.pop_back();
        throw;
    }
    Changed();
    return Count() - 1;
}

void THostList::Delete(qint32 Index)
{
    CheckIndex(Index);
    TCustomHostInfo *old = List[static_cast<size_t>(Index)];
    List.erase(List.begin() + Index);
    // Release and Unwatch in one lookup: the watch ends with the last hold.
    if (old && FNotifyOnHostFree)
        ReleaseLink(old, true);
    Changed();
}

void THostList::EnsureValidIndex(qint32 Index)
{
    // Example: with Count 2, Index 4 appends three empty entries, giving Count 5. An Index below
    // Count, negative ones included, changes nothing. Empty entries take no hold.
    if (Index >= Count())
        List.resize(static_cast<size_t>(Index) + 1, nullptr);
}

void THostList::Clear()
{
    List.clear();
    ClearLinkData();
    FDestinationAddress.clear();
}

qint32 THostList::IndexOf(const TCustomHostInfo *HostInfo) const noexcept
{
    return IndexFrom(HostInfo, 0);
}

qint32 THostList::IndexFrom(const TCustomHostInfo *HostInfo, qint32 From) const noexcept
{
    // A host with no hold count is in no entry, so the walk is skipped. A null host still
    // searches, finding the first empty entry.
    if (HostInfo && FNotifyOnHostFree && !IsHeld(HostInfo))
        return -1;
    return SearchFrom(HostInfo, From);
}

qint32 THostList::SearchFrom(const TCustomHostInfo *HostInfo, qint32 From) const noexcept
{
    // A negative From starts at 0.
    for (size_t i = static_cast<size_t>(std::max(From, 0)); i < List.size(); ++i) {
        if (List[i] == HostInfo)
            return static_cast<qint32>(i);
    }
    return -1;
}

void THostList::Assign(const THostList &Source)
{
    if (&Source != this) {
        // The new entries are built aside, so a failing allocation leaves this list untouched.
        std::vector<TCustomHostInfo *> entries;
        entries.reserve(Source.List.size());
        for (TCustomHostInfo *host : Source.List)
            entries.push_back(Storable(host));
        const std::vector<TCustomHostInfo *> old = std::exchange(List, std::move(entries));
        // Counts are rebuilt with one hold per new entry, so a host stored twice counts 2. Only
        // afterwards is each old host that is no longer held unwatched, which spares hosts that
        // are in both lists.
        ClearLinkData();
        for (TCustomHostInfo *host : List)
            Hold(host);
        for (TCustomHostInfo *host : old)
            Unwatch(host);
    }
    // Changed fires even when Source is this list.
    Changed();
}

void THostList::SetNotifyOnHostFree(bool Value)
{
    if (Value == FNotifyOnHostFree)
        return;
    FNotifyOnHostFree = Value;
    for (TCustomHostInfo *host : List) {
        // Turning watching on holds every entry again, so the counts match the entries; turning it
        // off stops the watch of each stored host.
        if (Value)
            Hold(host);
        else if (host)
            RemoveFreeNotification(host);
    }
}

void THostList::SetDestinationAddress(const QString &Value)
{
    if (Value == FDestinationAddress)
        return;
    // Setting the same address is allowed even when the list has entries.
    if (!List.empty())
        throw Exception(QStringLiteral("Can't change destination address with data in route.  Program bug!"));
    FDestinationAddress = Value;
}

QString THostList::EntryAddress(qint32 Index) const
{
    // No index check: callers pass only 0..Count-1. An empty entry reads as the placeholder's
    // address if one exists, else an empty string, so comparing does not create the placeholder.
    const TCustomHostInfo *host = List[static_cast<size_t>(Index)];
    if (host)
        return host->IPAddress();
    return FEmptyHost ? FEmptyHost->IPAddress() : QString();
}

TCustomHostInfo *THostList::HostByIPAddress(const QString &IPAddress) const
{
    const QString address = IPAddress.trimmed();
    for (qint32 i = 0; i < Count(); ++i) {
        // The first match returns Get(i), so a matching empty entry yields the placeholder.
        if (EntryAddress(i) == address)
            return Get(i);
    }
    return nullptr;
}

TCustomHostInfo *THostList::HostByID(const QString &HostID) const
{
    for (qint32 i = 0; i < Count(); ++i) {
        const TCustomHostInfo *host = List[static_cast<size_t>(i)];
        if (!host)
            host = FEmptyHost.get(); // a placeholder not made yet has no ID to match
        if (host && host->UniqueID() == HostID)
            return Get(i);
    }
    return nullptr;
}

bool THostList::ReachedDestination() const
{
    return Count() >= 1 && EntryAddress(Count() - 1) == FDestinationAddress;
}

TCustomHostInfo *THostList::FinalDestination() const
{
    if (ReachedDestination())
        return Get(Count() - 1);
    // When the destination was not reached, the collector's routes may still know the host by that
    // address; an empty destination is not looked up.
    if (FDataCollector && !FDestinationAddress.isEmpty()) {
        const TRoutes *routes = FDataCollector->hostRoutes();
        if (routes && routes->AllHosts())
            return routes->AllHosts()->HostByIPAddress(FDestinationAddress);
    }
    return nullptr;
}

void THostList::Changed()
{
    if (!FOnChange.IsEmpty())
        FOnChange(this);
}

void THostList::Notification(TComponent *component, TOperation operation)
{
    TComponent::Notification(component, operation);
    if (operation != TOperation::opRemove)
        return;
    auto *host = dynamic_cast<TCustomHostInfo *>(component);
    if (!host)
        return;
    // Every entry of the dying host goes, not just the first: none may dangle.
    // The link, and the count of entries kept with it, ended before this
    // notice, so the entries are searched for: the next one from the one
    // deleted (from the start again if an OnChange handler moved it).
    qint32 from = 0;
    // Example: entries [A, B, A] and A destroyed. A is found at 0 and deleted, leaving [B, A].
    // Searching from 0 finds 1, leaving [B]. From 1 and then from 0 nothing is found, and the loop
    // ends.
    for (;;) {
        qint32 i = SearchFrom(host, from);
        // The restart from 0 happens only when this search began later, so the loop ends once a
        // search from the start finds nothing.
        if (i < 0 && from > 0)
            i = SearchFrom(host, 0);
        if (i < 0)
            break;
        Delete(i);
        // Deleting shifts the later entries down one, so the host's next entry is at i or after.
        from = i;
    }
}

TDNSLookupEntry *TDNSLookupList::GetEntryByIPAddress(const QString &IPAddress) const
{
    for (const auto &entry : FItems) {
        // Exact comparison. AddIPLookup does not check for an existing entry, so callers look up
        // before adding to avoid duplicates.
        if (entry->IPAddress == IPAddress)
            return entry.get();
    }
    return nullptr;
}

TDNSLookupEntry *TDNSLookupList::AddIPLookup(const QString &IPAddress)
{
    auto entry = std::make_unique<TDNSLookupEntry>();
    entry->IPAddress = IPAddress;
    FItems.push_back(std::move(entry));
    // The list keeps ownership; the pointer stays valid until Clear or the list's destruction.
    return FItems.back().get();
}

TDNSLookupEntry *TDNSLookupList::Items(qint32 Index) const
{
    if (Index < 0 || Index >= Count())
        ThrowListIndexError(Index);
    return FItems[static_cast<size_t>(Index)].get();
}
