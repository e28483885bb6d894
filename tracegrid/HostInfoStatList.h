#pragma once

#include "GridTypes.h"
#include "HostInfoStatView.h"

#include <QString>
#include <QtGlobal>

#include <functional>
#include <memory>
#include <vector>

class TGridColumn;
class THostList;

// Creates a statistics view (the list's THostInfoStatViewClass).
using THostInfoStatViewClass = std::function<std::unique_ptr<THostInfoStatView>()>;

// What the statistics list asks of the grid that owns it.
class StatListGridLink : public StatViewGridLink
{
public:
    // The host list changed: rebuild the rows (the grid's RefreshHostList,
    // which calls ResyncList).
    virtual void refreshHostList() = 0;
    // A view was created for a host (fires the grid's OnNewHost).
    virtual void newHostView(THostInfoStatView *view) = 0;
};

// The statistics views that the trace grid shows, one per host of the
// route shown, owned by the list and kept ordered by a sort column.
//
// Ordering: every view gets a key computed before the sort (the sort
// column's value, then packet loss, host name, address and unique ID), and
// the keys are compared without any failure, forming a strict weak order:
// addresses that do not parse order after those that do, then by text.
// Sorting is deferrable: changed statistics only raise a pending flag, and
// LockResort/UnlockResort turn a burst of changes into one resort.
class THostInfoStatList
{
public:
    THostInfoStatList();
    ~THostInfoStatList();
    THostInfoStatList(const THostInfoStatList &) = delete;
    THostInfoStatList &operator=(const THostInfoStatList &) = delete;

    qint32 Count() const noexcept { return static_cast<qint32>(FItems.size()); }
    // EListError outside 0..Count-1.
    THostInfoStatView *Get(qint32 Index) const;
    THostInfoStatView *Items(qint32 Index) const { return Get(Index); }
    // Frees every view.
    void Clear();

    StatListGridLink *Grid() const noexcept { return FTrevalonGrid; }
    void SetGrid(StatListGridLink *Value) noexcept { FTrevalonGrid = Value; }
    const THostInfoStatViewClass &HostViewClass() const noexcept { return FHostViewClass; }
    void SetHostViewClass(const THostInfoStatViewClass &Value);

    THostList *HostList() const noexcept { return FHostList; }
    THostList *GetHostList() const noexcept { return FHostList; }
    // Stores a different list and has the grid rebuild the rows (without a
    // grid the list rebuilds itself).
    void SetHostList(THostList *Value);
    // Rebuilds the views from the host list, then sorts.
    void ResyncList();

    TGridColumn *SortColumn() const noexcept { return FSortColumn; }
    // Sorting is on exactly when a column is set; then Resort.
    void SetSortColumn(TGridColumn *Value);
    TSortOrder SortOrder() const noexcept { return FSortOrder; }
    void SetSortOrder(TSortOrder Value);
    bool Sortable() const noexcept { return FSortable; }
    // Set when a sort changed the order since the grid last looked.
    bool SortedSinceLastCheck() const noexcept { return FSortedSinceLastCheck; }
    void SetSortedSinceLastCheck(bool Value) noexcept { FSortedSinceLastCheck = Value; }
    bool NeedsResort() const noexcept { return LFlagNeedsResort; }
    qint32 ResortLockCount() const noexcept { return FResortLockCount; }

    void Resort();
    void LockResort() noexcept { ++FResortLockCount; }
    void UnlockResort();
    // A view's statistics went stale: flags a resort when the list is
    // sorted by a statistic column.
    void NoteStatisticsChanged();

    // Position of the view of HostInfo, searching from the end; -1.
    qint32 IndexOfHost(const TCustomHostInfo *HostInfo) const;
    // Highest position whose view has good samples; -1 when none.
    qint16 LastHopWithData();
    // The last view's address equals the host list's destination exactly.
    bool ReachedDestination() const;
    void SignalPossibleRangeChange(bool Force);

    // Next user-value index for a user column.
    qint32 TakeNextUniqueUserID() noexcept { return LNextUniqueUserIDNum++; }

    // Three-way comparison of two views under the current sort column and
    // order (0 for the same view or without a sort column). Never throws.
    int CompareStatViews(THostInfoStatView *A, THostInfoStatView *B);

private:
    struct SortKey;
    SortKey MakeKey(THostInfoStatView *view) const;
    int CompareKeys(const SortKey &a, const SortKey &b) const noexcept;

    qint32 LNextUniqueUserIDNum = 0;
    THostList *FHostList = nullptr;
    StatListGridLink *FTrevalonGrid = nullptr;
    TGridColumn *FSortColumn = nullptr;
    TSortOrder FSortOrder = soAscending;
    bool FSortable = false;
    bool LFlagNeedsResort = false;
    THostInfoStatViewClass FHostViewClass;
    bool FSortedSinceLastCheck = false;
    qint32 FResortLockCount = 0;
    std::vector<std::unique_ptr<THostInfoStatView>> FItems;
};
