/*
 * Owns one statistics view per host of the host list and keeps them ordered by the grid's sort
 * column. ResyncList rebuilds the views from the host list and then calls Resort. Resort reads one
 * SortKey per view, sorts an index permutation with CompareKeys (which cannot throw) and moves the
 * views only when the order changed, then sets FSortedSinceLastCheck for the grid. Statistic
 * changes reach the list through NoteStatisticsChanged, which only raises the pending flag.
 * UnlockResort runs that pending resort once the lock count is back at zero.
 */
#include "HostInfoStatList.h"

#include "GridColumn.h"
#include "HostList.h"
#include "WinsockUtils.h"

#include <algorithm>
#include <cfloat>
#include <numeric>

namespace {

// Uses only operator<, so equal values tie, two DBL_MAX keys included; the result is always -1, 0
// or 1.
template <typename T>
int ThreeWay(const T &a, const T &b) noexcept
{
    return a < b ? -1 : (b < a ? 1 : 0);
}

// Brings QString comparison results, which can have any magnitude, down to -1, 0 or 1, so the
// final negation for descending order works on small values.
int Sign(int value) noexcept
{
    return value < 0 ? -1 : (value > 0 ? 1 : 0);
}

// Only A to Z are lowered; every other character stays as it is, so "Host-A" becomes "host-a" but
// "Ä" and "ä" still differ under the later ordinal compare.
QString AsciiLower(const QString &text)
{
    QString folded = text;
    for (QChar &c : folded) {
        if (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            c = QChar(c.unicode() + ('a' - 'A'));
    }
    return folded;
}

// Only these column types make NoteStatisticsChanged flag a resort; hop, address, name and graph
// columns never do.
bool IsStatisticColumn(TGridColumnType type) noexcept
{
    switch (type) {
    case ctErr:
    case ctPacketLoss:
    case ctAvgTime:
    case ctMinTime:
    case ctMaxTime:
    case ctCurTime:
    case ctUser:
        return true;
    default:
        return false;
    }
}

// For these columns, packet loss is the first tie-break after the column value.
bool IsTimeColumn(TGridColumnType type) noexcept
{
    return type == ctAvgTime || type == ctMinTime || type == ctMaxTime || type == ctCurTime;
}

} // namespace

// Everything the comparison needs of one view, read once before sorting.
struct THostInfoStatList::SortKey
{
    THostInfoStatView *View = nullptr;
    // Primary value: counts and times (hosts without good samples take the
    // largest double), packet loss with the average as its own tie-break.
    double Primary = 0;
    // Filled only for ctPacketLoss: the average, or DBL_MAX when the host has no good sample.
    double Secondary = 0;
    // ctDNSName: the name with ASCII letters lowered (ordinal comparison).
    QString PrimaryText;
    // ctUser: 0 number (Primary), 1 text (PrimaryText), 2 anything else
    // (null, unassigned, failed): such values tie with each other and order
    // after numbers and texts.
    int UserRank = 2;
    // This and the fields below are filled for every sort column and serve as the shared
    // tie-breaks.
    double PacketLoss = 0;
    QString FoldedName;
    bool AddressValid = false;
    // Meaningful only when AddressValid; otherwise AddressText is compared instead.
    TIPAddress Address;
    QString AddressText;
    QString UniqueID;
};

// The default factory makes plain THostInfoStatView objects; SetHostViewClass restores it when
// given an empty factory.
THostInfoStatList::THostInfoStatList() : FHostViewClass([] { return std::make_unique<THostInfoStatView>(); }) {}

THostInfoStatList::~THostInfoStatList()
{
    Clear();
}

THostInfoStatView *THostInfoStatList::Get(qint32 Index) const
{
    if (Index < 0 || Index >= Count())
        ThrowListIndexError(Index);
    return FItems[static_cast<size_t>(Index)].get();
}

// Each view leaves FItems before it is destroyed, so anything its destructor triggers never finds
// a half-destroyed view in the list; a pending resort is dropped along with the views.
void THostInfoStatList::Clear()
{
    LFlagNeedsResort = false;
    while (!FItems.empty()) {
        std::unique_ptr<THostInfoStatView> first = std::move(FItems.front());
        FItems.erase(FItems.begin());
        first.reset();
    }
    FItems.shrink_to_fit();
}

void THostInfoStatList::SetHostViewClass(const THostInfoStatViewClass &Value)
{
    FHostViewClass = Value ? Value : THostInfoStatViewClass([] { return std::make_unique<THostInfoStatView>(); });
}

// With a grid, the rebuild goes through refreshHostList, which in turn calls ResyncList.
void THostInfoStatList::SetHostList(THostList *Value)
{
    if (Value == FHostList)
        return;
    FHostList = Value;
    if (FTrevalonGrid)
        FTrevalonGrid->refreshHostList();
    else
        ResyncList();
}

// Every view is created anew, so the values and user values that the old views cached are lost.
// newHostView fires only after the view is already in FItems. The list is sorted once at the end,
// not after each view.
void THostInfoStatList::ResyncList()
{
    Clear();
    if (FHostList) {
        for (qint32 i = 0; i < FHostList->Count(); ++i) {
            std::unique_ptr<THostInfoStatView> view = FHostViewClass();
            view->SetGrid(FTrevalonGrid);
            view->SetHostInfo(FHostList->Get(i));
            THostInfoStatView *added = view.get();
            FItems.push_back(std::move(view));
            if (FTrevalonGrid)
                FTrevalonGrid->newHostView(added);
        }
    }
    Resort();
}

// A null column turns sorting off; the Resort call then leaves the current order as it is.
void THostInfoStatList::SetSortColumn(TGridColumn *Value)
{
    FSortColumn = Value;
    FSortable = Value != nullptr;
    Resort();
}

void THostInfoStatList::SetSortOrder(TSortOrder Value)
{
    FSortOrder = Value;
    Resort();
}

// Reading the getters can run the view's Recalculate and user-value handlers. For example, a view
// with average 12 and one with no good samples get keys 12 and DBL_MAX, so unmeasured hosts sort
// last when ascending.
THostInfoStatList::SortKey THostInfoStatList::MakeKey(THostInfoStatView *view) const
{
    SortKey key;
    key.View = view;
    const TGridColumnType type = FSortColumn ? FSortColumn->ColumnType() : ctHop;
    const auto timeKey = [view](double value) { return view->GoodCount() == 0 ? DBL_MAX : value; };
    switch (type) {
    case ctErr:
        key.Primary = view->ErrCount();
        break;
    case ctPacketLoss:
        key.Primary = view->PacketLoss();
        key.Secondary = timeKey(view->Avg());
        break;
    case ctDNSName:
        key.PrimaryText = AsciiLower(view->HostName());
        break;
    case ctAvgTime:
        key.Primary = timeKey(view->Avg());
        break;
    case ctMinTime:
        key.Primary = timeKey(view->Min());
        break;
    case ctMaxTime:
        key.Primary = timeKey(view->Max());
        break;
    case ctCurTime:
        // A most recent value of -32768 (the last sample was lost) ranks like a host with no data.
        key.Primary = view->MostRecent() == -32768 ? DBL_MAX : timeKey(view->MostRecent());
        break;
    case ctUser:
        // With a negative index UserRank stays at 2, so every view ties on the column and the
        // tie-breaks decide the order.
        if (FSortColumn->CalcUserValueIndex() >= 0) {
            try {
                const QVariant value = view->UserValue(FSortColumn->CalcUserValueIndex());
                // Bool counts as a number (true 1, false 0). A null variant, an unassigned one or
                // any other type keeps rank 2.
                switch (value.metaType().id()) {
                case QMetaType::Int:
                case QMetaType::UInt:
                case QMetaType::LongLong:
                case QMetaType::ULongLong:
                case QMetaType::Short:
                case QMetaType::UShort:
                case QMetaType::Double:
                case QMetaType::Float:
                case QMetaType::Bool:
                    key.UserRank = 0;
                    key.Primary = value.toDouble();
                    break;
                case QMetaType::QString:
                    key.UserRank = 1;
                    key.PrimaryText = value.toString();
                    break;
                default:
                    break;
                }
            } catch (...) {
                key.UserRank = 2; // a failing handler ties with empty values
            }
        }
        break;
    case ctHop:
    case ctIP:
    case ctGraph:
        break;
    }
    key.PacketLoss = view->PacketLoss();
    key.FoldedName = view->HostName().toCaseFolded();
    key.AddressText = view->IPAddress();
    // TrySetValue reports whether the text parsed as an address; text that does not parse is later
    // ordered by its text.
    key.AddressValid = key.Address.TrySetValue(key.AddressText);
    key.UniqueID = view->HostInfo() ? view->HostInfo()->UniqueID() : QString();
    return key;
}

// Needs a non-null FSortColumn; both callers check for it first. The chain is: the column value,
// then packet loss for time columns, then the folded name (skipped when sorting by name), then the
// address (skipped when sorting by IP), then the unique ID.
int THostInfoStatList::CompareKeys(const SortKey &a, const SortKey &b) const noexcept
{
    const TGridColumnType type = FSortColumn->ColumnType();
    // Parsed addresses come before unparsed ones. Two parsed addresses compare by address value,
    // two unparsed ones by ordinal text.
    const auto compareAddresses = [](const SortKey &x, const SortKey &y) {
        if (x.AddressValid != y.AddressValid)
            return x.AddressValid ? -1 : 1;
        if (x.AddressValid)
            return Sign(x.Address.Compare(y.Address));
        return Sign(x.AddressText.compare(y.AddressText));
    };

    int result = 0;
    switch (type) {
    case ctErr:
    case ctAvgTime:
    case ctMinTime:
    case ctMaxTime:
    case ctCurTime:
        result = ThreeWay(a.Primary, b.Primary);
        break;
    case ctPacketLoss:
        result = ThreeWay(a.Primary, b.Primary);
        if (result == 0)
            result = ThreeWay(a.Secondary, b.Secondary);
        break;
    case ctIP:
        result = compareAddresses(a, b);
        break;
    case ctDNSName:
        result = Sign(a.PrimaryText.compare(b.PrimaryText));
        break;
    case ctUser:
        result = ThreeWay(a.UserRank, b.UserRank);
        // Numbers order before texts, and texts before everything else. Within rank 2 all values
        // tie. Texts compare case-sensitively and by ordinal.
        if (result == 0 && a.UserRank == 0)
            result = ThreeWay(a.Primary, b.Primary);
        else if (result == 0 && a.UserRank == 1)
            result = Sign(a.PrimaryText.compare(b.PrimaryText));
        break;
    case ctHop:
    case ctGraph:
        break;
    }
    if (result == 0 && IsTimeColumn(type))
        result = ThreeWay(a.PacketLoss, b.PacketLoss);
    // Case-folded names compared with locale-aware collation. Example: two hosts with equal
    // average and loss fall through to here.
    if (result == 0 && type != ctDNSName)
        result = Sign(QString::localeAwareCompare(a.FoldedName, b.FoldedName));
    if (result == 0 && type != ctIP)
        result = compareAddresses(a, b);
    if (result == 0)
        result = Sign(a.UniqueID.compare(b.UniqueID));
    // The whole result is negated, tie-breaks included, so descending order puts DBL_MAX (no data)
    // views first.
    return FSortOrder == soDescending ? -result : result;
}

// Builds fresh keys on every call, so each comparison reads the statistics again, unlike Resort,
// which reads each key once.
int THostInfoStatList::CompareStatViews(THostInfoStatView *A, THostInfoStatView *B)
{
    if (A == B || !FSortColumn)
        return 0;
    return CompareKeys(MakeKey(A), MakeKey(B));
}

// Runs whatever the lock count is. The lock keeps the UnlockResort at the end from starting a
// nested Resort, and the pending flag, including any raised while the keys were read, is cleared
// before that unlock.
void THostInfoStatList::Resort()
{
    LockResort();
    try {
        if (FSortable && FSortColumn && FItems.size() > 1) {
            std::vector<SortKey> keys;
            keys.reserve(FItems.size());
            for (const auto &view : FItems)
                keys.push_back(MakeKey(view.get()));
            // Sorts indices into the keys; the owning pointers move once, following the finished
            // permutation.
            std::vector<size_t> order(keys.size());
            std::iota(order.begin(), order.end(), size_t{0});
            std::sort(order.begin(), order.end(),
                      [&](size_t x, size_t y) { return CompareKeys(keys[x], keys[y]) < 0; });
            // An identity permutation means the order did not change, so FItems and
            // FSortedSinceLastCheck stay untouched.
            if (!std::is_sorted(order.begin(), order.end())) {
                std::vector<std::unique_ptr<THostInfoStatView>> sorted;
                sorted.reserve(FItems.size());
                for (size_t i : order)
                    sorted.push_back(std::move(FItems[i]));
                FItems = std::move(sorted);
                FSortedSinceLastCheck = true;
            }
        }
        LFlagNeedsResort = false;
    } catch (...) {
        LFlagNeedsResort = false;
        UnlockResort();
        throw;
    }
    UnlockResort();
}

void THostInfoStatList::UnlockResort()
{
    --FResortLockCount;
    if (FResortLockCount == 0 && LFlagNeedsResort)
        Resort();
}

// Does nothing while sorting is off or the column is not a statistic column.
void THostInfoStatList::NoteStatisticsChanged()
{
    if (!LFlagNeedsResort && FSortable && FSortColumn && IsStatisticColumn(FSortColumn->ColumnType()))
        LFlagNeedsResort = true;
}

// Searching from the end means that, with duplicate hosts, the highest position is returned.
qint32 THostInfoStatList::IndexOfHost(const TCustomHostInfo *HostInfo) const
{
    for (qint32 i = Count() - 1; i >= 0; --i) {
        if (FItems[static_cast<size_t>(i)]->HostInfo() == HostInfo)
            return i;
    }
    return -1;
}

// HasGoodPoints may recalculate each view it checks; the position is returned as a qint16.
qint16 THostInfoStatList::LastHopWithData()
{
    for (qint32 i = Count() - 1; i >= 0; --i) {
        if (FItems[static_cast<size_t>(i)]->HasGoodPoints())
            return static_cast<qint16>(i);
    }
    return -1;
}

bool THostInfoStatList::ReachedDestination() const
{
    if (Count() < 1 || !FItems.back() || !FHostList)
        return false;
    // Plain string equality of the two address texts; any difference in how the addresses are
    // written counts as not reached.
    return FItems.back()->IPAddress() == FHostList->DestinationAddress();
}

void THostInfoStatList::SignalPossibleRangeChange(bool Force)
{
    // Force marks every view's range stale; without it, only views whose range ends at the newest
    // sample are marked.
    for (const auto &view : FItems)
        view->SignalPossibleRangeChange(Force);
}
