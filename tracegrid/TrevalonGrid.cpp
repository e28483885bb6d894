/*
 * Implements a scroll-area grid that shows per-hop statistics for the host list a data collector
 * fills, painting header row 0 and body rows from FTopRow itself instead of using item views.
 * SetDataCollector registers five collector handlers; route changes, new samples, name resolution
 * and resets flow through them into row-count updates, graph-scale recalculation and targeted
 * repaints. Rows map to entries of FDisplayHosts through HostIndexOfRow, which skips hops before
 * the collector's starting hop. Mouse and key handlers move FRow, keep the multi-host selection in
 * FSelectedHosts, size header columns and change the sort. Teardown must run BeforeDestruction,
 * which unbinds the collector, resort timer and watched host list, before the views are cleared.
 */
#include "TrevalonGrid.h"

#include "DataCollector.h"
#include "ErrorSink.h"
#include "HostInfo.h"
#include "HostList.h"
#include "Routes.h"

#include <QApplication>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QRegion>
#include <QScreen>
#include <QScrollBar>
#include <QTimer>
#include <QToolTip>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

qint32 RoundHalfEven(double value)
{
    return static_cast<qint32>(std::nearbyint(value));
}

// These are the keys keyPressEvent treats as row navigation; Left and Right move no row but are
// still withheld from the base class and count for Shift range selection.
bool IsNavigationKey(int key)
{
    switch (key) {
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_End:
    case Qt::Key_Home:
    case Qt::Key_Left:
    case Qt::Key_Up:
    case Qt::Key_Right:
    case Qt::Key_Down:
        return true;
    default:
        return false;
    }
}

} // namespace

// Picks the decimals from the widest value the column can show, 100 in the current locale, so
// every row of the column uses the same precision whatever its own loss. With cellWidth 50 the
// limit is 46 px: if "100.000" measures 48 and "100.00" 41, two decimals are used. When even one
// decimal does not fit, the value is shown with none.
QString PacketLossCellText(double loss, qint32 cellWidth, const QFontMetrics &metrics)
{
    const QLocale locale;
    for (int decimals = 3; decimals >= 1; --decimals) {
        if (metrics.horizontalAdvance(locale.toString(100.0, 'f', decimals)) < cellWidth - 4)
            return locale.toString(loss, 'f', decimals);
    }
    return locale.toString(loss, 'f', 0);
}

// --- Construction and destruction ---------------------------------------------

TCustomTrevalonGrid::TCustomTrevalonGrid(QWidget *parent)
    : QAbstractScrollArea(parent), FDisplayHosts(std::make_unique<THostInfoStatList>()),
      FSelectedHosts(std::make_unique<THostList>(nullptr, QString()))
{
    // Starts with a header row and one body row, the same two-row minimum that SetRowCount callers
    // keep through SetVisibleRows and Reset.
    FRowHeights.assign(2, FDefaultRowHeight);
    // goRowMoving is not set here; RefreshHostList adds or removes it depending on the ping mode.
    FOptions = TGridOptions(goFixedVertLine) | goFixedHorzLine | goRowSelect | goThumbTracking;
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // No horizontal scrolling: FillWidth stretches or shrinks columns to the viewport width
    // instead, and CellRect always lays columns out from x = 0.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::Box);
    setFrameShadow(QFrame::Plain);
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    viewport()->setMouseTracking(true);
    // paintEvent fills every pixel of the viewport, cells plus the empty area right of and below
    // them, so Qt need not clear the background first.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    FDisplayHosts->SetGrid(this);
    AddDefaultColumns();
    SetColumnWidths(QString());
    // RequestResort sorts at once and starts this timer; requests arriving while it runs are not
    // acted on until it fires, so resorts happen at most about once per 500 ms under a steady
    // stream of samples.
    FResortTimer = new QTimer(this);
    FResortTimer->setInterval(500);
    QObject::connect(FResortTimer, &QTimer::timeout, this, [this] { Guarded([this] { ResortTimerFired(); }); });
}

TCustomTrevalonGrid::~TCustomTrevalonGrid()
{
    // BeforeDestruction returns at once if it already ran, so an earlier explicit call is harmless
    // here.
    BeforeDestruction();
    // Then the views (they unbind from their hosts), then the members.
    FDisplayHosts->SetGrid(nullptr);
    FDisplayHosts->Clear();
    FSelectedHosts->Clear();
}

// Sets LDestroying before doing anything, so Notification, Reset and SelectionMoved, which may be
// reached from the unbinding below, see that teardown is under way and skip their normal work.
void TCustomTrevalonGrid::BeforeDestruction() noexcept
{
    if (LDestroying)
        return;
    LDestroying = true;
    // No notifier, host list or timer reaches the grid after this, and
    // watchers hear of the grid while it is whole.
    Guarded([this] {
        FResortTimer->stop();
        // Passing null removes all five collector handlers and the free notification through the
        // usual setter path.
        SetDataCollector(nullptr);
        if (LWatchedHostList) {
            RemoveFreeNotification(LWatchedHostList);
            LWatchedHostList = nullptr;
        }
    });
    // Runs outside Guarded, after every link from the collector, host list and timer has been cut.
    SendFreeNotices();
}

// --- Binding ---------------------------------------------------------------------

void TCustomTrevalonGrid::SetDataCollector(TCustomDataCollector *Value)
{
    // Returning on the same value keeps handlers from being registered twice when a property is
    // reassigned.
    if (Value == FDataCollector)
        return;
    // Each Add below has a matching Delete here, so the old collector stops calling into this grid
    // before the pointer is replaced.
    if (FDataCollector) {
        FDataCollector->OnRouteChangeComplete()->Delete(this, &TCustomTrevalonGrid::RouteChanged);
        FDataCollector->OnChangeSampleCount()->Delete(this, &TCustomTrevalonGrid::SampleCountChanged);
        FDataCollector->OnAddSample()->Delete(this, &TCustomTrevalonGrid::NewSampleCollected);
        FDataCollector->OnDestinationResolved()->Delete(this, &TCustomTrevalonGrid::HostResolved);
        FDataCollector->OnReset()->Delete(this, &TCustomTrevalonGrid::CollectorReset);
        RemoveFreeNotification(FDataCollector);
    }
    FDataCollector = Value;
    if (FDataCollector) {
        FDataCollector->OnRouteChangeComplete()->Add(this, &TCustomTrevalonGrid::RouteChanged);
        FDataCollector->OnChangeSampleCount()->Add(this, &TCustomTrevalonGrid::SampleCountChanged);
        FDataCollector->OnAddSample()->Add(this, &TCustomTrevalonGrid::NewSampleCollected);
        FDataCollector->OnDestinationResolved()->Add(this, &TCustomTrevalonGrid::HostResolved);
        FDataCollector->OnReset()->Add(this, &TCustomTrevalonGrid::CollectorReset);
        // Registering for free notification makes Notification receive opRemove when the collector
        // goes away, which clears FDataCollector.
        FreeNotification(FDataCollector);
    }
}

THostList *TCustomTrevalonGrid::CurrentHostList() const
{
    return FDisplayHosts->HostList();
}

// Keeps at most one host list under free notification, releasing the previous one before watching
// the new one; the list is passed on to FDisplayHosts even when it is unchanged.
void TCustomTrevalonGrid::ShowHostList(THostList *Value)
{
    if (LWatchedHostList != Value) {
        if (LWatchedHostList)
            RemoveFreeNotification(LWatchedHostList);
        LWatchedHostList = Value;
        if (LWatchedHostList)
            FreeNotification(LWatchedHostList);
    }
    FDisplayHosts->SetHostList(Value);
}

// Records whether the chosen list is the one the collector is filling now; RouteChanged only
// follows new collecting routes while this flag is set. Without a collector the flag keeps its
// previous value.
void TCustomTrevalonGrid::SetCurrentHostList(THostList *Value)
{
    ShowHostList(Value);
    if (FDataCollector)
        LDisplayingCollectingRoute = Value && Value == FDataCollector->CollectingHostList(-1);
    if (!OnRouteChange.IsEmpty())
        OnRouteChange(this);
}

bool TCustomTrevalonGrid::IsMultiPing() const
{
    // Without a collector the grid behaves as multi-ping, which enables header sorting, row moving
    // and multi-selection.
    return FDataCollector ? FDataCollector->MultiPing() : true;
}

qint32 TCustomTrevalonGrid::StartingHop() const
{
    return FDataCollector ? FDataCollector->StartingHop() : 1;
}

// Row 0 is the header. With a starting hop below 2, row 1 is host index 0, so row 3 is index 2;
// with starting hop 5, row 1 is index 4 and the first four hops get no row.
qint32 TCustomTrevalonGrid::HostIndexOfRow(qint32 ARow) const
{
    const qint32 s = StartingHop();
    return s < 2 ? ARow - 1 : ARow - 2 + s;
}

// Returns null when the selected index has no view.
TCustomHostInfo *TCustomTrevalonGrid::SelectedHostInfo() const
{
    const qint32 index = SelectedHostIndex();
    if (index < 0 || index >= FDisplayHosts->Count())
        return nullptr;
    THostInfoStatView *view = FDisplayHosts->Get(index);
    if (!view)
        return nullptr;
    // On the last row of a hop without good points, the collector's target host, looked up by its
    // IP address among all route hosts, is returned in place of the row's own host when it can be
    // found.
    if (FRow == RowCount() - 1 && !view->HasGoodPoints() && FDataCollector && FDataCollector->Routes()) {
        TCustomHostInfo *target =
            FDataCollector->Routes()->AllHosts()->HostByIPAddress(FDataCollector->TargetIPAddress());
        if (target)
            return target;
    }
    return view->HostInfo();
}

// On removal of the collector or of the watched host list, the matching pointer is cleared before
// anything else so no later call reaches the object being freed.
void TCustomTrevalonGrid::Notification(TComponent *AComponent, TOperation Operation)
{
    if (Operation == TOperation::opRemove) {
        if (AComponent == FDataCollector && FDataCollector)
            SetDataCollector(nullptr);
        if (AComponent == LWatchedHostList && LWatchedHostList) {
            // Cleared before ShowHostList so it does not try to drop the free notification of the
            // list being removed; during teardown the display is left alone.
            LWatchedHostList = nullptr;
            if (!LDestroying)
                ShowHostList(nullptr);
        }
    }
    TComponent::Notification(AComponent, Operation);
}

// --- Collector notifications --------------------------------------------------

void TCustomTrevalonGrid::RouteChanged(TObject *, bool NewRoute)
{
    THostList *shown = FDisplayHosts->HostList();
    if (FDataCollector) {
        THostList *collecting = FDataCollector->CollectingHostList(-1);
        if (!shown || (LDisplayingCollectingRoute && collecting != shown))
            ShowHostList(collecting);
    }
    // Only when the shown list is the collecting one does the grid refresh and report a new route;
    // otherwise it stops following so later route changes leave the display alone.
    if (FDataCollector && FDisplayHosts->HostList()
        && FDisplayHosts->HostList() == FDataCollector->CollectingHostList(-1)) {
        RefreshHostList();
        if (NewRoute && !OnRouteChange.IsEmpty())
            OnRouteChange(this);
        LDisplayingCollectingRoute = true;
    } else {
        LDisplayingCollectingRoute = false;
    }
}

// Computes the inclusive sample range the statistics cover. A window size of 0 or less covers all
// samples; otherwise the window starts at FFirstVisibleSample, or holds the latest samples when
// that is 0.
void TCustomTrevalonGrid::RecalcSampleWindow()
{
    if (!FDataCollector)
        return;
    const qint32 c = FDataCollector->SampleCount();
    if (FSamplesToInclude <= 0) {
        FFirstIncludedSample = 0;
        FLastIncludedSample = c - 1;
        return;
    }
    const qint64 n = FSamplesToInclude;
    // With 100 samples and a window of 20, a first visible sample of 0 gives 80..99 and 90 is
    // pulled back to 80..99; with only 10 samples the start becomes -10, is raised to 0 and the
    // end limited to 9. The 64-bit arithmetic keeps the sums from overflowing.
    qint64 f = FFirstVisibleSample > 0 ? FFirstVisibleSample : c - n;
    if (f + n > qint64(c) - 1)
        f = c - n;
    f = std::max<qint64>(f, 0);
    FFirstIncludedSample = static_cast<qint32>(f);
    FLastIncludedSample = static_cast<qint32>(std::min<qint64>(f + n - 1, qint64(c) - 1));
}

void TCustomTrevalonGrid::SampleCountChanged(TObject *)
{
    RecalcSampleWindow();
    if (!OnChangeSampleCount.IsEmpty())
        OnChangeSampleCount(this, FDataCollector ? FDataCollector->SampleCount() : 0);
    SetVisibleRows();
}

// Repaints what a new sample for AHostInfo can change and keeps the sort current.
void TCustomTrevalonGrid::NewSampleCollected(TObject *, TCustomHostInfo *AHostInfo, qint16, qint32, qint32)
{
    qint32 p = FDisplayHosts->IndexOfHost(AHostInfo);
    // A resort is only needed when a multi-ping list is sorted by a column whose value depends on
    // samples.
    if (IsMultiPing() && FDisplayHosts->SortColumn()) {
        const TGridColumnType type = FDisplayHosts->SortColumn()->ColumnType();
        if (type == ctErr || type == ctPacketLoss || (type >= ctAvgTime && type <= ctCurTime) || type == ctUser) {
            RequestResort();
            ResetMaxSample();
        }
    }
    const qint32 s = StartingHop();
    // k is the number of leading hops that have no row, so host index p is shown on row p - k + 1.
    const qint32 k = s <= 0 ? 0 : s - 1;
    THostList *shown = FDisplayHosts->HostList();
    // For a host other than the destination, an unknown host or one past the last row is mapped
    // onto the last row, so that row is repainted.
    if (shown && AHostInfo && AHostInfo->IPAddress() != shown->DestinationAddress()) {
        if (p < 0)
            p = RowCount() + k - 2;
        else if (p - k > RowCount() - 2)
            p = RowCount() - 2 + k;
    }
    // Nothing on screen changes while inactive, hidden, or showing a fixed window of older
    // samples, since a new sample then falls outside what is displayed.
    if (p < 0 || !FActive || !IsShowingWindow() || FFirstVisibleSample != 0)
        return;

    const QRect cell = CellRect(ColCount() - 1, p - k + 1);
    InvalidateRect(QRect(0, cell.top(), viewport()->width(), cell.height()));
    ResetMaxSample();

    if (ColCount() > 0) {
        const qint32 count = FDisplayHosts->Count();
        // The round-trip row below the final hop is built from that hop's statistics, so it is
        // repainted too.
        if (p == count - 1 && FDisplayHosts->ReachedDestination() && FShowRoundTripRow)
            InvalidateRow(p - k + 2);
        // Finds the nearest hops after (i) and before (j) p that have good points, skipping hops
        // without them, clamped to the list bounds.
        qint32 i = p + 1;
        while (i < count - 1 && !FDisplayHosts->Get(i)->HasGoodPoints())
            ++i;
        i = std::max(p, std::min(i, count - 1));
        qint32 j = p - 1;
        while (j > 0 && j < count - 1 && !FDisplayHosts->Get(j)->HasGoodPoints())
            --j;
        j = std::min(p, std::max(j, 0));
        // Widens the repaint of the last column to the rows from j to i. With p = 5, j = 4 and i =
        // 8 the rectangle reaches one row above and three rows below the cell, counting default
        // row heights without grid lines.
        if (!cell.isEmpty()) {
            const QRect graph(cell.left(), cell.top() - (p - j) * FDefaultRowHeight, cell.width(),
                              cell.height() + (p - j + i - p) * FDefaultRowHeight);
            InvalidateRect(graph);
        }
    }
}

void TCustomTrevalonGrid::HostResolved(TObject *, TCustomHostInfo *AHostInfo)
{
    // A resolved hop repaints only its IP and name cells; a null host means the destination itself
    // was resolved and is reported through OnDestinationResolved.
    if (AHostInfo) {
        const qint32 p = FDisplayHosts->IndexOfHost(AHostInfo);
        if (p < 0)
            return;
        const qint32 row = p - StartingHop() + 2;
        for (qint32 c = 0; c < ColCount(); ++c) {
            const TGridColumnType type = ColumnDefByColumnNum(c)->ColumnType();
            if (type == ctIP || type == ctDNSName)
                InvalidateCell(c, row);
        }
    } else if (!OnDestinationResolved.IsEmpty()) {
        OnDestinationResolved(this);
    }
}

void TCustomTrevalonGrid::CollectorReset(TObject *)
{
    // Clears the views before Reset shrinks the grid to two rows and before the host list is
    // dropped.
    FDisplayHosts->Clear();
    Reset();
    ShowHostList(nullptr);
}

// --- Display control ------------------------------------------------------------

void TCustomTrevalonGrid::RefreshHostList()
{
    FDisplayHosts->NoteStatisticsChanged();
    FDisplayHosts->ResyncList();
    ResetMaxSample();
    SetVisibleRows();
    // Rows may be moved only in multi-ping mode or with no collector.
    if (!FDataCollector || IsMultiPing())
        FOptions |= goRowMoving;
    else
        FOptions &= ~TGridOptions(goRowMoving);
    InvalidateGrid();
}

void TCustomTrevalonGrid::Reset()
{
    // OnReset fires even during teardown; the rescaling and row shrink are skipped then.
    if (!OnReset.IsEmpty())
        OnReset(this);
    if (LDestroying)
        return;
    SetMaxNum(FGraphScale > 0 ? FGraphScale : 1);
    SetRowCount(2);
}

// Sets row height from the font plus 4 px padding and 2 px more in multi-ping mode, then sizes the
// row count to the hops worth showing.
void TCustomTrevalonGrid::SetVisibleRows()
{
    if (FDataCollector) {
        const qint32 h = QFontMetrics(font()).height() + 4 + (IsMultiPing() ? 2 : 0);
        if (h != FDefaultRowHeight)
            SetDefaultRowHeight(h);
    }
    const qint32 count = FDisplayHosts->Count();
    qint32 n = count - 1;
    qint32 rows;
    if (IsMultiPing() || !FDataCollector) {
        // Multi-ping and collector-less grids show one row per host plus the header.
        rows = n + 2;
    } else {
        // In trace mode, trailing hops without good points are trimmed, one extra unanswered hop
        // is kept when the destination was not reached, the round-trip row is added when it was,
        // and hops before the starting hop are removed. With 10 hosts, good points up to index 6
        // and no destination, n becomes 7 and rows 9; with starting hop 3 that drops to 7.
        while (n > 0 && !FDisplayHosts->Get(n)->HasGoodPoints())
            --n;
        const bool reached = FDisplayHosts->ReachedDestination();
        if (n < count - 1 && !reached)
            ++n;
        rows = n + 2;
        if (reached && FShowRoundTripRow)
            ++rows;
        const qint32 s = StartingHop();
        if (s > 1)
            rows -= s - 1;
    }
    // Never fewer than the header and one body row.
    rows = std::max(rows, 2);
    if (rows != RowCount()) {
        SetRowCount(rows);
        InvalidateGrid();
    }
}

// A positive fixed graph scale wins; otherwise the scale is the largest Max, or Avg and optionally
// MostRecent, over all views, never below 1.
void TCustomTrevalonGrid::ResetMaxSample()
{
    if (FGraphScale > 0) {
        SetMaxNum(FGraphScale);
        return;
    }
    qint32 m = 1;
    for (qint32 i = 0; i < FDisplayHosts->Count(); ++i) {
        THostInfoStatView *view = FDisplayHosts->Get(i);
        if (FGraphMinMaxLine) {
            // The unrounded value is compared and the rounded one stored, so a Max of 1.4 yields 1
            // and an Avg of 2.5 yields 2; an empty list leaves the scale at 1.
            if (view->Max() > m)
                m = RoundHalfEven(view->Max());
        } else {
            if (view->Avg() > m)
                m = RoundHalfEven(view->Avg());
            if (FGraphCurrentSample && view->MostRecent() > m)
                m = RoundHalfEven(view->MostRecent());
        }
    }
    SetMaxNum(m);
}

void TCustomTrevalonGrid::RequestResort()
{
    if (FDisplayHosts->NeedsResort() && !FResortTimer->isActive()) {
        ResortTimerFired();
        FResortTimer->start();
    }
}

// Repaints only when the list reports through SortedSinceLastCheck that it sorted, then clears
// that flag; stopping the timer lets the next RequestResort sort immediately again.
void TCustomTrevalonGrid::ResortTimerFired()
{
    if (FDisplayHosts->NeedsResort()) {
        FDisplayHosts->Resort();
        if (FDisplayHosts->SortedSinceLastCheck()) {
            FDisplayHosts->SetSortedSinceLastCheck(false);
            InvalidateGrid();
        }
    }
    FResortTimer->stop();
}

// While inactive, DrawCell paints nothing; switching on repaints everything.
void TCustomTrevalonGrid::SetActive(bool Value)
{
    if (Value == FActive)
        return;
    FActive = Value;
    if (FActive)
        InvalidateGrid();
}

void TCustomTrevalonGrid::SetMaxNum(qint32 Value)
{
    if (Value == FMaxNum)
        return;
    FMaxNum = Value;
    InvalidateGrid();
}

// A value of 0 or less selects automatic scaling from the data.
void TCustomTrevalonGrid::SetGraphScale(qint16 Value)
{
    if (Value == FGraphScale)
        return;
    FGraphScale = Value;
    if (Value <= 0)
        ResetMaxSample();
    else
        SetMaxNum(Value);
    InvalidateGrid();
}

void TCustomTrevalonGrid::SetColorGraph(bool Value)
{
    FColorGraph = Value;
    InvalidateGrid();
}

void TCustomTrevalonGrid::SetColorHops(bool Value)
{
    FColorHops = Value;
    InvalidateGrid();
}

void TCustomTrevalonGrid::SetBadSpeed(qint16 Value)
{
    FBadSpeed = Value;
    InvalidateGrid();
}

void TCustomTrevalonGrid::SetWarningSpeed(qint16 Value)
{
    FWarningSpeed = Value;
    InvalidateGrid();
}

void TCustomTrevalonGrid::SetGraphCurrentSample(bool Value)
{
    FGraphCurrentSample = Value;
    InvalidateGrid();
    // Repaints synchronously when visible, so the change shows before control returns.
    if (IsShowingWindow())
        viewport()->repaint();
}

void TCustomTrevalonGrid::SetGraphMinMaxLine(bool Value)
{
    FGraphMinMaxLine = Value;
    // ResetMaxSample may already repaint the whole grid if the scale changes; otherwise only the
    // first graph column is repainted.
    ResetMaxSample();
    for (qint32 c = 0; c < ColCount(); ++c) {
        if (ColumnDefByColumnNum(c)->ColumnType() == ctGraph) {
            InvalidateCol(c);
            break;
        }
    }
}

void TCustomTrevalonGrid::SetShowPacketLossTextOnGraph(bool Value)
{
    if (Value == FShowPacketLossTextOnGraph)
        return;
    FShowPacketLossTextOnGraph = Value;
    InvalidateGrid();
}

void TCustomTrevalonGrid::SetShowRoundTripRow(bool Value)
{
    if (Value == FShowRoundTripRow)
        return;
    FShowRoundTripRow = Value;
    SetVisibleRows();
}

// Resizing the window recomputes the sample range and rows through SampleCountChanged, then makes
// every view refresh and reconsider its range before the scale is recomputed.
void TCustomTrevalonGrid::SetSamplesToInclude(qint32 Value)
{
    if (Value == FSamplesToInclude)
        return;
    FSamplesToInclude = Value;
    SampleCountChanged(this);
    for (qint32 i = 0; i < FDisplayHosts->Count(); ++i) {
        FDisplayHosts->Get(i)->FlagNeedsRefresh();
        FDisplayHosts->Get(i)->SignalPossibleRangeChange(true);
    }
    ResetMaxSample();
    SetVisibleRows();
    InvalidateGrid();
}

void TCustomTrevalonGrid::SetFirstVisibleSample(qint32 Value)
{
    // Has no effect without a collector, since the sample count is needed to validate the value.
    if (Value == FFirstVisibleSample || !FDataCollector)
        return;
    // Resorting is held off while every view is refreshed; the lock is released on both the normal
    // and the exception path.
    FDisplayHosts->LockResort();
    try {
        // A window that would reach or pass the last sample falls back to 0, the latest samples.
        // With 100 samples and a window of 20, 85 becomes 0 and 70 is kept.
        FFirstVisibleSample = qint64(Value) + FSamplesToInclude >= FDataCollector->SampleCount() ? 0 : Value;
        for (qint32 i = 0; i < FDisplayHosts->Count(); ++i) {
            FDisplayHosts->Get(i)->FlagNeedsRefresh();
            FDisplayHosts->Get(i)->SignalPossibleRangeChange(true);
        }
        SampleCountChanged(this);
        ResetMaxSample();
        InvalidateGrid();
    } catch (...) {
        FDisplayHosts->UnlockResort();
        throw;
    }
    FDisplayHosts->UnlockResort();
}

// --- Links ------------------------------------------------------------------------

void TCustomTrevalonGrid::getHostRange(THostInfoStatView *view, qint32 &startSample, qint32 &endSample)
{
    if (!OnGetHostRange.IsEmpty())
        OnGetHostRange(this, view, startSample, endSample);
}

// Returns false when no handler is set for that index, so the caller can tell that no value was
// computed.
bool TCustomTrevalonGrid::calcUserValue(THostInfoStatView *view, qint32 index, QVariant &value)
{
    const TOnCalcUserValue handler = GetOnCalcUserValue(index);
    if (handler.IsEmpty())
        return false;
    handler(this, view, index, value);
    return true;
}

void TCustomTrevalonGrid::columnInfo(qint32 columnIndex, TGridColumnType &type, qint32 &calcUserValueIndex)
{
    const TGridColumn *column = ColumnDefByIndex(columnIndex);
    type = column->ColumnType();
    calcUserValueIndex = column->CalcUserValueIndex();
}

void TCustomTrevalonGrid::statisticsChanged()
{
    FDisplayHosts->NoteStatisticsChanged();
}

void TCustomTrevalonGrid::refreshHostList()
{
    RefreshHostList();
}

void TCustomTrevalonGrid::newHostView(THostInfoStatView *view)
{
    if (!OnNewHost.IsEmpty())
        OnNewHost(this, view);
}

// New columns start 64 px wide.
void TCustomTrevalonGrid::setGridColCount(qint32 count)
{
    FColWidths.resize(static_cast<size_t>(std::max(count, 0)), 64);
    UpdateScrollBar();
    InvalidateGrid();
}

qint32 TCustomTrevalonGrid::gridColWidth(qint32 col) const
{
    // Out-of-range columns report width 0, which lets layout loops sum widths without bounds
    // checks.
    return col >= 0 && col < gridColCount() ? FColWidths[static_cast<size_t>(col)] : 0;
}

void TCustomTrevalonGrid::setGridColWidth(qint32 col, qint32 width)
{
    if (col < 0 || col >= gridColCount())
        return;
    if (FColWidths[static_cast<size_t>(col)] == width)
        return;
    FColWidths[static_cast<size_t>(col)] = width;
    ColWidthsChanged();
    InvalidateGrid();
}

qint32 TCustomTrevalonGrid::gridClientWidth() const
{
    return viewport()->width();
}

// Coalesces requests into one FillWidth after the current event is processed, and only for a
// widget that has a parent or is a window. The flag is cleared before FillWidth runs, so FillWidth
// may post a new pass.
void TCustomTrevalonGrid::requestSizePass()
{
    if (!parentWidget() && !isWindow())
        return;
    if (LSizePassPosted)
        return;
    LSizePassPosted = true;
    QTimer::singleShot(0, this, [this] {
        LSizePassPosted = false;
        Guarded([this] { FillWidth(); });
    });
}

double TCustomTrevalonGrid::screenPixelsPerInch() const
{
    const QScreen *s = screen();
    // Falls back to 96 dpi when the widget has no screen yet.
    return s ? s->logicalDotsPerInchX() : 96.0;
}

void TCustomTrevalonGrid::colWidthsChangedEvent()
{
    if (!OnColWidthsChanged.IsEmpty())
        OnColWidthsChanged(this);
}

// --- Cells ---------------------------------------------------------------------------

void TCustomTrevalonGrid::SetRowCount(qint32 Value)
{
    // Keeps at least one row; new rows take the default height, and the current row is pulled back
    // onto the last row without going above row 1.
    Value = std::max(Value, 1);
    FRowHeights.resize(static_cast<size_t>(Value), FDefaultRowHeight);
    if (FRow >= Value)
        FRow = std::max(Value - 1, 1);
    UpdateScrollBar();
    InvalidateGrid();
}

qint32 TCustomTrevalonGrid::RowHeights(qint32 ARow) const
{
    return ARow >= 0 && ARow < RowCount() ? FRowHeights[static_cast<size_t>(ARow)] : FDefaultRowHeight;
}

void TCustomTrevalonGrid::SetRowHeights(qint32 ARow, qint32 Height)
{
    if (ARow < 0 || ARow >= RowCount() || FRowHeights[static_cast<size_t>(ARow)] == Height)
        return;
    FRowHeights[static_cast<size_t>(ARow)] = Height;
    UpdateScrollBar();
    InvalidateGrid();
}

void TCustomTrevalonGrid::SetDefaultRowHeight(qint32 Value)
{
    // Overrides every row height, the header's included.
    FDefaultRowHeight = Value;
    std::fill(FRowHeights.begin(), FRowHeights.end(), Value);
    UpdateScrollBar();
    InvalidateGrid();
}

void TCustomTrevalonGrid::SetRow(qint32 Value)
{
    // Keeps the current row in the body, between row 1 and the last row, or at 1 when only the
    // header exists.
    Value = std::clamp(Value, 1, std::max(RowCount() - 1, 1));
    if (Value == FRow)
        return;
    // Both old and new rows are repainted because selection colors depend on FRow.
    InvalidateRow(FRow);
    FRow = Value;
    InvalidateRow(FRow);
    MakeRowVisible(FRow);
    SelectionMoved();
}

void TCustomTrevalonGrid::SetTopRow(qint32 Value)
{
    // The scroll bar value is the top body row minus 1; scrollContentsBy picks up the change.
    verticalScrollBar()->setValue(Value - 1);
}

qint32 TCustomTrevalonGrid::HeaderHeight() const
{
    return RowHeights(0);
}

// Counts body rows that fit below the header, at least 1, ignoring grid-line width. A 200 px
// viewport with a 20 px header and 18 px rows gives 10.
qint32 TCustomTrevalonGrid::BodyRowsVisible() const
{
    const qint32 body = viewport()->height() - HeaderHeight();
    return FDefaultRowHeight > 0 ? std::max(body / FDefaultRowHeight, 1) : 1;
}

void TCustomTrevalonGrid::UpdateScrollBar()
{
    const qint32 bodyRows = RowCount() - 1;
    // Allows scrolling until the last row reaches the bottom: with 30 rows and 10 visible, the top
    // row can go up to 20, showing rows 20 to 29.
    const qint32 maxTop = std::max(bodyRows - BodyRowsVisible(), 0);
    verticalScrollBar()->setRange(0, maxTop);
    verticalScrollBar()->setPageStep(BodyRowsVisible());
    verticalScrollBar()->setSingleStep(1);
    FTopRow = verticalScrollBar()->value() + 1;
}

void TCustomTrevalonGrid::scrollContentsBy(int, int)
{
    // Dx and dy are ignored; the grid recomputes its top row and repaints instead of scrolling
    // pixels.
    FTopRow = verticalScrollBar()->value() + 1;
    InvalidateGrid();
}

void TCustomTrevalonGrid::MakeRowVisible(qint32 ARow)
{
    if (ARow < 1)
        return;
    if (ARow < FTopRow)
        SetTopRow(ARow);
    else if (ARow >= FTopRow + BodyRowsVisible())
        SetTopRow(ARow - BodyRowsVisible() + 1);
}

// Returns an empty rect for cells out of range, for body rows scrolled above the top row, and for
// rows starting below the viewport; callers rely on that to skip work.
QRect TCustomTrevalonGrid::CellRect(qint32 ACol, qint32 ARow) const
{
    if (ACol < 0 || ACol >= ColCount() || ARow < 0 || ARow >= RowCount())
        return QRect();
    if (ARow >= 1 && ARow < FTopRow)
        return QRect();
    qint32 x = 0;
    for (qint32 c = 0; c < ACol; ++c)
        x += gridColWidth(c) + FGridLineWidth;
    qint32 y = 0;
    // Body rows follow the header from FTopRow down, each followed by a grid line. With a 20 px
    // header, 1 px lines, 18 px rows and top row 5, row 5 starts at y = 21 and row 6 at y = 40.
    if (ARow > 0) {
        y = RowHeights(0) + FGridLineWidth;
        for (qint32 r = FTopRow; r < ARow; ++r) {
            y += RowHeights(r) + FGridLineWidth;
            if (y > viewport()->height())
                return QRect();
        }
    }
    return QRect(x, y, gridColWidth(ACol), RowHeights(ARow));
}

// A point in a grid line belongs to the cell left of or above it; a point that misses any column
// or row gives the same default TGridCoord as a negative position.
TGridCoord TCustomTrevalonGrid::MouseCoord(qint32 X, qint32 Y) const
{
    TGridCoord coord;
    if (X < 0 || Y < 0)
        return coord;
    qint32 x = 0;
    for (qint32 c = 0; c < ColCount(); ++c) {
        const qint32 w = gridColWidth(c) + FGridLineWidth;
        if (X < x + w) {
            coord.X = c;
            break;
        }
        x += w;
    }
    qint32 y = RowHeights(0) + FGridLineWidth;
    if (Y < y) {
        coord.Y = 0;
    } else {
        for (qint32 r = FTopRow; r < RowCount(); ++r) {
            y += RowHeights(r) + FGridLineWidth;
            if (Y < y) {
                coord.Y = r;
                break;
            }
        }
    }
    if (coord.X < 0 || coord.Y < 0)
        return TGridCoord();
    return coord;
}

void TCustomTrevalonGrid::InvalidateRect(const QRect &ARect)
{
    // Empty rects are dropped, so callers can pass CellRect results unchecked.
    if (!ARect.isEmpty())
        viewport()->update(ARect);
}

bool TCustomTrevalonGrid::IsShowingWindow() const
{
    return isVisible();
}

void TCustomTrevalonGrid::InvalidateCell(qint32 ACol, qint32 ARow)
{
    InvalidateRect(CellRect(ACol, ARow));
}

void TCustomTrevalonGrid::InvalidateRow(qint32 ARow)
{
    const QRect cell = CellRect(0, ARow);
    if (!cell.isEmpty())
        InvalidateRect(QRect(0, cell.top(), viewport()->width(), cell.height()));
}

void TCustomTrevalonGrid::InvalidateCol(qint32 ACol)
{
    const QRect cell = CellRect(ACol, 0);
    if (!cell.isEmpty())
        InvalidateRect(QRect(cell.left(), 0, cell.width(), viewport()->height()));
}

void TCustomTrevalonGrid::InvalidateGrid()
{
    InvalidateRect(viewport()->rect());
}

// --- Drawing ---------------------------------------------------------------------------

QString TCustomTrevalonGrid::CellText(qint32 ACol, qint32 ARow)
{
    if (ACol < 0 || ACol >= ColCount() || ARow < 0)
        return QString();
    TGridColumn *column = ColumnDefByColumnNum(ACol);
    const TGridColumnType type = column->ColumnType();
    if (ARow == 0)
        return column->Caption();

    const qint32 p = HostIndexOfRow(ARow);
    const qint32 count = FDisplayHosts->Count();
    const bool trace = !IsMultiPing();
    const auto number = [](double value) { return QString::number(RoundHalfEven(value)); };
    if (p >= 0 && p < count) {
        THostInfoStatView *view = FDisplayHosts->Get(p);
        const bool beyondData = FDisplayHosts->LastHopWithData() < p;
        const bool lastRow = ARow == RowCount() - 1;
        switch (type) {
        case ctErr:
            return view->ErrCount() > 0 && !(beyondData && trace) ? QString::number(view->ErrCount()) : QString();
        case ctPacketLoss:
            if (view->PacketLoss() > 0 && !(beyondData && trace))
                return PacketLossCellText(view->PacketLoss(), gridColWidth(ACol), QFontMetrics(font()));
            return QString();
        case ctIP:
            return beyondData && trace ? QString() : view->IPAddress();
        case ctDNSName:
            if (beyondData && lastRow && trace)
                return QStringLiteral("Destination Address Unreachable");
            return view->HostName();
        case ctAvgTime:
            return view->HasGoodPoints() && !beyondData ? number(view->Avg()) : QString();
        case ctMinTime:
            return view->HasGoodPoints() && !beyondData ? number(view->Min()) : QString();
        case ctMaxTime:
            return view->HasGoodPoints() && !beyondData ? number(view->Max()) : QString();
        case ctCurTime:
            // A most recent value of -32768 is shown as ERR rather than a number.
            if (beyondData || !view->HasGoodPoints())
                return QString();
            return view->MostRecent() == -32768 ? QStringLiteral("ERR") : number(view->MostRecent());
        case ctUser:
            return view->UserValue(column->CalcUserValueIndex()).toString();
        case ctHop: {
            // Hop numbers are shown only in trace mode and count from 1.
            if (!trace)
                return QString();
            THostList *shown = FDisplayHosts->HostList();
            if (beyondData && lastRow && shown) {
                TCustomHostInfo *final = shown->FinalDestination();
                if (final && !final->Alerts().empty())
                    return QStringLiteral("?");
            }
            return QString::number(p + 1);
        }
        case ctGraph:
            return QString();
        }
        return QString();
    }
    // The row just past the last host is the round-trip row, shown only in trace mode and filled
    // from the final hop's statistics without the no-data checks.
    if (trace && p == count && count > 0) {
        THostInfoStatView *view = FDisplayHosts->Get(count - 1);
        switch (type) {
        case ctDNSName:
            return QStringLiteral("Round Trip (ms)");
        case ctAvgTime:
            return number(view->Avg());
        case ctMinTime:
            return number(view->Min());
        case ctMaxTime:
            return number(view->Max());
        case ctCurTime:
            return view->MostRecent() == -32768 ? QStringLiteral("ERR") : number(view->MostRecent());
        default:
            return QString();
        }
    }
    return QString();
}

void TCustomTrevalonGrid::DrawCell(QPainter &Canvas, qint32 ACol, qint32 ARow, const QRect &ARect,
                                   TGridDrawState AState)
{
    if (!FActive || ACol >= ColCount())
        return;
    const QPalette &pal = palette();
    QColor background = pal.color(QPalette::Base);
    QColor foreground = pal.color(QPalette::Text);
    // Header cells use button colors; the selected row is highlighted only while the grid has
    // focus.
    if (AState.testFlag(gdFixed)) {
        background = pal.color(QPalette::Button);
        foreground = pal.color(QPalette::ButtonText);
    } else if (AState.testFlag(gdSelected) && hasFocus()) {
        background = pal.color(QPalette::Highlight);
        foreground = pal.color(QPalette::HighlightedText);
    }
    // The background is filled before the text check so empty cells still overwrite old pixels.
    Canvas.fillRect(ARect, background);
    const QString text = CellText(ACol, ARow);
    if (text.isEmpty())
        return;
    Canvas.setPen(foreground);
    Canvas.setFont(font());
    const TGridColumnType type = ColumnDefByColumnNum(ACol)->ColumnType();
    // Packet loss and time values are right-aligned in body rows; headers are centered and other
    // text left-aligned.
    const bool right = ARow > 0 && (type == ctPacketLoss || (type >= ctAvgTime && type <= ctCurTime));
    const QRect textRect = ARect.adjusted(2, 0, -4, 0);
    Canvas.drawText(textRect,
                    Qt::AlignVCenter
                        | (ARow == 0 ? Qt::AlignHCenter
                           : right   ? Qt::AlignRight
                                     : Qt::AlignLeft),
                    text);
}

void TCustomTrevalonGrid::paintEvent(QPaintEvent *event)
{
    Guarded([&] {
        QPainter painter(viewport());
        const QRegion area = event->region();
        const QPalette &pal = palette();
        qint32 bottom = 0;
        qint32 right = 0;
        for (qint32 c = 0; c < ColCount(); ++c)
            right += gridColWidth(c) + FGridLineWidth;
        // Bottom grows with every laid-out cell, even outside the update region, so the empty area
        // below the rows is found correctly.
        const auto paintRow = [&](qint32 r) {
            for (qint32 c = 0; c < ColCount(); ++c) {
                const QRect rect = CellRect(c, r);
                if (rect.isEmpty())
                    continue;
                bottom = std::max(bottom, rect.bottom() + 1);
                if (!area.intersects(rect))
                    continue;
                TGridDrawState state;
                // Column 0 of the current row is never drawn as selected.
                if (r == 0)
                    state |= gdFixed;
                else if (r == FRow && c >= 1)
                    state |= hasFocus() ? TGridDrawState(gdSelected) | gdFocused : TGridDrawState(gdSelected);
                painter.save();
                // Clipping keeps text from spilling into neighbouring cells.
                painter.setClipRect(rect);
                DrawCell(painter, c, r, rect, state);
                painter.restore();
            }
        };
        paintRow(0);
        // Stops at the first row that starts below the viewport.
        for (qint32 r = FTopRow; r < RowCount(); ++r) {
            if (CellRect(0, r).isEmpty())
                break;
            paintRow(r);
        }
        // Space right of the columns and below the last row is filled with the window color, as
        // WA_OpaquePaintEvent requires.
        const QColor empty = pal.color(QPalette::Window);
        if (right < viewport()->width())
            painter.fillRect(QRect(right, 0, viewport()->width() - right, viewport()->height()), empty);
        if (bottom < viewport()->height())
            painter.fillRect(QRect(0, bottom, right, viewport()->height() - bottom), empty);
    });
}

// --- Input -------------------------------------------------------------------------------

bool TCustomTrevalonGrid::CalcSizingState(qint32 X, qint32 Y, qint32 &SizingCol) const
{
    SizingCol = -1;
    if (Y < 0 || Y >= HeaderHeight())
        return false;
    const qint32 zone = FGridLineWidth < 7 ? 3 : FGridLineWidth / 2;
    qint32 x = 0;
    for (qint32 c = 0; c < ColCount(); ++c) {
        x += gridColWidth(c) + FGridLineWidth;
        if (c < 1)
            continue; // the fixed column is not sized
        const bool lastBorder = c == ColCount() - 1;
        // The last column's right border is only a sizing zone when the columns reach the
        // viewport's right edge.
        if (lastBorder && x < viewport()->width() - 1)
            break;
        if (std::abs(X - (x - 1)) <= zone) {
            SizingCol = c;
            return true;
        }
    }
    return false;
}

bool TCustomTrevalonGrid::AddSelectable(TCustomHostInfo *Host)
{
    // Rejects null hosts, hosts already selected, and hosts whose address text sorts at or before
    // "-", which includes "-" itself.
    if (!Host || Host->IPAddress().compare(QLatin1String("-")) <= 0)
        return false;
    if (FSelectedHosts->IndexOf(Host) >= 0)
        return false;
    FSelectedHosts->Add(Host);
    return true;
}

// Replaces the selection with the hosts of the rows between From and To in either order, skipping
// rows without a host such as the round-trip row.
void TCustomTrevalonGrid::SelectRowRange(qint32 From, qint32 To)
{
    FSelectedHosts->Clear();
    for (qint32 r = std::min(From, To); r <= std::max(From, To); ++r) {
        const qint32 p = HostIndexOfRow(r);
        if (p >= 0 && p < FDisplayHosts->Count())
            AddSelectable(FDisplayHosts->Get(p)->HostInfo());
    }
}

void TCustomTrevalonGrid::InvalidateSelectedRows()
{
    for (qint32 i = 0; i < FSelectedHosts->Count(); ++i) {
        const qint32 p = FDisplayHosts->IndexOfHost(FSelectedHosts->Entry(i));
        if (p >= 0)
            InvalidateRow(p - StartingHop() + 2);
    }
}

// Makes the selection follow the current row only when it holds no host or a single different one;
// a multi-selection, or a press with Ctrl held, leaves it as it is.
void TCustomTrevalonGrid::SelectionMoved()
{
    if (LDestroying)
        return;
    const qint32 p = SelectedHostIndex();
    TCustomHostInfo *current = p >= 0 && p < FDisplayHosts->Count() ? FDisplayHosts->Get(p)->HostInfo() : nullptr;
    if (FSelectedHosts->Count() > 1 || (FSelectedHosts->Count() == 1 && FSelectedHosts->Entry(0) == current))
        return;
    if (QApplication::keyboardModifiers().testFlag(Qt::ControlModifier))
        return;
    FSelectedHosts->Clear();
    if (current)
        FSelectedHosts->Add(current);
}

void TCustomTrevalonGrid::mousePressEvent(QMouseEvent *event)
{
    Guarded([&] {
        const qint32 X = static_cast<qint32>(event->position().x());
        const qint32 Y = static_cast<qint32>(event->position().y());
        const TGridCoord cell = MouseCoord(X, Y);
        // Any mouse button moves the current row first, so a right click also selects its row.
        if (cell.Y != FRow && cell.Y >= 1)
            SetRow(cell.Y);
        if (event->button() == Qt::LeftButton) {
            FMouseClickIsDown = true;
            if (cell.Y == 0) {
                qint32 sizing = -1;
                if (CalcSizingState(X, Y, sizing)) {
                    FGridState = gsColSizing;
                    LCurResizingColumn = sizing;
                    // Stores the press position minus the column width, so the width follows the
                    // pointer: a 80 px column pressed at x = 200 and dragged to 230 becomes 110
                    // px.
                    LCurResizingMouseDownPos = X - gridColWidth(sizing);
                    InvalidateCell(sizing, 0);
                    InvalidateCell(cell.X, cell.Y);
                } else if (IsMultiPing() && cell.X >= 0) {
                    TGridColumn *column = ColumnDefByColumnNum(cell.X);
                    if (column->ColumnType() == ctGraph) {
                        FDisplayHosts->SetSortColumn(nullptr);
                    } else if (FDisplayHosts->SortColumn() == column) {
                        FDisplayHosts->SetSortOrder(FDisplayHosts->SortOrder() == soAscending ? soDescending
                                                                                              : soAscending);
                    } else {
                        FDisplayHosts->SetSortOrder(soAscending);
                        FDisplayHosts->SetSortColumn(column);
                    }
                    InvalidateGrid();
                }
            } else if (cell.Y >= 1 && FMultiHostSelect && IsMultiPing() && FDisplayHosts->Count() >= FRow) {
                const Qt::KeyboardModifiers mods = event->modifiers();
                // Shift selects from the range anchor to the current row, Ctrl toggles the current
                // host and moves the anchor, and a plain click selects only the current host.
                if (mods.testFlag(Qt::ShiftModifier)) {
                    if (LRangeStartRow > 0 && HostIndexOfRow(LRangeStartRow) < FDisplayHosts->Count()) {
                        SelectRowRange(LRangeStartRow, FRow);
                        InvalidateGrid();
                    }
                } else if (mods.testFlag(Qt::ControlModifier)) {
                    const qint32 p = SelectedHostIndex();
                    if (p >= 0 && p < FDisplayHosts->Count()) {
                        TCustomHostInfo *host = FDisplayHosts->Get(p)->HostInfo();
                        const qint32 at = FSelectedHosts->IndexOf(host);
                        if (at >= 0)
                            FSelectedHosts->Delete(at);
                        else
                            AddSelectable(host);
                    }
                    InvalidateGrid();
                    LRangeStartRow = FRow;
                } else {
                    if (FSelectedHosts->Count() > 0) {
                        FSelectedHosts->Clear();
                        InvalidateGrid();
                    }
                    if (TCustomHostInfo *host = SelectedHostInfo())
                        FSelectedHosts->Add(host);
                    LRangeStartRow = FRow;
                }
            }
        }
        // A right click with an empty selection selects the current row's host.
        if (FSelectedHosts->Count() == 0 && event->buttons().testFlag(Qt::RightButton) && FDisplayHosts->Count() > 0)
            SelectionMoved();
        if (cell.Y >= 1 && !OnClick.IsEmpty())
            OnClick(this);
    });
}

void TCustomTrevalonGrid::mouseMoveEvent(QMouseEvent *event)
{
    Guarded([&] {
        const qint32 X = static_cast<qint32>(event->position().x());
        const qint32 Y = static_cast<qint32>(event->position().y());
        const TGridCoord cell = MouseCoord(X, Y);
        // Hover tracking repaints the cell the pointer left and the one it entered, and hides any
        // tooltip from the previous cell.
        if (!(cell == LPrevMouseGridCoord)) {
            QToolTip::hideText();
            InvalidateCell(LPrevMouseGridCoord.X, LPrevMouseGridCoord.Y);
            InvalidateCell(cell.X, cell.Y);
            LPrevMouseGridCoord = cell;
        }
        if (FGridState == gsColSizing) {
            const qint32 oldWidth = gridColWidth(LCurResizingColumn);
            // Widths never go below 1 px; the change is handed to DistributeWidthChange along with
            // the old width.
            const qint32 newWidth = std::max(X - LCurResizingMouseDownPos, 1);
            setGridColWidth(LCurResizingColumn, newWidth);
            DistributeWidthChange(LCurResizingColumn, oldWidth, newWidth);
            return;
        }
        qint32 sizing = -1;
        // The split cursor is shown only over a border with no button held, and only changed when
        // that state flips.
        const bool sizingZone = event->buttons() == Qt::NoButton && CalcSizingState(X, Y, sizing);
        if (sizingZone != LSizingCursorShown) {
            LSizingCursorShown = sizingZone;
            if (sizingZone)
                viewport()->setCursor(Qt::SplitHCursor);
            else
                viewport()->unsetCursor();
        }
    });
}

void TCustomTrevalonGrid::mouseReleaseEvent(QMouseEvent *event)
{
    Guarded([&] {
        FMouseClickIsDown = false;
        // Ending a column drag repaints its header cell.
        if (FGridState == gsColSizing) {
            FGridState = gsNormal;
            InvalidateCell(LCurResizingColumn, 0);
        }
        InvalidateCell(LPrevMouseGridCoord.X, LPrevMouseGridCoord.Y);
    });
    event->accept();
}

// Qt sends a double-click event in place of the second press, so it is passed to mousePressEvent
// before OnDblClick fires.
void TCustomTrevalonGrid::mouseDoubleClickEvent(QMouseEvent *event)
{
    // The second press of a double click is a press like the first.
    mousePressEvent(event);
    Guarded([&] {
        const TGridCoord cell =
            MouseCoord(static_cast<qint32>(event->position().x()), static_cast<qint32>(event->position().y()));
        if (cell.Y >= 1 && event->button() == Qt::LeftButton && !OnDblClick.IsEmpty())
            OnDblClick(this);
    });
}

void TCustomTrevalonGrid::wheelEvent(QWheelEvent *event)
{
    // Counts whole notches of 120 units; each notch scrolls one row, a positive delta scrolling
    // up.
    const int notches = event->angleDelta().y() / 120;
    if (notches != 0)
        verticalScrollBar()->setValue(verticalScrollBar()->value() - notches);
    event->accept();
}

void TCustomTrevalonGrid::keyPressEvent(QKeyEvent *event)
{
    Guarded([&] {
        const bool shift = event->modifiers().testFlag(Qt::ShiftModifier);
        const bool ctrl = event->modifiers().testFlag(Qt::ControlModifier);
        const qint32 previous = FRow;
        // Page keys move by the number of fully visible body rows; SetRow clamps the result.
        const qint32 page = BodyRowsVisible();
        switch (event->key()) {
        case Qt::Key_Up:
            SetRow(FRow - 1);
            break;
        case Qt::Key_Down:
            SetRow(FRow + 1);
            break;
        case Qt::Key_PageUp:
            SetRow(FRow - page);
            break;
        case Qt::Key_PageDown:
            SetRow(FRow + page);
            break;
        case Qt::Key_Home:
            SetRow(1);
            break;
        case Qt::Key_End:
            SetRow(RowCount() - 1);
            break;
        default:
            break;
        }
        if (FRow != previous) {
            // Shift with a navigation key extends the selection from the anchor, using the row
            // left as the anchor when none is set; any other move selects only the new row's host.
            if (shift && IsNavigationKey(event->key()) && FMultiHostSelect) {
                if (LRangeStartRow <= 0)
                    LRangeStartRow = previous;
                SelectRowRange(LRangeStartRow, FRow);
            } else {
                LRangeStartRow = 0;
                FSelectedHosts->Clear();
                if (TCustomHostInfo *host = SelectedHostInfo())
                    FSelectedHosts->Add(host);
            }
            InvalidateGrid();
        } else if (ctrl && event->key() == Qt::Key_A && FMultiHostSelect) {
            SelectRowRange(1, RowCount() - 1);
            InvalidateGrid();
        }
    });
    // Navigation keys and A are withheld from the base class so it does not scroll the view a
    // second time.
    if (!IsNavigationKey(event->key()) && event->key() != Qt::Key_A)
        QAbstractScrollArea::keyPressEvent(event);
}

void TCustomTrevalonGrid::focusInEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusInEvent(event);
    // Selection colors depend on hasFocus, so focus changes repaint the current and selected rows.
    InvalidateRow(FRow);
    if (FMultiHostSelect)
        InvalidateSelectedRows();
}

void TCustomTrevalonGrid::focusOutEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusOutEvent(event);
    InvalidateRow(FRow);
    if (FMultiHostSelect)
        InvalidateSelectedRows();
}

void TCustomTrevalonGrid::leaveEvent(QEvent *event)
{
    // Clearing the hover cell makes the next mouse move into the grid repaint its cell.
    InvalidateCell(LPrevMouseGridCoord.X, LPrevMouseGridCoord.Y);
    LPrevMouseGridCoord = TGridCoord();
    QAbstractScrollArea::leaveEvent(event);
}

bool TCustomTrevalonGrid::viewportEvent(QEvent *event)
{
    // Header cells show their column hint unless a column is being sized or the sizing cursor is
    // up; OnHintMessage can replace the text for any cell. Passing the cell rect hides the tooltip
    // once the pointer leaves that cell.
    if (event->type() == QEvent::ToolTip) {
        Guarded([&] {
            const auto *help = static_cast<QHelpEvent *>(event);
            const TGridCoord cell = MouseCoord(help->pos().x(), help->pos().y());
            QString text;
            TGridColumn *column = cell.X >= 0 ? ColumnDefByColumnNum(cell.X) : nullptr;
            if (cell.Y == 0 && column && FGridState != gsColSizing && !LSizingCursorShown)
                text = column->Hint();
            if (cell.X >= 0 && !OnHintMessage.IsEmpty())
                OnHintMessage(this, cell.X, cell.Y, column, text);
            if (text.isEmpty())
                QToolTip::hideText();
            else
                QToolTip::showText(help->globalPos(), text, viewport(), CellRect(cell.X, cell.Y));
        });
        return true;
    }
    return QAbstractScrollArea::viewportEvent(event);
}

void TCustomTrevalonGrid::resizeEvent(QResizeEvent *event)
{
    // The base class updates the viewport size first, which both the scroll range and FillWidth
    // read.
    QAbstractScrollArea::resizeEvent(event);
    Guarded([&] {
        UpdateScrollBar();
        FillWidth();
    });
}

// Hands the difference between the viewport width and the summed column widths to
// DistributeWidthChange: a 600 px viewport with 560 px of columns passes 40.
void TCustomTrevalonGrid::FillWidth()
{
    qint32 sum = 0;
    for (qint32 c = 0; c < ColCount(); ++c)
        sum += gridColWidth(c);
    const qint32 client = gridClientWidth();
    if (ColCount() > 0 && sum != client)
        DistributeWidthChange(0, client - sum, 0);
}
