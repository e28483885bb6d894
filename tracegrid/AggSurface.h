#pragma once

#include <QColor>
#include <QImage>
#include <QString>

#include <memory>

// Horizontal and vertical anchoring of text drawn by TAggSurface::Text.
// Bottom puts the base line on the given y; Center puts the middle of a
// capital letter there; Top puts the top of a capital letter there.
enum class TAggAlignX { Left, Center, Right };
enum class TAggAlignY { Bottom, Center, Top };

// A small anti-aliased drawing surface over AGG's core, rendering into a
// 32-bit QImage (Format_ARGB32_Premultiplied or Format_RGB32).
//
// Coordinates are pixels of the attached image, shifted by the translation.
// A shape is a path: its fill covers the area the path encloses, so a filled
// rectangle from (1, 1) to (4, 3) covers the pixels x 1..3, y 1..2. Its
// outline is stroked along the path moved by half a pixel, with square caps,
// so a 1-pixel line from (x, y1) to (x, y2) covers exactly the pixels of
// column x from row y1 to row y2.
//
// Colours carry their alpha (255 opaque). Fill and line are set separately;
// a shape draws its fill, then its outline, each only when set. Text uses the
// fill colour. A surface is not thread-safe; use one per thread.
class TAggSurface
{
public:
    TAggSurface();
    ~TAggSurface();
    TAggSurface(const TAggSurface &) = delete;
    TAggSurface &operator=(const TAggSurface &) = delete;

    // Attaches the surface to `image`, which must stay alive and keep its
    // size while attached. Resets the translation and the clip box.
    void Attach(QImage &image);
    void Detach();
    bool IsAttached() const;
    int Width() const;
    int Height() const;

    // Translation applied to every coordinate given afterwards.
    void Translate(double dx, double dy);
    void ResetTransform();

    // Fills the whole image, regardless of the clip box.
    void ClearAll(const QColor &color);
    // Clip box in user coordinates: left/top inclusive, right/bottom exclusive.
    void ClipBox(double x1, double y1, double x2, double y2);
    void ResetClipBox();
    // Fills the clip box (the whole image without one).
    void ClearClipBox(const QColor &color);

    void FillColor(const QColor &color);
    void NoFill();
    void LineColor(const QColor &color);
    void NoLine();
    void LineWidth(double width);

    void Rectangle(double x1, double y1, double x2, double y2);
    void RoundedRect(double x1, double y1, double x2, double y2, double radius);
    void Ellipse(double cx, double cy, double rx, double ry);
    void Circle(double cx, double cy, double r) { Ellipse(cx, cy, r, r); }
    // A line is a stroke only; the fill does not apply.
    void Line(double x1, double y1, double x2, double y2);

    // Polygon path: start with ResetPath or MoveTo, then draw the path.
    void ResetPath();
    void MoveTo(double x, double y);
    void LineTo(double x, double y);
    void LineRel(double dx, double dy);
    void ClosePolygon();
    void DrawPath();

    // Text in the font family `family` (resolved through fontconfig; a
    // missing family falls back to what fontconfig offers) with an em height
    // of `pixelHeight` pixels.
    void Font(const QString &family, double pixelHeight);
    void TextAlignment(TAggAlignX alignX, TAggAlignY alignY);
    double TextWidth(const QString &text);
    void Text(double x, double y, const QString &text);
    // Height of a capital letter of the current font, in pixels.
    double CapHeight();

    // Blends `image` with its top-left corner at (x, y), with `alpha` applied
    // on top of the image's own alpha.
    void BlendImage(const QImage &image, int x, int y, int alpha = 255);

    // The file fontconfig chooses for `family` (empty when it finds none).
    static QString FontFileFor(const QString &family);

private:
    struct TState;
    std::unique_ptr<TState> d;
};
