#pragma once

#include "Component.h"
#include "GridColumn.h"
#include "GridTypes.h"
#include "HostInfoStatList.h"
#include "MulticastNotifier.h"

#include <QAbstractScrollArea>
#include <QFlags>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QString>

#include <memory>
#include <vector>

class QPainter;
class QTimer;
class TCustomDataCollector;
class TCustomHostInfo;
class THostList;

// Events of the grid (the sender is the grid).
using TSampleCountChangeEvent = TEvent<TObject * /*Sender*/, qint32 /*SampleCount*/>;
using TOnNewHost = TEvent<TObject * /*Sender*/, THostInfoStatView * /*HostInfo*/>;
using TOnRouteChange = TEvent<TObject * /*Sender*/>;
using TOnAddSample = TEvent<TObject * /*Sender*/, TCustomHostInfo * /*HostInfo*/, qint16 /*Sample*/>;
using TOnHintMessage = TEvent<TObject * /*Sender*/, qint32 /*GridCol*/, qint32 /*GridRow*/, TGridColumn * /*Column*/,
                              QString & /*HintText*/>;
using TOnDrawHopText = TEvent<QPainter * /*Canvas*/, THostInfoStatView * /*HostInfo*/, QRect & /*Rect*/,
                              QString & /*Text*/, TStatusColumnIcons & /*Icons*/, bool & /*Handled*/>;

// A cell of the grid: column and row, (-1, -1) for none.
struct TGridCoord
{
    qint32 X = -1;
    qint32 Y = -1;
    friend bool operator==(const TGridCoord &, const TGridCoord &) = default;
};

// The trace grid: one row per host of a route held by a data collector,
// with statistics columns and a latency graph column, drawn cell by cell.
//
// An owner-drawn grid of its own on QAbstractScrollArea: row 0 is the fixed
// header, the body scrolls vertically by whole rows, the columns fill the
// width. The grid follows its collector's notifiers, mirrors the shown route
// into DisplayHosts, decides the sample window, sizes its rows, tracks the
// current row and a multi-host selection, sorts by header click in
// multi-target mode and repaints only the touched rows on live samples.
//
// Row mapping: with s = StartingHop, grid row r >= 1 shows the view at
// position r - 1 (s < 2) or r - 2 + s (s >= 2); in trace mode the position
// DisplayHosts->Count() is the round-trip row.
//
// Cells are painted by DrawCell, a virtual hook; this class draws plain text
// (CellText) so that it works on its own.
//
// Destruction unbinds the collector and the shown route first (no handler
// of the grid can run afterwards), then frees the views, then the members;
// no event of the grid fires during destruction. UI thread only.
class TCustomTrevalonGrid : public QAbstractScrollArea, public TComponent, public StatListGridLink, public GridColumnSet
{
public:
    enum TGridOption {
        goFixedVertLine = 0x1,
        goFixedHorzLine = 0x2,
        goRowSizing = 0x4,
        goRowMoving = 0x8,
        goRowSelect = 0x10,
        goThumbTracking = 0x20,
    };
    Q_DECLARE_FLAGS(TGridOptions, TGridOption)
    enum TGridState { gsNormal, gsSelecting, gsRowSizing, gsColSizing };

    explicit TCustomTrevalonGrid(QWidget *parent = nullptr);
    ~TCustomTrevalonGrid() override;

    // --- Binding ------------------------------------------------------------
    TCustomDataCollector *DataCollector() const noexcept { return FDataCollector; }
    void SetDataCollector(TCustomDataCollector *Value);
    THostList *CurrentHostList() const;
    // Shows a route (rows rebuilt) and fires OnRouteChange.
    void SetCurrentHostList(THostList *Value);
    THostInfoStatList *DisplayHosts() const noexcept { return FDisplayHosts.get(); }
    // The collector's MultiPing; true without a collector.
    virtual bool IsMultiPing() const;
    // The collector's StartingHop, 1 without one.
    qint32 StartingHop() const;
    qint32 HostCount() const { return FDisplayHosts->Count(); }
    THostInfoStatView *HostInfo(qint32 Index) const { return FDisplayHosts->Get(Index); }
    // The view position a grid row shows (row mapping above).
    qint32 HostIndexOfRow(qint32 ARow) const;
    qint32 SelectedHostIndex() const { return HostIndexOfRow(FRow); }
    TCustomHostInfo *SelectedHostInfo() const;
    TCustomHostInfo *GetSelectedHostInfo() const { return SelectedHostInfo(); }
    THostList *SelectedHosts() const noexcept { return FSelectedHosts.get(); }

    // --- Collector notifications ---------------------------------------------
    void RouteChanged(TObject *Sender, bool NewRoute);
    void SampleCountChanged(TObject *Sender);
    void NewSampleCollected(TObject *Sender, TCustomHostInfo *AHostInfo, qint16 Sample, qint32 HopNumber,
                            qint32 SampleNumber);
    void HostResolved(TObject *Sender, TCustomHostInfo *AHostInfo);
    void CollectorReset(TObject *Sender);

    // --- Display control ----------------------------------------------------
    void RefreshHostList();
    // Fires OnReset; back to the empty grid.
    void Reset();
    void SetVisibleRows();
    void ResetMaxSample();
    void RequestResort();
    void ResortTimerFired();
    QTimer *ResortTimer() const noexcept { return FResortTimer; }

    bool Active() const noexcept { return FActive; }
    void SetActive(bool Value);
    qint32 MaxNum() const noexcept { return FMaxNum; }
    void SetMaxNum(qint32 Value);
    qint32 GraphDisplayWidth() const noexcept { return FMaxNum; }
    qint16 GraphScale() const noexcept { return FGraphScale; }
    void SetGraphScale(qint16 Value);
    bool ColorGraph() const noexcept { return FColorGraph; }
    void SetColorGraph(bool Value);
    bool ColorHops() const noexcept { return FColorHops; }
    void SetColorHops(bool Value);
    qint16 BadSpeed() const noexcept { return FBadSpeed; }
    void SetBadSpeed(qint16 Value);
    qint16 WarningSpeed() const noexcept { return FWarningSpeed; }
    void SetWarningSpeed(qint16 Value);
    bool GraphCurrentSample() const noexcept { return FGraphCurrentSample; }
    void SetGraphCurrentSample(bool Value);
    bool GraphMinMaxLine() const noexcept { return FGraphMinMaxLine; }
    void SetGraphMinMaxLine(bool Value);
    qint32 PacketLossGraphScale() const noexcept { return FPacketLossGraphScale; }
    void SetPacketLossGraphScale(qint32 Value) noexcept { FPacketLossGraphScale = Value; }
    bool ShowPacketLossTextOnGraph() const noexcept { return FShowPacketLossTextOnGraph; }
    void SetShowPacketLossTextOnGraph(bool Value);
    bool ShowRoundTripRow() const noexcept { return FShowRoundTripRow; }
    void SetShowRoundTripRow(bool Value);
    qint32 SamplesToInclude() const noexcept { return FSamplesToInclude; }
    void SetSamplesToInclude(qint32 Value);
    qint32 FirstVisibleSample() const noexcept { return FFirstVisibleSample; }
    // Stored only with a collector bound (0 when the window would reach the
    // newest samples anyway).
    void SetFirstVisibleSample(qint32 Value);
    bool FinalHopOnly() const noexcept { return FFinalHopOnly; }
    void SetFinalHopOnly(bool Value) noexcept { FFinalHopOnly = Value; }
    bool MultiHostSelect() const noexcept { return FMultiHostSelect; }
    void SetMultiHostSelect(bool Value) noexcept { FMultiHostSelect = Value; }
    qint32 FirstIncludedSample() const noexcept { return FFirstIncludedSample; }
    qint32 LastIncludedSample() const noexcept { return FLastIncludedSample; }

    // --- Events ---------------------------------------------------------------
    TSampleCountChangeEvent OnChangeSampleCount;
    TOnNewHost OnNewHost;
    TOnAddSample OnAddSample; // kept for host programs; the grid never fires it
    TNotifyEvent OnReset;
    TOnRouteChange OnRouteChange;
    TNotifyEvent OnDestinationResolved;
    TOnDrawHopText OnDrawHopText;
    TNotifyEvent OnColWidthsChanged;
    TOnDrawCell OnDrawCell;
    THostRangeCalc OnGetHostRange;
    TOnHintMessage OnHintMessage;
    TNotifyEvent OnClick;
    TNotifyEvent OnDblClick;

    // --- Cells ------------------------------------------------------------------
    qint32 RowCount() const noexcept { return static_cast<qint32>(FRowHeights.size()); }
    void SetRowCount(qint32 Value);
    qint32 ColCount() const noexcept { return gridColCount(); }
    qint32 ColWidths(qint32 Col) const { return gridColWidth(Col); }
    void SetColWidths(qint32 Col, qint32 Width) { setGridColWidth(Col, Width); }
    qint32 RowHeights(qint32 ARow) const;
    void SetRowHeights(qint32 ARow, qint32 Height);
    qint32 DefaultRowHeight() const noexcept { return FDefaultRowHeight; }
    // Sets every row to the new height.
    void SetDefaultRowHeight(qint32 Value);
    qint32 GridLineWidth() const noexcept { return FGridLineWidth; }
    // The current row (the selection is this whole row).
    qint32 Row() const noexcept { return FRow; }
    void SetRow(qint32 Value);
    // First body row shown below the header.
    qint32 TopRow() const noexcept { return FTopRow; }
    void SetTopRow(qint32 Value);
    TGridOptions Options() const noexcept { return FOptions; }
    void SetOptions(TGridOptions Value) noexcept { FOptions = Value; }
    TGridState GridState() const noexcept { return FGridState; }
    TGridCoord MouseOverCell() const noexcept { return LPrevMouseGridCoord; }
    bool MouseClickIsDown() const noexcept { return FMouseClickIsDown; }

    // Rectangle of a cell in viewport coordinates; empty when not shown.
    QRect CellRect(qint32 ACol, qint32 ARow) const;
    // The cell at a viewport point; (-1, -1) outside the cells.
    TGridCoord MouseCoord(qint32 X, qint32 Y) const;
    void InvalidateCell(qint32 ACol, qint32 ARow);
    void InvalidateRow(qint32 ARow);
    void InvalidateCol(qint32 ACol);
    void InvalidateGrid();

    // The per-cell paint hook; this implementation fills the cell and draws
    // CellText.
    virtual void DrawCell(QPainter &Canvas, qint32 ACol, qint32 ARow, const QRect &ARect, TGridDrawState AState);
    // The text a cell shows: header captions, the values of the text columns
    // (empty where the cell shows none), the hop number, the round-trip row's
    // texts; empty for the graph column and empty rows. PL% uses the widest
    // of three, two or one decimals that fits the column.
    QString CellText(qint32 ACol, qint32 ARow);

    // The text report of the grid (CR LF line ends); requires a collector.
    QString ReportText(bool SummaryOnly);
    // Puts ReportText on the clipboard.
    void CopyAsText(bool SummaryOnly);

protected:
    // The first step of destruction: stops the resort timer, unbinds the
    // collector and the shown route (removing every subscription and watch)
    // and tells the grid's watchers, so that no handler reaches a grid that
    // is partly destroyed. Runs once. A derived class whose destructor frees
    // members that drawing or handlers use calls it first thing.
    void BeforeDestruction() noexcept;

    // The one place every invalidation goes through (tests record it).
    virtual void InvalidateRect(const QRect &ARect);
    // Whether the grid counts as shown for live repaints.
    virtual bool IsShowingWindow() const;

    void Notification(TComponent *AComponent, TOperation Operation) override;
    void SelectionMoved();
    bool CalcSizingState(qint32 X, qint32 Y, qint32 &SizingCol) const;

    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void leaveEvent(QEvent *event) override;
    bool viewportEvent(QEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;

    // StatListGridLink
    TCustomTrevalonGrid *trevalonGrid() noexcept override { return this; }
    qint32 firstIncludedSample() const override { return FFirstIncludedSample; }
    qint32 lastIncludedSample() const override { return FLastIncludedSample; }
    void getHostRange(THostInfoStatView *view, qint32 &startSample, qint32 &endSample) override;
    bool calcUserValue(THostInfoStatView *view, qint32 index, QVariant &value) override;
    void columnInfo(qint32 columnIndex, TGridColumnType &type, qint32 &calcUserValueIndex) override;
    void statisticsChanged() override;
    void refreshHostList() override;
    void newHostView(THostInfoStatView *view) override;

    // GridColumnSet
    qint32 gridColCount() const override { return static_cast<qint32>(FColWidths.size()); }
    void setGridColCount(qint32 count) override;
    qint32 gridColWidth(qint32 col) const override;
    void setGridColWidth(qint32 col, qint32 width) override;
    qint32 gridClientWidth() const override;
    void requestSizePass() override;
    double screenPixelsPerInch() const override;
    qint32 takeUniqueUserID() override { return FDisplayHosts->TakeNextUniqueUserID(); }
    void colWidthsChangedEvent() override;
    TCustomTrevalonGrid *columnGrid() noexcept override { return this; }

private:
    void ShowHostList(THostList *Value);
    void RecalcSampleWindow();
    void FillWidth();
    void UpdateScrollBar();
    void MakeRowVisible(qint32 ARow);
    qint32 BodyRowsVisible() const;
    bool AddSelectable(TCustomHostInfo *Host);
    void SelectRowRange(qint32 From, qint32 To);
    void InvalidateSelectedRows();
    qint32 HeaderHeight() const;

    // Fields in the order of the grid's data model.
    TGridCoord LPrevMouseGridCoord;
    bool LDisplayingCollectingRoute = false;
    bool FActive = true;
    qint16 FGraphScale = 0;
    bool FColorGraph = true;
    bool FColorHops = true;
    qint16 FBadSpeed = 500;
    qint16 FWarningSpeed = 200;
    bool FGraphCurrentSample = true;
    qint32 FSamplesToInclude = 0;
    bool FShowRoundTripRow = true;
    qint32 FFirstVisibleSample = 0;
    bool FGraphMinMaxLine = true;
    qint32 FPacketLossGraphScale = 0;
    bool FFinalHopOnly = false;
    TCustomDataCollector *FDataCollector = nullptr;
    std::unique_ptr<THostInfoStatList> FDisplayHosts;
    bool FMouseClickIsDown = false;
    qint32 LCurResizingColumn = -1;
    qint32 LCurResizingMouseDownPos = 0;
    bool FMultiHostSelect = false;
    qint32 LRangeStartRow = 0;
    qint32 FMaxNum = 1;
    QTimer *FResortTimer = nullptr; // child of the grid
    bool FShowPacketLossTextOnGraph = false;
    qint32 FFirstIncludedSample = 0;
    qint32 FLastIncludedSample = 0;
    std::unique_ptr<THostList> FSelectedHosts;
    THostList *LWatchedHostList = nullptr;

    // The cell grid.
    std::vector<qint32> FColWidths;
    std::vector<qint32> FRowHeights;
    qint32 FDefaultRowHeight = 17;
    qint32 FGridLineWidth = 0;
    qint32 FRow = 1;
    qint32 FTopRow = 1;
    TGridOptions FOptions;
    TGridState FGridState = gsNormal;
    bool LSizingCursorShown = false;
    bool LSizePassPosted = false;
    bool LDestroying = false;
};
Q_DECLARE_OPERATORS_FOR_FLAGS(TCustomTrevalonGrid::TGridOptions)

// The grid as host programs place it: its cells drawn by DrawCellToCanvas
// (CellRender.cpp), the graph, its header and the hop cells anti-aliased.
class TTrevalonGrid : public TCustomTrevalonGrid
{
public:
    enum TDrawingStyle { gdsClassic, gdsThemed };

    explicit TTrevalonGrid(QWidget *parent = nullptr);
    ~TTrevalonGrid() override;

    // Classic (the default) or the platform style's header sections.
    TDrawingStyle DrawingStyle() const noexcept { return FDrawingStyle; }
    void SetDrawingStyle(TDrawingStyle Value);

    // Draws through one off-screen bitmap with DrawCellToCanvas.
    void DrawCell(QPainter &Canvas, qint32 ACol, qint32 ARow, const QRect &ARect, TGridDrawState AState) override;
    // Paints one cell onto Canvas. ForImage: for an image, without a window,
    // in the classic look and without the selection highlight.
    void DrawCellToCanvas(QPainter &Canvas, qint32 Col, qint32 Row, const QRect &Rect, TGridDrawState State,
                          bool ForceDraw, bool ForImage);
    // Every cell drawn with ForImage into one image Width pixels wide; the
    // last column takes the width the others leave.
    QImage RenderImage(int Width);

private:
    void UpdateRowHeights(qint32 Row);
    struct TGraphScale GraphScaleNow() const;
    void DrawHeaderCell(QPainter &Canvas, qint32 Col, const QRect &Rect, bool ForImage);
    void DrawHostCell(QPainter &Canvas, qint32 Col, qint32 Row, qint32 p, const QRect &Rect, bool ForImage);
    void DrawHopCell(QPainter &Canvas, qint32 Col, qint32 Row, qint32 p, const QRect &Rect, THostInfoStatView *view,
                     TGridColumn *column, bool unreachableLastRow);
    void DrawGraphCell(QPainter &Canvas, qint32 Col, qint32 Row, qint32 p, const QRect &Rect, THostInfoStatView *view,
                       TGridColumn *column);
    void DrawRoundTripCell(QPainter &Canvas, qint32 Col, qint32 Row, const QRect &Rect);

    std::unique_ptr<class TCellPainter> FCellPainter;
    QImage FBufferBitmap;
    TDrawingStyle FDrawingStyle = gdsClassic;
};

// Text of a packet loss in a PL% cell: the widest of "##0.000", "##0.00"
// and "##0.0" whose text of 100 is narrower than (cellWidth - 4) pixels in
// the metrics given, else "##0"; the locale's decimal separator.
QString PacketLossCellText(double loss, qint32 cellWidth, const class QFontMetrics &metrics);
