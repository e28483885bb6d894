#pragma once

#include <QString>

#include <functional>
#include <optional>
#include <vector>

// Geometry of the latency graph and its header strip, in pixels. Ranges of
// fills name pixel edges: a band "from a to b" covers the columns a .. b - 1.
// Every function expects maxNum >= 1.
namespace GraphGeometry {

// x of a value (ms) in a graph of width `width` starting at x0, truncated
// toward zero.
int ValueX(double value, int maxNum, int x0, int width);
// x of the maximum whisker: the one position that rounds (half to even).
int MaxWhiskerX(double value, int maxNum, int x0, int width);

// Edges of the colour bands of a drawing area from `left` to `right`:
// good from left to K, warning from K to I when I >= 0, bad from I to J when
// J >= 0.
struct TBandEdges
{
    int K = 0;
    int I = -1;
    int J = -1;
};
TBandEdges BandEdges(int left, int right, int maxNum, int warningSpeed, int badSpeed);

// The packet-loss bar of a graph cell. The fill runs from Left to End - 3
// and from Top to Bottom; the outline from (Left - 1, Top + 1) to
// (End - 3, Bottom).
struct TLossBar
{
    int Left = 0;
    int End = 0;
    int Top = 0;
    int Bottom = 0;
    int Height = 0;
};
TLossBar LossBar(int left, int width, int cellTop, int halfH, int cellHeight, double packetLoss, int lossScale,
                 bool multiTarget);

// The scale labels of the graph header after degradation: the labels shrink
// until the caption and both labels fit in the strip.
struct TScaleLabels
{
    QString MinLabel;
    QString MaxLabel;
    int WMin = 0;
    int WMax = 0;
};
// `labelWidth` measures a label in the label font; `captionWidth` is the
// caption's width in the header font; `width` is the strip's width from its
// left edge (3 pixels into the cell) to the cell's right edge.
TScaleLabels ScaleLabels(int maxNum, int captionWidth, int width, int cellHeight,
                         const std::function<double(const QString &)> &labelWidth);

// The slanted tab that masks the middle of the header strip: four corners,
// starting at the top left, clockwise.
struct TPoint
{
    int X = 0;
    int Y = 0;
    friend bool operator==(const TPoint &, const TPoint &) = default;
};
std::vector<TPoint> ScaleMask(int left, int top, int right, int bottom, int wMin, int wMax);

// Points of the average marks of one graph row. Each point carries whether
// it exists; a missing point has x 0.
struct TGraphPoint
{
    bool Exists = false;
    int X = 0;
    int Y = 0;
};
struct TGraphPoints
{
    TGraphPoint C0; // this row's own average, when it has good samples
    TGraphPoint C;  // where the lines meet in this row
    TGraphPoint P;  // the nearest row above with good samples
    TGraphPoint N;  // the nearest row below with good samples
};
// `avgX(j)` gives the x of the average of position j when that position has
// good samples. Rows are `rowHeight` apart; this row is at position p of
// `count`, its centre line at cellTop + halfH.
TGraphPoints GraphPoints(int p, int count, int cellTop, int halfH, int rowHeight,
                         const std::function<std::optional<int>(int)> &avgX);

// A point at `distance` pixels from `from` on the way to `to` (`from` itself
// when both are the same point).
struct TPointF
{
    double X = 0;
    double Y = 0;
};
TPointF PointToward(TPointF from, TPointF to, double distance);

// Height of a trace-grid row: the height of a line of text plus 4, plus 2
// more in multi-target mode.
int DefaultRowHeightFor(int fontLineHeight, bool multiTarget);

// Decimals of the PL% text: 3, 2 or 1 when 100 written with them is narrower
// than cellWidth - 4, else 0. `textWidth` measures in the cell's font.
int PacketLossDecimals(int cellWidth, const QString &decimalPoint,
                       const std::function<int(const QString &)> &textWidth);

// The hop badge: font height, rounded rectangle and text centre.
struct THopBadge
{
    int FontHeight = 0;
    double Width = 0; // b: the text width, at least the font height - 6
    double Left = 0;
    double Right = 0;
    double Top = 0;
    double Bottom = 0;
    double Radius = 0;
    double TextX = 0;
    double TextY = 0;
};
// `textWidth` measures in the badge font at the height it is given.
THopBadge HopBadge(int left, int top, int cellHeight, const std::function<double(int fontHeight)> &textWidth);

} // namespace GraphGeometry
