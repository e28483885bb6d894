// Cell drawing of TTrevalonGrid: DrawCellToCanvas and the image rendering
// built on it. Text cells are drawn with the canvas; the graph, its header
// and the hop cell through TCellPainter (AGG).

#include "TrevalonGrid.h"

#include "CellPainter.h"
#include "DataCollector.h"
#include "GraphConstants.h"
#include "GraphGeometry.h"
#include "HostInfo.h"
#include "HostInfoStatList.h"
#include "HostInfoStatView.h"
#include "HostList.h"
#include "Routes.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionHeader>

#include <cmath>

namespace {

// The value of MostRecent that the current-time cells print as ERR instead of a number.
constexpr qint16 LostSample = -32768;

// Right and bottom edges of a cell, exclusive.
int RightOf(const QRect &rect)
{
    // QRect::right() is left + width - 1, so this gives the first column past the cell: left 10
    // and width 5 give 15, where right() is 14. The fills and lines below treat it as an exclusive
    // end.
    return rect.left() + rect.width();
}

int BottomOf(const QRect &rect)
{
    return rect.top() + rect.height();
}

QString Rounded(double value)
{
    // std::nearbyint in the default rounding mode rounds halves to even, so 2.5 prints as 2 and
    // 3.5 prints as 4.
    return QString::number(static_cast<qint64>(std::nearbyint(value)));
}

// Text whose top is at `top` (a canvas text position), starting at x.
void TextAt(QPainter &canvas, int x, int top, const QString &text)
{
    // drawText places text by its baseline, so the font's ascent is added to turn the top into a
    // baseline.
    canvas.drawText(x, top + QFontMetrics(canvas.font()).ascent(), text);
}

// Text that ends at x.
void TextRightAt(QPainter &canvas, int x, int top, const QString &text)
{
    TextAt(canvas, x - QFontMetrics(canvas.font()).horizontalAdvance(text), top, text);
}

// A 15 % step from the window colour toward the highlight colour.
QColor Blended(const QColor &window, const QColor &highlight)
{
    // Moves each channel 38/256 (about 0.148) of the way and floors the step: window 255 toward
    // highlight 0 gives 255 + floor(-37.85) = 217. The result is opaque, since alpha is not
    // blended.
    const auto channel = [](int w, int h) { return w + static_cast<int>(std::floor((h - w) * 38 / 256.0)); };
    return QColor(channel(window.red(), highlight.red()), channel(window.green(), highlight.green()),
                  channel(window.blue(), highlight.blue()));
}

void HorizontalLine(QPainter &canvas, int left, int right, int y, const QColor &color)
{
    // One pixel high, covering from left up to, but not including, right.
    canvas.fillRect(QRect(left, y, right - left, 1), color);
}

void VerticalLine(QPainter &canvas, int x, int top, int bottom, const QColor &color)
{
    canvas.fillRect(QRect(x, top, 1, bottom - top), color);
}

} // namespace

// The grid owns one cell painter for its whole life, and every AGG-drawn cell goes through it.
TTrevalonGrid::TTrevalonGrid(QWidget *parent)
    : TCustomTrevalonGrid(parent), FCellPainter(std::make_unique<TCellPainter>())
{
}

TTrevalonGrid::~TTrevalonGrid()
{
    // No handler may reach the painter once it is gone.
    BeforeDestruction();
}

void TTrevalonGrid::SetDrawingStyle(TDrawingStyle Value)
{
    // Setting the same style again skips the repaint.
    if (Value == FDrawingStyle)
        return;
    FDrawingStyle = Value;
    InvalidateGrid();
}

void TTrevalonGrid::DrawCell(QPainter &Canvas, qint32 ACol, qint32 ARow, const QRect &ARect, TGridDrawState AState)
{
    // Cells are drawn on one off-screen bitmap the size of the viewport and
    // copied from there; the header strip reads its colours back from it.
    const QSize size = viewport()->size();
    // An empty viewport leaves no buffer to draw into, so the cell goes straight to the canvas.
    if (size.isEmpty()) {
        DrawCellToCanvas(Canvas, ACol, ARow, ARect, AState, false, false);
        return;
    }
    // The buffer is kept between cells and reallocated only when the viewport size changes. Pixels
    // of cells drawn earlier therefore stay in it, where the graph header can read them back.
    if (FBufferBitmap.size() != size)
        FBufferBitmap = QImage(size, QImage::Format_RGB32);
    {
        // The inner scope ends this painter before drawImage reads the buffer.
        QPainter buffer(&FBufferBitmap);
        // Keeps the cell's drawing inside its own rectangle of the shared buffer.
        buffer.setClipRect(ARect);
        DrawCellToCanvas(buffer, ACol, ARow, ARect, AState, false, false);
    }
    // Copies only the cell's rectangle, to the same position on the canvas.
    Canvas.drawImage(ARect.topLeft(), FBufferBitmap, ARect);
}

void TTrevalonGrid::UpdateRowHeights(qint32 Row)
{
    // E.g. a font line height of 13 gives rows of 17, or 19 in multi-target mode; the default is
    // reset only when it changes.
    const int height = GraphGeometry::DefaultRowHeightFor(QFontMetrics(font()).height(), IsMultiPing());
    if (height != DefaultRowHeight())
        SetDefaultRowHeight(height);
    // Row 0 is the header and keeps its own height.
    if (Row < 1 || Row >= RowCount())
        return;
    const qint32 p = HostIndexOfRow(Row);
    const qint32 count = DisplayHosts()->Count();
    // The row just after the last host, which is the round-trip row in trace mode, is 2 pixels
    // taller than the rest.
    const qint32 wanted = (count > 0 && p == count) ? DefaultRowHeight() + 2 : DefaultRowHeight();
    if (RowHeights(Row) != wanted)
        SetRowHeights(Row, wanted);
}

void TTrevalonGrid::DrawCellToCanvas(QPainter &Canvas, qint32 Col, qint32 Row, const QRect &Rect, TGridDrawState State,
                                     bool ForceDraw, bool ForImage)
{
    // ForceDraw has no effect here.
    Q_UNUSED(ForceDraw);
    // An image is drawn without a window, so only the window needs showing.
    if (!Active() || (!ForImage && !isVisible()) || Col < 0 || Col >= ColCount())
        return;
    Canvas.setFont(font());
    // Row heights are checked on every cell draw, so a change of font or mode shows on the next
    // paint.
    UpdateRowHeights(Row);

    const qint32 p = HostIndexOfRow(Row);
    const qint32 count = DisplayHosts()->Count();
    // Fixed cells and row 0 are headers, and rows that map to a displayed host are host cells. In
    // trace mode the position right after the last host is the round-trip summary. Anything else
    // is filled with the button colour.
    if (State.testFlag(gdFixed) || Row == 0)
        DrawHeaderCell(Canvas, Col, Rect, ForImage);
    else if (p >= 0 && p < count)
        DrawHostCell(Canvas, Col, Row, p, Rect, ForImage);
    else if (count > 0 && p == count && !IsMultiPing())
        DrawRoundTripCell(Canvas, Col, Row, Rect);
    else
        Canvas.fillRect(Rect, palette().color(QPalette::Button));
}

void TTrevalonGrid::DrawHeaderCell(QPainter &Canvas, qint32 Col, const QRect &Rect, bool ForImage)
{
    const QPalette &pal = palette();
    TGridColumn *column = ColumnDefByColumnNum(Col);
    const TGridColumnType type = column->ColumnType();
    const int right = RightOf(Rect);
    const int bottom = BottomOf(Rect);
    const bool lastColumn = Col == ColCount() - 1;
    // Images always get the classic look drawn below.
    const bool themed = FDrawingStyle == gdsThemed && !ForImage;
    Canvas.setPen(pal.color(QPalette::Text));

    QStyleOptionHeader option;
    if (themed) {
        option.initFrom(viewport());
        // The last column's section is drawn 2 pixels past the cell on the right.
        option.rect = Rect.adjusted(0, 0, lastColumn ? 2 : 0, 0);
        option.section = Col;
        option.text = column->Caption();
        option.textAlignment = Qt::AlignCenter;
        const TGridCoord mouse = MouseOverCell();
        const bool over = mouse.X == Col && mouse.Y == 0;
        const bool sizing = GridState() == gsColSizing;
        // The section looks pressed only while the button is held over this header and no column
        // is being resized; hovering or resizing gives the hover look.
        option.state |= QStyle::State_Raised;
        if (over && MouseClickIsDown() && !sizing)
            option.state |= QStyle::State_Sunken;
        else if (over || sizing)
            option.state |= QStyle::State_MouseOver;
        style()->drawControl(QStyle::CE_HeaderSection, &option, &Canvas, this);
    } else {
        // Classic: a sunken outer edge along the top, below it a raised inner
        // edge along the top, and on the sides between the columns.
        Canvas.fillRect(Rect, pal.color(QPalette::Button));
        HorizontalLine(Canvas, Rect.left(), right, Rect.top(), pal.color(QPalette::Dark));
        HorizontalLine(Canvas, Rect.left(), right, Rect.top() + 1, pal.color(QPalette::Light));
        // There is no divider after the last column and no light edge left of the first.
        if (!lastColumn)
            VerticalLine(Canvas, right - 1, Rect.top() + 1, bottom, pal.color(QPalette::Dark));
        if (Col != 0)
            VerticalLine(Canvas, Rect.left(), Rect.top() + 1, bottom, pal.color(QPalette::Light));
    }

    if (DisplayHosts()->SortColumn() == column && type != ctHop) {
        // An 8 by 4 triangle sits 12 pixels in from the right edge, centred vertically, so a cell
        // 20 high puts its top at top + 6. It points down for ascending order and up for
        // descending; the hop column never shows it.
        const QPoint origin(right - 12, Rect.top() + (Rect.height() - 8) / 2);
        const QPoint down[] = {origin + QPoint(0, 0), origin + QPoint(8, 0), origin + QPoint(4, 4)};
        const QPoint up[] = {origin + QPoint(4, 0), origin + QPoint(0, 4), origin + QPoint(8, 4)};
        Canvas.save();
        Canvas.setPen(QPen(pal.color(QPalette::Dark), 1));
        Canvas.setBrush(pal.color(QPalette::Dark));
        Canvas.drawPolygon(DisplayHosts()->SortOrder() == soAscending ? down : up, 3);
        Canvas.restore();
    }

    // Hooks get the canvas with no brush set.
    Canvas.setBrush(Qt::NoBrush);
    bool handled = false;
    // The column's own handler runs first, and OnDrawCell runs only if that handler left the cell
    // unhandled. Either one can claim the cell, which skips all default drawing below, the graph
    // header included. OnDrawCell gets a copy of the rectangle, and any change it makes is not
    // used.
    column->DoDrawCell(&Canvas, nullptr, Rect, Col, 0, handled);
    if (!handled && !OnDrawCell.IsEmpty()) {
        QRect rect = Rect;
        OnDrawCell(&Canvas, nullptr, rect, column, Col, 0, handled);
    }
    if (handled)
        return;

    if (type == ctGraph) {
        TGraphHeader header;
        header.Scale = GraphScaleNow();
        header.HasHosts = DisplayHosts()->Count() > 0;
        header.Caption = column->Caption();
        header.Font = font();
        // In DrawCell the canvas is the shared buffer, so the painter can sample the colours to
        // the left of the strip.
        FCellPainter->PaintGraphHeader(Canvas, Rect, header, pal);
        return;
    }
    if (themed) {
        // Themed captions are inset 3 pixels at the top and right.
        option.rect = Rect.adjusted(0, 3, -3, 0);
        style()->drawControl(QStyle::CE_HeaderLabel, &option, &Canvas, this);
        return;
    }
    Canvas.save();
    Canvas.setClipRect(Rect.adjusted(0, 3, -3, 0), Qt::IntersectClip);
    const int textWidth = QFontMetrics(Canvas.font()).horizontalAdvance(column->Caption());
    // Centred within ColWidths(Col) - 1: a width of 101 with a caption 40 wide puts it at left +
    // 30.
    TextAt(Canvas, Rect.left() + ((ColWidths(Col) - 1) - textWidth) / 2, Rect.top() + 2, column->Caption());
    Canvas.restore();
}

TGraphScale TTrevalonGrid::GraphScaleNow() const
{
    TGraphScale scale;
    // Kept at 1 or more because the GraphGeometry functions divide by it.
    scale.MaxNum = std::max(MaxNum(), 1);
    scale.WarningSpeed = WarningSpeed();
    scale.BadSpeed = BadSpeed();
    scale.ColorGraph = ColorGraph();
    return scale;
}

void TTrevalonGrid::DrawHostCell(QPainter &Canvas, qint32 Col, qint32 Row, qint32 p, const QRect &Rect, bool ForImage)
{
    const QPalette &pal = palette();
    THostInfoStatList *hosts = DisplayHosts();
    THostInfoStatView *view = hosts->Get(p);
    TGridColumn *column = ColumnDefByColumnNum(Col);
    const TGridColumnType type = column->ColumnType();
    const bool trace = !IsMultiPing();
    const bool lastRow = Row == RowCount() - 1;
    // Positions past the last hop that returned data; their text cells stay empty in trace mode.
    const bool beyondData = hosts->LastHopWithData() < p;
    TCustomHostInfo *host = view->HostInfo();
    // A row with no host info never counts as selected.
    const bool inSelection = host && SelectedHosts()->IndexOf(host) >= 0;

    // Background and text colours: selection, focus, the image's plain look.
    const QColor window = pal.color(QPalette::Base);
    const QColor highlight = pal.color(QPalette::Highlight);
    QColor brush = window;
    QColor text = pal.color(QPalette::Text);
    const auto selected = [&] {
        if (hasFocus()) {
            brush = highlight;
            text = pal.color(QPalette::HighlightedText);
        } else {
            brush = Blended(window, highlight);
        }
    };
    // On the current row, text cells (not hop or graph cells) take the selection colours. The
    // exceptions are when other hosts are selected but this one is not, and when rendering an
    // image. With focus the cells use the highlight colours; without it they use the 15 % blend.
    if (Row == this->Row() && type != ctHop && type != ctGraph) {
        if ((SelectedHosts()->Count() > 0 && !inSelection) || ForImage) {
            // window / window text
        } else {
            selected();
        }
    } else if (MultiHostSelect() && inSelection) {
        selected();
    }
    // In trace mode, the last row past the data gets the bad band's tint unless it is fully
    // highlighted. The graph column is left out.
    if (type != ctGraph && ColorGraph() && beyondData && lastRow && trace && brush != highlight)
        brush = QColor(GraphConstants::GraphBandBad);
    Canvas.fillRect(Rect, brush);
    Canvas.setPen(text);

    const int right = RightOf(Rect);
    const int textTop = Rect.top() + 2;
    bool handled = false;
    // Runs the column handler, then OnDrawCell, and returns true when default drawing should go
    // on. After other conditions joined by &&, it runs only if those hold, so empty cells get no
    // hook call. In the ctIP, ctCurTime and ctUser cases it runs before any data check.
    const auto hooks = [&](const QRect &rect) {
        column->DoDrawCell(&Canvas, view, rect, Col, Row, handled);
        if (!handled && !OnDrawCell.IsEmpty()) {
            QRect copy = rect;
            OnDrawCell(&Canvas, view, copy, column, Col, Row, handled);
        }
        return !handled;
    };

    switch (type) {
    case ctErr:
        if (view->ErrCount() > 0 && !(beyondData && trace) && hooks(Rect))
            TextAt(Canvas, Rect.left() + 4, textTop, QString::number(view->ErrCount()));
        break;
    case ctPacketLoss:
        if (view->PacketLoss() > 0 && !(beyondData && trace)) {
            // The pen is set before the hooks run, so they also draw in the loss colour.
            Canvas.setPen(QColor(GraphConstants::PacketLossTextColor));
            if (hooks(Rect))
                TextRightAt(Canvas, right - 4, textTop,
                            PacketLossCellText(view->PacketLoss(), ColWidths(Col), QFontMetrics(Canvas.font())));
        }
        break;
    case ctIP:
        if (hooks(Rect) && !(beyondData && trace))
            TextAt(Canvas, Rect.left() + 2, textTop, view->IPAddress());
        break;
    case ctDNSName:
        if (hooks(Rect)) {
            if (beyondData && lastRow && trace) {
                // Allowed to run past the cell into the next columns.
                Canvas.save();
                // setClipRect replaces the buffer's clip with one 120 pixels wider so the text can
                // run on; restore brings back the cell's clip.
                Canvas.setClipRect(Rect.adjusted(0, 0, 120, 0));
                TextAt(Canvas, Rect.left() + 2, textTop, QStringLiteral("Destination Address Unreachable"));
                Canvas.restore();
            } else {
                TextAt(Canvas, Rect.left() + 2, textTop, view->HostName());
            }
        }
        break;
    case ctAvgTime:
    case ctMinTime:
    case ctMaxTime:
        // Rows past the data show no times, even in multi-target mode.
        if (view->HasGoodPoints() && hooks(Rect) && !beyondData) {
            const double value = type == ctAvgTime ? view->Avg() : type == ctMinTime ? view->Min() : view->Max();
            TextRightAt(Canvas, right - 4, textTop, Rounded(value));
        }
        break;
    case ctCurTime:
        if (hooks(Rect) && !beyondData && view->HasGoodPoints()) {
            const double recent = view->MostRecent();
            TextRightAt(Canvas, right - 4, textTop, recent == LostSample ? QStringLiteral("ERR") : Rounded(recent));
        }
        break;
    case ctUser:
        if (hooks(Rect)) {
            QRect rect = Rect;
            // OnDrawHopText gets an empty text, throwaway icons and a copy of the rectangle; only
            // its handled flag is used.
            QString empty;
            TStatusColumnIcons icons;
            if (!OnDrawHopText.IsEmpty())
                OnDrawHopText(&Canvas, view, rect, empty, icons, handled);
            if (!handled) {
                const QString value = view->UserValue(column->CalcUserValueIndex()).toString();
                const int width = QFontMetrics(Canvas.font()).horizontalAdvance(value);
                // Centred in the cell: left 100 and right 200 with a value 40 wide start it at
                // 130.
                TextAt(Canvas, (Rect.left() + right - width) / 2, textTop, value);
            }
        }
        break;
    case ctHop:
        // Tells the hop cell whether this is the unreachable last row of a trace.
        DrawHopCell(Canvas, Col, Row, p, Rect, view, column, beyondData && lastRow && trace);
        break;
    case ctGraph:
        DrawGraphCell(Canvas, Col, Row, p, Rect, view, column);
        break;
    }

    if (!trace) {
        // Multi-target rows carry a raised edge at their top and bottom.
        HorizontalLine(Canvas, Rect.left(), right, Rect.top(), pal.color(QPalette::Light));
        HorizontalLine(Canvas, Rect.left(), right, BottomOf(Rect) - 1, pal.color(QPalette::Shadow));
    }
}

void TTrevalonGrid::DrawHopCell(QPainter &Canvas, qint32 Col, qint32 Row, qint32 p, const QRect &Rect,
                                THostInfoStatView *view, TGridColumn *column, bool unreachableLastRow)
{
    THopCell hop;
    if (ColorHops()) {
        // Checks the worst threshold first. With warning 200 and bad 500, an average of 350 gets
        // the warning colour. At or below 200 the badge gets the good colour only if the host has
        // good samples; otherwise it gets no colour.
        if (view->Avg() > BadSpeed())
            hop.Brush = QColor(GraphConstants::HopColorBad);
        else if (view->Avg() > WarningSpeed())
            hop.Brush = QColor(GraphConstants::HopColorWarning);
        else if (view->HasGoodPoints())
            hop.Brush = QColor(GraphConstants::HopColorGood);
    }
    // Trace rows number hops from 1; multi-target rows show no number.
    if (!IsMultiPing())
        hop.Text = QString::number(p + 1);
    if (unreachableLastRow) {
        THostList *shown = DisplayHosts()->HostList();
        TCustomHostInfo *final = shown ? shown->FinalDestination() : nullptr;
        // On an unreachable last row, the badge shows ? instead of a number when the final
        // destination has alerts.
        if (final && !final->Alerts().empty())
            hop.Text = QStringLiteral("?");
    }

    bool handled = false;
    column->DoDrawCell(&Canvas, view, Rect, Col, Row, handled);
    if (!handled && !OnDrawCell.IsEmpty()) {
        QRect copy = Rect;
        OnDrawCell(&Canvas, view, copy, column, Col, Row, handled);
    }
    // Unlike OnDrawCell, OnDrawHopText may change the rectangle, the text and the icons, and the
    // badge is painted with whatever it leaves.
    QRect rect = Rect;
    if (!handled && !OnDrawHopText.IsEmpty())
        OnDrawHopText(&Canvas, view, rect, hop.Text, hop.Icons, handled);
    if (!handled)
        FCellPainter->PaintHopBadge(Canvas, rect, hop, palette());
}

void TTrevalonGrid::DrawGraphCell(QPainter &Canvas, qint32 Col, qint32 Row, qint32 p, const QRect &Rect,
                                  THostInfoStatView *view, TGridColumn *column)
{
    // The two leftmost pixel columns get the base colour before any hook runs, so they are filled
    // even when a hook draws the cell.
    Canvas.fillRect(QRect(Rect.left(), Rect.top(), 2, Rect.height()), palette().color(QPalette::Base));
    bool handled = false;
    column->DoDrawCell(&Canvas, view, Rect, Col, Row, handled);
    if (!handled && !OnDrawCell.IsEmpty()) {
        QRect copy = Rect;
        OnDrawCell(&Canvas, view, copy, column, Col, Row, handled);
    }
    if (handled)
        return;

    THostInfoStatList *hosts = DisplayHosts();
    const bool trace = !IsMultiPing();
    TGraphCell graph;
    graph.Scale = GraphScaleNow();
    graph.MultiTarget = !trace;
    graph.HalfH = DefaultRowHeight() / 2;
    graph.HasGoodPoints = view->HasGoodPoints();
    graph.Avg = view->Avg();
    graph.Min = view->Min();
    graph.Max = view->Max();
    graph.MostRecent = view->MostRecent();
    graph.PacketLoss = view->PacketLoss();
    graph.PacketLossGraphScale = PacketLossGraphScale();
    graph.ShowPacketLossText = ShowPacketLossTextOnGraph();
    graph.MinMaxLine = GraphMinMaxLine();
    graph.CurrentSample = GraphCurrentSample();

    // No loss bar for the target marked unreachable above the last row.
    TCustomDataCollector *collector = DataCollector();
    // Checked only in trace mode and not on the last row; a missing collector or missing host info
    // leaves the bar shown.
    if (trace && collector && Row != RowCount() - 1 && view->HostInfo()) {
        TCustomHostInfo *host = view->HostInfo();
        graph.LossBarSuppressed = host->Unreachable() && host->IPAddress() == collector->TargetIPAddress();
    }

    // The graph area starts 3 pixels into the cell: left 400 and width 200 give L 403 and w 197,
    // so an average of 50 with MaxNum 200 lands at 403 + int(49.25) = 452.
    const int L = Rect.left() + 3;
    const int w = RightOf(Rect) - L;
    const int maxNum = graph.Scale.MaxNum;
    // Positions without good samples return no x, so the connecting lines pass over them. The
    // cell's own height is used as the distance between row centres.
    graph.Points = GraphGeometry::GraphPoints(p, hosts->Count(), Rect.top(), graph.HalfH, Rect.height(),
                                              [&](int j) -> std::optional<int> {
                                                  THostInfoStatView *other = hosts->Get(j);
                                                  if (!other || !other->HasGoodPoints())
                                                      return std::nullopt;
                                                  return GraphGeometry::ValueX(other->Avg(), maxNum, L, w);
                                              });
    FCellPainter->PaintGraph(Canvas, Rect, graph, palette());
}

void TTrevalonGrid::DrawRoundTripCell(QPainter &Canvas, qint32 Col, qint32 Row, const QRect &Rect)
{
    const QPalette &pal = palette();
    TGridColumn *column = ColumnDefByColumnNum(Col);
    // The summary shows the last displayed host's values; the dispatch reaches this only when at
    // least one host exists.
    THostInfoStatView *view = DisplayHosts()->Get(DisplayHosts()->Count() - 1);
    Canvas.fillRect(Rect, pal.color(QPalette::Button));
    Canvas.setPen(pal.color(QPalette::ButtonText));
    QFont bold = font();
    // One point larger, or one pixel larger when the font is sized in pixels.
    if (bold.pointSizeF() > 0)
        bold.setPointSizeF(bold.pointSizeF() + 1);
    else
        bold.setPixelSize(bold.pixelSize() + 1);
    bold.setBold(true);
    Canvas.setFont(bold);

    bool handled = false;
    column->DoDrawCell(&Canvas, view, Rect, Col, Row, handled);
    if (!handled && !OnDrawCell.IsEmpty()) {
        QRect copy = Rect;
        OnDrawCell(&Canvas, view, copy, column, Col, Row, handled);
    }
    if (!handled) {
        const int right = RightOf(Rect);
        const int top = Rect.top() + 2;
        switch (column->ColumnType()) {
        case ctDNSName:
            // The caption ends flush with the cell's right edge; the numbers stop 2 pixels short
            // of it.
            TextRightAt(Canvas, right, top, QStringLiteral("Round Trip (ms)"));
            break;
        case ctAvgTime:
            TextRightAt(Canvas, right - 2, top, Rounded(view->Avg()));
            break;
        case ctMinTime:
            TextRightAt(Canvas, right - 2, top, Rounded(view->Min()));
            break;
        case ctMaxTime:
            TextRightAt(Canvas, right - 2, top, Rounded(view->Max()));
            break;
        case ctCurTime:
            TextRightAt(Canvas, right - 2, top,
                        view->MostRecent() == LostSample ? QStringLiteral("ERR") : Rounded(view->MostRecent()));
            break;
        default:
            break;
        }
    }
    // Restores the grid font for the cells drawn after this one.
    Canvas.setFont(font());
    // A line in the button text colour along the top separates the summary from the host rows.
    HorizontalLine(Canvas, Rect.left(), RightOf(Rect), Rect.top(), pal.color(QPalette::ButtonText));
}

QImage TTrevalonGrid::RenderImage(int Width)
{
    // The last column (the graph) takes what the others leave.
    const qint32 columns = ColCount();
    if (columns > 0) {
        qint32 others = 0;
        // Every column but the last keeps its width, and the last gets what is left, at least 10.
        // With Width 800, 650 used gives 150, and 795 used gives 10, which runs the graph past the
        // image edge. The new width stays set on the grid afterwards.
        for (qint32 c = 0; c + 1 < columns; ++c)
            others += ColWidths(c);
        SetColWidths(columns - 1, std::max(Width - others, 10));
    }
    // Row heights settle before anything is placed.
    for (qint32 r = 0; r < RowCount(); ++r)
        UpdateRowHeights(r);
    // The image is as tall as all the rows together, and at least 1 pixel in each direction.
    int height = 0;
    for (qint32 r = 0; r < RowCount(); ++r)
        height += RowHeights(r);

    QImage image(std::max(Width, 1), std::max(height, 1), QImage::Format_RGB32);
    image.fill(palette().color(QPalette::Window));
    QPainter canvas(&image);
    int top = 0;
    for (qint32 r = 0; r < RowCount(); ++r) {
        int left = 0;
        const int rowHeight = RowHeights(r);
        for (qint32 c = 0; c < columns; ++c) {
            const QRect rect(left, top, ColWidths(c), rowHeight);
            canvas.save();
            // Each cell is clipped to its own rectangle. ForImage drops the visibility test, the
            // themed headers and the cursor highlight.
            canvas.setClipRect(rect);
            DrawCellToCanvas(canvas, c, r, rect, r == 0 ? TGridDrawState(gdFixed) : TGridDrawState(), false, true);
            canvas.restore();
            left += ColWidths(c);
        }
        top += rowHeight;
    }
    return image;
}
