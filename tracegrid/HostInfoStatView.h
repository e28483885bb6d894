#pragma once

#include "Component.h"
#include "GridTypes.h"

#include <QString>
#include <QVariant>
#include <QtGlobal>

#include <vector>

class TCustomHostInfo;

// The trace grid's cached statistics of one host over the sample range the
// grid decides: loss, error count, minimum, maximum, average, most recent
// value and jitter, plus the host's user values.
//
// Two staleness flags: the range (FRangeNeedsRefresh) and the statistics
// (LNeedsRefresh). Changes only raise them; the next read of a statistic
// recomputes everything in one pass (Recalculate). The view watches its
// host: when the host dies the view unbinds and keeps its last values.
//
// Created with no owner; the statistics list owns it. UI thread only.
class THostInfoStatView : public TComponent
{
public:
    THostInfoStatView();
    ~THostInfoStatView() override;

    TCustomHostInfo *HostInfo() const noexcept { return FHostInfo; }
    void SetHostInfo(TCustomHostInfo *Value);
    StatViewGridLink *GridLink() const noexcept { return FGrid; }
    // The grid control behind the link (null without one).
    TCustomTrevalonGrid *Grid() const noexcept;
    // Only stores the link.
    void SetGrid(StatViewGridLink *Value) noexcept { FGrid = Value; }

    double Max();
    double Min();
    double Avg();
    // The last good or lost sample of the range; -32768 for lost or when
    // the range holds no good sample.
    double MostRecent();
    double PacketLoss();
    double Jitter();
    qint32 ErrCount();
    qint32 GoodCount();
    bool HasGoodPoints();
    qint32 FirstSample();
    qint32 LastSample();
    // The host's address and name; empty without a host.
    QString IPAddress() const;
    QString HostName() const;

    // Marks the statistics stale (and the user values); tells the grid.
    void FlagNeedsRefresh();
    // Marks the range stale when Force or when it ends at the newest sample.
    void SignalPossibleRangeChange(bool Force);

    // Cached user value of Index, computed through the grid's handler when
    // not current; unassigned for a negative Index.
    QVariant UserValue(qint32 Index) { return GetUserValue(Index); }
    QVariant GetUserValue(qint32 Index);
    // Stores Value as the current user value of Index (Index >= 0).
    void SetUserValue(qint32 Index, const QVariant &Value);
    // Number of user-value slots held (for tests and diagnostics).
    qint32 UserValueSlots() const noexcept { return static_cast<qint32>(FUserValues.size()); }

    // The value that column definition ColumnIndex shows for this host.
    QVariant ValueByColumnIndex(qint32 ColumnIndex) { return GetValueByColumnIndex(ColumnIndex); }
    QVariant GetValueByColumnIndex(qint32 ColumnIndex);

    // Whether the statistics or the range are stale (for tests).
    bool NeedsRefresh() const noexcept { return LNeedsRefresh; }
    bool RangeNeedsRefresh() const noexcept { return FRangeNeedsRefresh; }

    // The statistics pass over the range.
    virtual void Recalculate();

protected:
    void Notification(TComponent *AComponent, TOperation Operation) override;
    void RecalculateRange();
    void EnsureFresh()
    {
        if (LNeedsRefresh)
            Recalculate();
    }

    bool FHasGoodPoints = false;
    StatViewGridLink *FGrid = nullptr;
    TCustomHostInfo *FHostInfo = nullptr;
    qint32 FFirstSample = 0;
    qint32 FLastSample = 0;
    bool FRangeNeedsRefresh = false;
    bool FAtCurrent = false;
    bool LNeedsRefresh = true;
    double FMax = 0;
    double FMin = 0;
    double FAvg = 0;
    double FMostRecent = 0;
    qint32 FErrCount = 0;
    qint32 FGoodCount = 0;
    double FPacketLoss = 0;
    double FJitter = 0;
    std::vector<QVariant> FUserValues;
    std::vector<bool> FUserValueCalced;

private:
    void HostChanged(TObject *Sender);
    void HostSampleCountChanged(TObject *Sender);
    void GrowUserValues(qint32 Index);
    bool LDestroying = false;
};
