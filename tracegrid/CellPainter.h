#pragma once

#include "AggSurface.h"
#include "GraphGeometry.h"
#include "StatusIcons.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPalette>
#include <QRect>
#include <QString>

class QPainter;

// What the graph column's scale and bands depend on.
struct TGraphScale
{
    int MaxNum = 1;
    int WarningSpeed = 200;
    int BadSpeed = 500;
    bool ColorGraph = true;
};

// Everything one latency-graph cell of a host row shows.
struct TGraphCell
{
    TGraphScale Scale;
    bool MultiTarget = false;
    // DefaultRowHeight div 2: the graph's centre line below the cell's top.
    int HalfH = 8;
    bool HasGoodPoints = false;
    double Avg = 0;
    double Min = 0;
    double Max = 0;
    double MostRecent = -32768;
    double PacketLoss = 0;
    int PacketLossGraphScale = 0;
    bool ShowPacketLossText = false;
    // No loss bar for this row (the unreachable target above the last row).
    bool LossBarSuppressed = false;
    bool MinMaxLine = true;
    bool CurrentSample = true;
    // This row's average and the neighbouring rows' (GraphGeometry::GraphPoints).
    GraphGeometry::TGraphPoints Points;
};

// The graph column's header cell.
struct TGraphHeader
{
    TGraphScale Scale;
    bool HasHosts = false;
    QString Caption;
    // The font of the caption; its family also names the label font.
    QFont Font;
};

// The hop-number cell.
struct THopCell
{
    // Badge colour; invalid for none (the badge is white then).
    QColor Brush;
    QString Text;
    TStatusColumnIcons Icons;
};

// Renders the anti-aliased cells of the trace grid (the latency graph, its
// header strip and the hop badge) through one reusable pixel buffer and AGG
// surface, then copies them to the canvas. Colours other than the graph
// palette come from the palette given: window = Base, window text = Text,
// button face = Button, button text = ButtonText, button shadow = Dark.
class TCellPainter
{
public:
    TCellPainter();
    ~TCellPainter();
    TCellPainter(const TCellPainter &) = delete;
    TCellPainter &operator=(const TCellPainter &) = delete;

    // `cell` is the cell rectangle on the canvas (QRect: right and bottom
    // inclusive). The header's mask takes its colours from the canvas left
    // of the strip when the canvas paints on a QImage, else from the palette.
    void PaintGraphHeader(QPainter &canvas, const QRect &cell, const TGraphHeader &header, const QPalette &palette);
    void PaintGraph(QPainter &canvas, const QRect &cell, const TGraphCell &graph, const QPalette &palette);
    void PaintHopBadge(QPainter &canvas, const QRect &cell, const THopCell &hop, const QPalette &palette);

    // The scale labels that the last PaintGraphHeader drew (for tests).
    const GraphGeometry::TScaleLabels &LastScaleLabels() const { return FLastLabels; }

private:
    void Begin(const QRect &cell, const QColor &clear);
    void CopyTo(QPainter &canvas, const QRect &cell, int fromX);
    void PaintBands(int left, int right, int top, int bottom, const TGraphScale &scale);

    QImage FBuffer;
    TAggSurface FAgg;
    GraphGeometry::TScaleLabels FLastLabels;
};

// Colour of the canvas pixel at `point` (device coordinates after the
// painter's transform) when it paints on a QImage; `fallback` otherwise.
QColor CanvasPixel(const QPainter &canvas, const QPoint &point, const QColor &fallback);
