/*
 * Paints the graph, graph-header and hop-badge cells of a table. Each cell is drawn off-screen
 * with TAggSurface into a reused RGB32 buffer and then copied onto the QPainter. Every paint
 * method calls Begin first, draws in cell coordinates because of Begin's translation, and ends
 * with CopyTo. Geometry helpers such as BandEdges, ScaleLabels, ScaleMask, LossBar, ValueX and
 * HopBadge supply the positions. The header painter also samples colours already on the canvas and
 * draws its caption with QPainter after the copy.
 */
#include "CellPainter.h"

#include "GraphConstants.h"

#include <QFontMetrics>
#include <QLocale>
#include <QPainter>

#include <algorithm>

using namespace GraphGeometry;

namespace {

// Looked up through fontconfig, so a system without this family gets fontconfig's closest match.
const QString BadgeFont = QStringLiteral("Tahoma");

// Edges of a cell in the drawing rules' terms: right and bottom exclusive.
int RightOf(const QRect &cell)
{
    // QRect::right() is one less than this; a cell at left 10 with width 20 gives 30 here but 29
    // from right().
    return cell.left() + cell.width();
}

int BottomOf(const QRect &cell)
{
    return cell.top() + cell.height();
}

} // namespace

// Reads the colour under a logical point when the painter targets a QImage, mapping the point
// through the device transform. For any other device, or a point outside the image, it returns
// `fallback`.
QColor CanvasPixel(const QPainter &canvas, const QPoint &point, const QColor &fallback)
{
    const auto *image = dynamic_cast<const QImage *>(canvas.device());
    if (!image)
        return fallback;
    const QPoint at = canvas.deviceTransform().map(point);
    if (!image->rect().contains(at))
        return fallback;
    return image->pixelColor(at);
}

TCellPainter::TCellPainter() = default;

TCellPainter::~TCellPainter() = default;

void TCellPainter::Begin(const QRect &cell, const QColor &clear)
{
    // At least 1x1, so an empty cell still gives a valid image. The buffer is reallocated only
    // when the size changes.
    const QSize size(std::max(cell.width(), 1), std::max(cell.height(), 1));
    if (FBuffer.size() != size)
        FBuffer = QImage(size, QImage::Format_RGB32);
    // Attach must run every time because FBuffer may just have been replaced. It also resets the
    // translation, so the Translate below puts the cell's top-left at buffer pixel (0, 0).
    FAgg.Attach(FBuffer);
    FAgg.Translate(-cell.left(), -cell.top());
    FAgg.ClearAll(clear);
}

void TCellPainter::CopyTo(QPainter &canvas, const QRect &cell, int fromX)
{
    FAgg.Detach();
    // Columns left of fromX are not copied. With cell.left() 100 and fromX 103, buffer columns 3
    // onward land at canvas x 103; the clamp keeps skip within 0..width.
    const int skip = std::clamp(fromX - cell.left(), 0, cell.width());
    canvas.drawImage(QPoint(cell.left() + skip, cell.top()), FBuffer,
                     QRect(skip, 0, cell.width() - skip, cell.height()));
}

void TCellPainter::PaintBands(int left, int right, int top, int bottom, const TGraphScale &scale)
{
    // Good runs from left to K. Warning (K..I) and bad (I..J) are drawn only when their edge is
    // non-negative, and the bad band starts where the warning band ends.
    const TBandEdges edges = BandEdges(left, right, scale.MaxNum, scale.WarningSpeed, scale.BadSpeed);
    FAgg.NoLine();
    FAgg.FillColor(QColor(GraphConstants::GraphBandGood));
    FAgg.Rectangle(left, top, edges.K, bottom);
    if (edges.I >= 0) {
        FAgg.FillColor(QColor(GraphConstants::GraphBandWarning));
        FAgg.Rectangle(edges.K, top, edges.I, bottom);
    }
    if (edges.J >= 0) {
        FAgg.FillColor(QColor(GraphConstants::GraphBandBad));
        FAgg.Rectangle(edges.I, top, edges.J, bottom);
    }
}

void TCellPainter::PaintGraphHeader(QPainter &canvas, const QRect &cell, const TGraphHeader &header,
                                    const QPalette &palette)
{
    const int top = cell.top();
    const int right = RightOf(cell);
    const int bottom = BottomOf(cell);
    const int L = cell.left() + 3;
    const int w = right - L;
    const QFontMetrics metrics(header.Font);
    const int captionWidth = metrics.horizontalAdvance(header.Caption);

    // The mask takes the header's own colours from just left of the strip.
    const QColor face = CanvasPixel(canvas, QPoint(L - 1, top + cell.height() / 2), palette.color(QPalette::Button));
    const QColor topEdge = CanvasPixel(canvas, QPoint(L - 1, top), palette.color(QPalette::Dark));

    Begin(cell, palette.color(QPalette::Base));
    // Cleared so that, without bands, WMin and WMax are zero and the caption clip spans the whole
    // strip.
    FLastLabels = {};
    const bool bands = header.Scale.ColorGraph && header.HasHosts;
    if (bands) {
        PaintBands(L, right, top, bottom, header.Scale);

        FAgg.Font(header.Font.family(), 11);
        FAgg.FillColor(Qt::black);
        // Labels are measured with the surface's own text width, so their widths match what Text
        // draws.
        FLastLabels = ScaleLabels(header.Scale.MaxNum, captionWidth, w, cell.height(),
                                  [this](const QString &label) { return FAgg.TextWidth(label); });
        FAgg.TextAlignment(TAggAlignX::Left, TAggAlignY::Bottom);
        FAgg.Text(L + 2, bottom - 2, FLastLabels.MinLabel);
        FAgg.TextAlignment(TAggAlignX::Right, TAggAlignY::Bottom);
        FAgg.Text(right - 2, bottom - 2, FLastLabels.MaxLabel);

        const std::vector<TPoint> mask = ScaleMask(L, top, right, bottom, FLastLabels.WMin, FLastLabels.WMax);
        FAgg.NoLine();
        FAgg.FillColor(face);
        FAgg.ResetPath();
        // mask[0] is read unguarded, so ScaleMask must return at least one point.
        FAgg.MoveTo(mask[0].X, mask[0].Y);
        for (size_t i = 1; i < mask.size(); ++i)
            FAgg.LineTo(mask[i].X, mask[i].Y);
        FAgg.ClosePolygon();
        FAgg.DrawPath();

        FAgg.NoFill();
        FAgg.LineColor(topEdge);
        FAgg.LineWidth(1);
        // Redraws the header's top edge in its sampled colour over the bands and mask.
        FAgg.Line(L, top, right, top);
    }
    // Copying from L keeps the cell's first three canvas columns as they were.
    CopyTo(canvas, cell, L);

    canvas.save();
    canvas.setFont(header.Font);
    canvas.setPen(palette.color(QPalette::Text));
    // QRect(QPoint, QPoint) includes both corners, hence the -1s. The caption shows only between
    // the two scale labels.
    canvas.setClipRect(QRect(QPoint(L + FLastLabels.WMin, top), QPoint(right - FLastLabels.WMax - 1, bottom - 1)),
                       Qt::IntersectClip);
    canvas.drawText(L + (w - captionWidth) / 2, top + 2 + metrics.ascent(), header.Caption);
    canvas.restore();
}

void TCellPainter::PaintGraph(QPainter &canvas, const QRect &cell, const TGraphCell &graph, const QPalette &palette)
{
    const int top = cell.top();
    const int right = RightOf(cell);
    const int bottom = BottomOf(cell);
    const int L = cell.left() + 3;
    const int w = right - L;
    // Kept at least 1 for ValueX and MaxWhiskerX.
    const int maxNum = std::max(graph.Scale.MaxNum, 1);
    const int midY = top + graph.HalfH;

    Begin(cell, palette.color(QPalette::Base));
    if (graph.Scale.ColorGraph)
        PaintBands(L, right, top, bottom, graph.Scale);

    if (graph.PacketLossGraphScale > 0 && graph.PacketLoss > 0 && !graph.LossBarSuppressed) {
        const TLossBar bar = LossBar(L, w, top, graph.HalfH, cell.height(), graph.PacketLoss,
                                     graph.PacketLossGraphScale, graph.MultiTarget);
        FAgg.NoLine();
        FAgg.FillColor(QColor(GraphConstants::PacketLossBarColor));
        // The fill spans the bar; the translucent outline below is shifted one pixel left and one
        // down.
        FAgg.Rectangle(L, bar.Top, bar.End - 3, bar.Bottom);
        FAgg.NoFill();
        FAgg.LineColor(QColor(0, 0, 0, 64));
        FAgg.LineWidth(1);
        FAgg.Rectangle(L - 1, bar.Top + 1, bar.End - 3, bar.Bottom);
        if (graph.ShowPacketLossText) {
            // Text is clipped to the bar, and the clip is reset afterwards so later drawing is not
            // cut.
            FAgg.ClipBox(L, bar.Top, bar.End - 3, bar.Bottom);
            FAgg.Font(BadgeFont, bar.Height - 1);
            FAgg.FillColor(QColor(0, 0, 0, 80));
            FAgg.TextAlignment(TAggAlignX::Left, TAggAlignY::Center);
            FAgg.Text(L + 2, top + cell.height() / 2.0,
                      QLocale().toString(graph.PacketLoss, 'f', 2) + QStringLiteral("% packet loss"));
            FAgg.ResetClipBox();
        }
    }

    if (graph.HasGoodPoints && graph.MinMaxLine) {
        QColor whisker = palette.color(QPalette::ButtonText);
        // 153 of 255 is about 60 % opacity.
        whisker.setAlpha(153);
        FAgg.NoFill();
        FAgg.LineColor(whisker);
        FAgg.LineWidth(1);
        const int xMin = ValueX(graph.Min, maxNum, L, w);
        const int xMax = MaxWhiskerX(graph.Max, maxNum, L, w);
        FAgg.Line(xMin, midY - 2, xMin, midY + 2);
        FAgg.Line(xMin, midY, xMax, midY);
        FAgg.Line(xMax, midY - 2, xMax, midY + 2);
    }

    const TGraphPoints &points = graph.Points;
    FAgg.NoFill();
    FAgg.LineColor(QColor(GraphConstants::AvgLineColor));
    FAgg.LineWidth(1.25);
    // Segments stop 3 pixels short of the centre point, leaving the radius-3 circle drawn below
    // clear.
    if (!graph.MultiTarget) {
        const TPointF c{static_cast<double>(points.C.X), static_cast<double>(points.C.Y)};
        if (points.P.Exists && points.C.Exists) {
            const TPointF p{static_cast<double>(points.P.X), static_cast<double>(points.P.Y)};
            const TPointF end = PointToward(c, p, 3);
            FAgg.Line(p.X, p.Y, end.X, end.Y);
        }
        if (points.N.Exists && points.N.X > 0 && points.N.Y > 0) {
            const TPointF n{static_cast<double>(points.N.X), static_cast<double>(points.N.Y)};
            const TPointF start = PointToward(c, n, 3);
            FAgg.Line(start.X, start.Y, n.X, n.Y);
        }
    } else if (points.C0.Exists) {
        // Multi-target: vertical lines come from the cell's top and bottom to 3 pixels from C0.
        FAgg.Line(points.C0.X, top, points.C0.X, points.C0.Y - 3);
        FAgg.Line(points.C0.X, bottom, points.C0.X, points.C0.Y + 3);
    }
    if (points.C0.Exists)
        FAgg.Circle(points.C0.X, points.C0.Y, 3);

    if (graph.HasGoodPoints && graph.CurrentSample && graph.MostRecent != -32768) {
        const int x = ValueX(graph.MostRecent, maxNum, L, w);
        FAgg.LineColor(QColor(GraphConstants::CurrentSampleColor));
        FAgg.LineWidth(1);
        // Two crossing diagonals make a 6-pixel X at the latest sample.
        FAgg.Line(x - 3, midY - 3, x + 3, midY + 3);
        FAgg.Line(x + 3, midY - 3, x - 3, midY + 3);
    }
    CopyTo(canvas, cell, cell.left());
}

void TCellPainter::PaintHopBadge(QPainter &canvas, const QRect &cell, const THopCell &hop, const QPalette &palette)
{
    Begin(cell, palette.color(QPalette::Base));
    // The callback sets the badge font at each trial height before measuring, so the font HopBadge
    // settles on last is the one Text uses below.
    const THopBadge badge = HopBadge(cell.left(), cell.top(), cell.height(), [&](int fontHeight) {
        FAgg.Font(BadgeFont, fontHeight);
        return FAgg.TextWidth(hop.Text);
    });
    const QColor brush = hop.Brush.isValid() ? hop.Brush : QColor(Qt::white);
    FAgg.FillColor(brush);
    // Fill and outline share the brush, so the stroke grows the badge by half a line width without
    // a visible border.
    FAgg.LineColor(brush);
    FAgg.LineWidth(1);
    FAgg.RoundedRect(badge.Left, badge.Top, badge.Right, badge.Bottom, badge.Radius);
    FAgg.FillColor(Qt::black);
    FAgg.TextAlignment(TAggAlignX::Center, TAggAlignY::Center);
    FAgg.Text(badge.TextX, badge.TextY, hop.Text);

    const TAggImageDictionary &images = TAggImageDictionary::Instance();
    // Icons are placed from the cell's exclusive right and bottom edges and blended over the
    // badge.
    for (const TIconPlacement &icon : StatusIconPlacements(hop.Icons, RightOf(cell), BottomOf(cell)))
        FAgg.BlendImage(images.Image(icon.Image), icon.X, icon.Y);
    CopyTo(canvas, cell, cell.left());
}
