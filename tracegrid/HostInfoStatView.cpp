/*
 * Caches one host's statistics over a sample range that the grid decides. Setting a host, a host
 * change or a growing sample count only raises the range or statistics flag. The next statistic
 * read runs Recalculate, which fetches the range through RecalculateRange and the grid link, then
 * computes every value in one pass. User values are cached per index and computed through the
 * grid's handler until FlagNeedsRefresh invalidates them. GetValueByColumnIndex maps a column
 * definition to one of these values.
 */
#include "HostInfoStatView.h"

#include "DataTypes.h"
#include "HostInfo.h"

#include <cmath>
#include <cstdlib>

THostInfoStatView::THostInfoStatView() = default;

// LDestroying is set first so that unbinding skips FlagNeedsRefresh and never calls the grid's
// statisticsChanged from a dying view.
THostInfoStatView::~THostInfoStatView()
{
    LDestroying = true;
    SetHostInfo(nullptr);
    SendFreeNotices();
}

TCustomTrevalonGrid *THostInfoStatView::Grid() const noexcept
{
    return FGrid ? FGrid->trevalonGrid() : nullptr;
}

// Moves both notifier subscriptions from the old host to the new one and marks the range and the
// statistics stale. FAtCurrent is set so that the next sample-count change also refreshes the
// range.
void THostInfoStatView::SetHostInfo(TCustomHostInfo *Value)
{
    if (Value == FHostInfo)
        return;
    if (FHostInfo) {
        RemoveFreeNotification(FHostInfo);
        FHostInfo->OnChangeNotifier()->Delete(this, &THostInfoStatView::HostChanged);
        FHostInfo->OnSampleCountChange()->Delete(this, &THostInfoStatView::HostSampleCountChanged);
    }
    FHostInfo = Value;
    if (!LDestroying)
        FlagNeedsRefresh();
    FRangeNeedsRefresh = true;
    FAtCurrent = true;
    if (FHostInfo) {
        FreeNotification(FHostInfo);
        FHostInfo->OnChangeNotifier()->Add(this, &THostInfoStatView::HostChanged);
        FHostInfo->OnSampleCountChange()->Add(this, &THostInfoStatView::HostSampleCountChanged);
    }
}

void THostInfoStatView::Notification(TComponent *AComponent, TOperation Operation)
{
    TComponent::Notification(AComponent, Operation);
    // When the host is removed, the view unbinds. Recalculate returns early without a host, so the
    // last values stay readable.
    if (Operation == TOperation::opRemove && AComponent == FHostInfo && FHostInfo)
        SetHostInfo(nullptr);
}

void THostInfoStatView::HostChanged(TObject *)
{
    FlagNeedsRefresh();
}

// New samples move the range only when it ends at the newest sample; a range that is not at the
// newest sample stays where it is.
void THostInfoStatView::HostSampleCountChanged(TObject *)
{
    SignalPossibleRangeChange(false);
}

// Only the change from fresh to stale reaches the grid, so a burst of host changes sends one
// statisticsChanged until the next Recalculate.
void THostInfoStatView::FlagNeedsRefresh()
{
    if (LNeedsRefresh)
        return;
    LNeedsRefresh = true;
    std::fill(FUserValueCalced.begin(), FUserValueCalced.end(), false);
    if (FGrid)
        FGrid->statisticsChanged();
}

void THostInfoStatView::SignalPossibleRangeChange(bool Force)
{
    if (Force || FAtCurrent) {
        FRangeNeedsRefresh = true;
        FlagNeedsRefresh();
    }
}

// Clamps the grid's window, as changed by the handler, to the host's samples. Example: window
// 5..20 with 10 samples gives 5..9, at current; window 12..20 gives 9..9; with no samples both
// ends are 0. Without a host, or without a grid, the range flag stays raised.
void THostInfoStatView::RecalculateRange()
{
    if (!FHostInfo)
        return;
    if (!FGrid) {
        FFirstSample = 0;
        FLastSample = 0;
        return;
    }
    FFirstSample = FGrid->firstIncludedSample();
    FLastSample = FGrid->lastIncludedSample();
    FGrid->getHostRange(this, FFirstSample, FLastSample);
    const qint32 n = FHostInfo->SampleCount();
    if (FFirstSample >= n)
        FFirstSample = n - 1;
    if (FLastSample >= n)
        FLastSample = n - 1;
    if (FFirstSample < 0)
        FFirstSample = 0;
    if (FLastSample < 0)
        FLastSample = 0;
    if (FLastSample < FFirstSample)
        FFirstSample = FLastSample;
    FRangeNeedsRefresh = false;
    FAtCurrent = FLastSample >= n - 1;
}

qint32 THostInfoStatView::FirstSample()
{
    if (FRangeNeedsRefresh)
        RecalculateRange();
    return FFirstSample;
}

qint32 THostInfoStatView::LastSample()
{
    if (FRangeNeedsRefresh)
        RecalculateRange();
    return FLastSample;
}

// Good samples are those >= 0; SAMPLE_LOST counts as an error, and any other negative value counts
// as neither. Example: 10, lost, 14, 11 gives loss 25%, average trunc(35/3) = 11, jitter (4+3)/2 =
// 3.5, most recent 11. Without a host the statistics stay stale and keep their old values.
void THostInfoStatView::Recalculate()
{
    if (!FHostInfo)
        return;
    LNeedsRefresh = false;
    FMax = 0;
    FMin = 32767;
    long double sum = 0;
    FGoodCount = 0;
    FErrCount = 0;
    FJitter = 0;
    FHasGoodPoints = false;
    qint32 previous = -1;

    const qint32 first = FirstSample();
    // Clamped again because an empty host yields the range 0..0; here last becomes -1 and the loop
    // never runs.
    const qint32 last = std::min(LastSample(), FHostInfo->SampleCount() - 1);
    for (qint32 i = first; i <= last; ++i) {
        const TSample s = FHostInfo->Items(i);
        if (s >= 0) {
            ++FGoodCount;
            sum += s;
            if (s > FMax)
                FMax = s;
            if (s < FMin)
                FMin = s;
            FHasGoodPoints = true;
            if (previous >= 0)
                FJitter += std::abs(previous - s);
            previous = s;
            FMostRecent = s;
        } else if (s == SAMPLE_LOST) {
            ++FErrCount;
            FMostRecent = SAMPLE_LOST;
        }
    }
    const qint32 total = FErrCount + FGoodCount;
    FPacketLoss = total > 0 ? static_cast<double>(FErrCount) / total * 100 : 0;
    if (FGoodCount > 0) {
        // The average is truncated toward zero to whole units.
        FAvg = static_cast<double>(std::trunc(sum / FGoodCount));
        if (FGoodCount > 1)
            FJitter = FJitter / (FGoodCount - 1);
    } else {
        FAvg = 0;
        FMax = 0;
        FMin = 0;
        FMostRecent = SAMPLE_LOST;
    }
}

double THostInfoStatView::Max()
{
    EnsureFresh();
    return FMax;
}

double THostInfoStatView::Min()
{
    EnsureFresh();
    return FMin;
}

double THostInfoStatView::Avg()
{
    EnsureFresh();
    return FAvg;
}

double THostInfoStatView::MostRecent()
{
    EnsureFresh();
    return FMostRecent;
}

double THostInfoStatView::PacketLoss()
{
    EnsureFresh();
    return FPacketLoss;
}

double THostInfoStatView::Jitter()
{
    EnsureFresh();
    return FJitter;
}

qint32 THostInfoStatView::ErrCount()
{
    EnsureFresh();
    return FErrCount;
}

qint32 THostInfoStatView::GoodCount()
{
    EnsureFresh();
    return FGoodCount;
}

bool THostInfoStatView::HasGoodPoints()
{
    EnsureFresh();
    return FHasGoodPoints;
}

QString THostInfoStatView::IPAddress() const
{
    return FHostInfo ? FHostInfo->IPAddress() : QString();
}

QString THostInfoStatView::HostName() const
{
    return FHostInfo ? FHostInfo->HostName() : QString();
}

// Grows both vectors together so their indices stay aligned; they never shrink.
void THostInfoStatView::GrowUserValues(qint32 Index)
{
    if (Index < 0)
        return;
    const size_t needed = static_cast<size_t>(Index) + 1;
    if (FUserValues.size() < needed) {
        FUserValues.resize(needed);
        FUserValueCalced.resize(needed, false);
    }
}

QVariant THostInfoStatView::GetUserValue(qint32 Index)
{
    if (Index < 0)
        return QVariant();
    GrowUserValues(Index);
    const size_t i = static_cast<size_t>(Index);
    // A stale slot becomes null first. It is marked current only when a handler exists, so a
    // missing handler, or one that throws, leaves the slot to be tried again on the next read.
    if (!FUserValueCalced[i]) {
        FUserValues[i] = NullVariant();
        if (FGrid && FGrid->calcUserValue(this, Index, FUserValues[i]))
            FUserValueCalced[i] = true;
    }
    return FUserValues[i];
}

void THostInfoStatView::SetUserValue(qint32 Index, const QVariant &Value)
{
    if (Index < 0)
        return; // outside the contract; ignored rather than corrupting memory
    GrowUserValues(Index);
    // Stays current until the next FlagNeedsRefresh clears every calculated mark.
    FUserValueCalced[static_cast<size_t>(Index)] = true;
    FUserValues[static_cast<size_t>(Index)] = Value;
}

QVariant THostInfoStatView::GetValueByColumnIndex(qint32 ColumnIndex)
{
    if (!FGrid)
        return NullVariant();
    TGridColumnType type = ctHop;
    qint32 userIndex = -1;
    // The type comes from the grid's definition list. Hop and graph columns, and views without a
    // grid, give a null variant.
    FGrid->columnInfo(ColumnIndex, type, userIndex);
    switch (type) {
    case ctErr:
        return QVariant(ErrCount());
    case ctPacketLoss:
        return QVariant(PacketLoss());
    case ctIP:
        return QVariant(IPAddress());
    case ctDNSName:
        return QVariant(HostName());
    case ctAvgTime:
        return QVariant(Avg());
    case ctMinTime:
        return QVariant(Min());
    case ctMaxTime:
        return QVariant(Max());
    case ctCurTime:
        return QVariant(MostRecent());
    case ctUser:
        return GetUserValue(userIndex);
    case ctHop:
    case ctGraph:
        break;
    }
    return NullVariant();
}
