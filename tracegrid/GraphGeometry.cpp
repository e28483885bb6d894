/*
 * Pixel arithmetic for the trace grid's latency graph, its header strip and the hop badge. It maps
 * milliseconds to x, splits the area into colour bands, sizes the loss bar, shortens the scale
 * labels until they fit, shapes the header mask and finds the neighbouring averages that the
 * connecting lines join. It also sizes rows, the loss text's decimals and the badge. Nothing is
 * kept between calls, and text is measured through callbacks, so no function here needs a font.
 */
#include "GraphGeometry.h"

#include <algorithm>
#include <cmath>

namespace GraphGeometry {

namespace {

// Rounds half to even, as the current rounding mode does by default.
int RoundEven(double value)
{
    // E.g. 2.5 gives 2, 3.5 gives 4 and 11.9 gives 12.
    return static_cast<int>(std::nearbyint(value));
}

} // namespace

int ValueX(double value, int maxNum, int x0, int width)
{
    // Truncates: value 99.9 with maxNum 200 and width 100 gives x0 + int(49.95) = x0 + 49.
    return x0 + static_cast<int>(value / maxNum * width);
}

int MaxWhiskerX(double value, int maxNum, int x0, int width)
{
    // The same inputs round to x0 + 50, one pixel right of ValueX.
    return x0 + RoundEven(value / maxNum * width);
}

TBandEdges BandEdges(int left, int right, int maxNum, int warningSpeed, int badSpeed)
{
    const int width = right - left;
    TBandEdges edges;
    // K starts past the right edge, so when maxNum is at or below the warning speed the whole area
    // is good.
    edges.K = right + 1;
    if (maxNum > warningSpeed) {
        // Scaled over width + 1 pixels: left 0, right 99, maxNum 1000, warning 200 and bad 500
        // give K 20, I 50, J 100; with maxNum 300 they give K 66, I 100, and J stays -1.
        edges.K = left + static_cast<int>(static_cast<double>(warningSpeed) / maxNum * (width + 1));
        edges.I = right + 1;
        if (maxNum > badSpeed) {
            edges.I = left + static_cast<int>(static_cast<double>(badSpeed) / maxNum * (width + 1));
            edges.J = right + 1;
        }
    }
    return edges;
}

TLossBar LossBar(int left, int width, int cellTop, int halfH, int cellHeight, double packetLoss, int lossScale,
                 bool multiTarget)
{
    TLossBar bar;
    // A 17-high cell gives round(11.9) = 12.
    bar.Height = RoundEven(cellHeight * (multiTarget ? 0.65 : 0.7));
    bar.Left = left;
    // Truncated: width 200, loss 25 and scale 100 give left + 50.
    bar.End = static_cast<int>(left + packetLoss * width / lossScale);
    // Centred on the graph's centre line, with any odd pixel below: height 11 spans halfH - 5 to
    // halfH + 6.
    bar.Top = cellTop + halfH - bar.Height / 2;
    bar.Bottom = cellTop + halfH + bar.Height - bar.Height / 2;
    return bar;
}

TScaleLabels ScaleLabels(int maxNum, int captionWidth, int width, int cellHeight,
                         const std::function<double(const QString &)> &labelWidth)
{
    TScaleLabels labels;
    const QString maxNumber = QString::number(maxNum);
    labels.MaxLabel = maxNumber + QStringLiteral(" ms");
    labels.MinLabel = QStringLiteral("0 ms");
    const auto widthOf = [&](const QString &label) { return RoundEven(labelWidth(label)) + 2; };
    labels.WMax = widthOf(labels.MaxLabel);
    labels.WMin = widthOf(labels.MinLabel);

    // Room after half the cell height: width 150 and height 17 leave 150 - 8 - 1 = 141.
    const int room = width - RoundEven(cellHeight / 2.0) - 1;
    const auto tooWide = [&] { return captionWidth + labels.WMin + labels.WMax > room; };
    // The minimum label shrinks first ("0 ms", then "0", then none), then the maximum (drop " ms",
    // then none); each step runs only if the labels still don't fit, and the caption is never
    // shortened.
    if (tooWide()) {
        labels.MinLabel = QStringLiteral("0");
        labels.WMin = widthOf(labels.MinLabel);
    }
    if (tooWide()) {
        labels.MinLabel.clear();
        labels.WMin = 0;
    }
    if (tooWide()) {
        labels.MaxLabel = maxNumber;
        labels.WMax = widthOf(labels.MaxLabel);
    }
    if (tooWide()) {
        labels.MaxLabel.clear();
        labels.WMax = 0;
    }
    return labels;
}

std::vector<TPoint> ScaleMask(int left, int top, int right, int bottom, int wMin, int wMax)
{
    const int height = bottom - top;
    const int width = right - left;
    // The slant m is at most half the width: height 16 and width 100 give 16.
    const int m = std::min(height, width / 2);
    const TPoint start{left + wMin - 2, top};
    const TPoint second{start.X + m, start.Y + height};
    const TPoint third{right - m - wMax + 2, bottom};
    const TPoint fourth{third.X + m, third.Y - height};
    return {start, second, third, fourth};
}

TGraphPoints GraphPoints(int p, int count, int cellTop, int halfH, int rowHeight,
                         const std::function<std::optional<int>(int)> &avgX)
{
    TGraphPoints points;
    if (const std::optional<int> x = (p >= 0 && p < count) ? avgX(p) : std::nullopt)
        points.C = {true, *x, cellTop + halfH};
    // Starting at min(p, count) - 1 keeps j inside the list when p is past it. Y moves up by whole
    // rows: p 3 with its centre at 109 and rowHeight 18, where row 2 has no samples and row 1
    // does, gives Y 109 - 36 = 73.
    for (int j = std::min(p, count) - 1; j >= 0; --j) {
        if (const std::optional<int> x = avgX(j)) {
            points.P = {true, *x, cellTop + halfH - (p - j) * rowHeight};
            break;
        }
    }
    for (int k = std::max(p + 1, 0); k < count; ++k) {
        if (const std::optional<int> x = avgX(k)) {
            points.N = {true, *x, cellTop + halfH + (k - p) * rowHeight};
            break;
        }
    }
    // C0 keeps this row's own average before C may be borrowed from a neighbour.
    points.C0 = points.C;
    // A row with no average of its own meets the lines at the nearest average above, else the one
    // below, and drops that neighbour so no line joins a point to itself.
    if (!points.C.Exists) {
        if (points.P.Exists) {
            points.C = points.P;
            points.P = {};
        } else if (points.N.Exists) {
            points.C = points.N;
            points.N = {};
        }
    }
    if (!points.C.Exists)
        points.P = {};
    return points;
}

TPointF PointToward(TPointF from, TPointF to, double distance)
{
    const double dx = to.X - from.X;
    const double dy = to.Y - from.Y;
    const double length = std::hypot(dx, dy);
    // Coinciding points have no direction, so from is returned and nothing is divided by zero.
    if (length <= 0)
        return from;
    // E.g. from (0, 0) toward (3, 4) at distance 2 gives (1.2, 1.6).
    return {from.X + dx / length * distance, from.Y + dy / length * distance};
}

int DefaultRowHeightFor(int fontLineHeight, bool multiTarget)
{
    return fontLineHeight + 4 + (multiTarget ? 2 : 0);
}

int PacketLossDecimals(int cellWidth, const QString &decimalPoint, const std::function<int(const QString &)> &textWidth)
{
    // Tries the most decimals first and takes the first count whose text is strictly narrower than
    // cellWidth - 4.
    for (int decimals = 3; decimals >= 1; --decimals) {
        const QString hundred = QStringLiteral("100") + decimalPoint + QString(decimals, QLatin1Char('0'));
        if (textWidth(hundred) < cellWidth - 4)
            return decimals;
    }
    return 0;
}

THopBadge HopBadge(int left, int top, int cellHeight, const std::function<double(int fontHeight)> &textWidth)
{
    THopBadge badge;
    // A 17-high cell gives 12, a 20-high one 14.
    badge.FontHeight = std::max(RoundEven(0.7 * cellHeight), 12);
    badge.Width = std::max(textWidth(badge.FontHeight), static_cast<double>(badge.FontHeight - 6));
    badge.Left = left;
    // Leaves 3 pixels on each side of the text, and TextX is the text's midpoint.
    badge.Right = left + badge.Width + 6;
    badge.Top = top - 1;
    badge.Bottom = badge.Top + badge.FontHeight + 2;
    badge.Radius = badge.FontHeight / 2.0 + 1;
    badge.TextX = left + 3 + badge.Width / 2;
    badge.TextY = top + badge.FontHeight / 2.0;
    return badge;
}

} // namespace GraphGeometry
