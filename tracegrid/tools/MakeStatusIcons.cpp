// tv_make_status_icons DIR: draws the five status images of the hop cell
// and writes them as 8-bit RGBA PNG files DIR/status_<name>.png. The images
// in resources/ were made with it; run it again after changing a drawing.

#include "AggSurface.h"
#include "StatusIcons.h"

#include <QCoreApplication>
#include <QDir>
#include <QImage>

#include <cstdio>

namespace {

// Colours shared by the drawings. Outline is used for the axes, the clapper and the pause bars.
const QColor Outline(64, 64, 64);
const QColor GraphLine(0, 90, 200);
const QColor Bell(214, 160, 20);
const QColor BellFiring(230, 60, 30);

void DrawGraphVisible(TAggSurface &s)
{
    // Two axes and a zig-zag trace.
    s.NoFill();
    s.LineWidth(1);
    s.LineColor(Outline);
    s.Line(0, 0, 0, 9);
    s.Line(0, 9, 10, 9);
    s.LineColor(GraphLine);
    s.LineWidth(1.2);
    // The path is reset so that no earlier segments are drawn again with this trace.
    s.ResetPath();
    s.MoveTo(1.5, 6.5);
    s.LineTo(3.5, 3);
    s.LineTo(5.5, 5.5);
    s.LineTo(7.5, 1);
    s.LineTo(9.5, 2.5);
    s.DrawPath();
}

void DrawBell(TAggSurface &s, double cx, const QColor &color)
{
    // Dome, flared rim and clapper; 10 pixels tall.
    s.NoLine();
    s.FillColor(color);
    // The dome is an ellipse centred at y 3.6. The trapezoid that follows starts at the dome's
    // widest line, x plus or minus 2.9, and flares to a rim at y 7.6, x plus or minus 4.6.
    s.Ellipse(cx, 3.6, 2.9, 3.1);
    s.ResetPath();
    s.MoveTo(cx - 2.9, 3.6);
    s.LineTo(cx + 2.9, 3.6);
    s.LineTo(cx + 4.6, 7.6);
    s.LineTo(cx - 4.6, 7.6);
    s.ClosePolygon();
    s.DrawPath();
    s.FillColor(Outline);
    s.Ellipse(cx, 8.6, 1.3, 1.2);
    s.Rectangle(cx - 0.5, 0, cx + 0.5, 1);
}

void DrawAlertEnabled(TAggSurface &s)
{
    DrawBell(s, 5, Bell);
}

void DrawAlertFiring(TAggSurface &s)
{
    // The whole drawing moves down half a pixel. The bell sits at x 8, leaving room for rays at x
    // 0 to 2 and 13 to 15.
    s.Translate(0, 0.5);
    DrawBell(s, 8, BellFiring);
    // Rays on both sides of the bell.
    s.NoFill();
    s.LineColor(BellFiring);
    s.LineWidth(1);
    s.Line(1, 2, 2, 3);
    s.Line(0, 5, 2, 5);
    s.Line(1, 8, 2, 7);
    s.Line(14, 2, 13, 3);
    s.Line(13, 5, 15, 5);
    s.Line(14, 8, 13, 7);
}

void DrawTargetPaused(TAggSurface &s)
{
    s.NoLine();
    s.FillColor(Outline);
    s.Rectangle(0, 0, 2, 8);
    s.Rectangle(4, 0, 6, 8);
}

void DrawShortGraph(TAggSurface &s)
{
    s.NoFill();
    s.LineColor(GraphLine);
    s.LineWidth(1.2);
    s.ResetPath();
    s.MoveTo(0, 3);
    s.LineTo(3, 1);
    s.LineTo(5, 2.5);
    s.LineTo(8, 0);
    s.LineTo(10, 1.5);
    s.DrawPath();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "Usage: tv_make_status_icons DIR\n");
        return 2;
    }
    const QDir dir(QString::fromLocal8Bit(argv[1]));
    using TDraw = void (*)(TAggSurface &);
    // The order must match TAggImages, because drawings[index] is paired with the image made from
    // the same index.
    const TDraw drawings[AggImageCount] = {DrawGraphVisible, DrawAlertEnabled, DrawAlertFiring, DrawTargetPaused,
                                           DrawShortGraph};
    for (int index = 0; index < AggImageCount; ++index) {
        const auto image = static_cast<TAggImages>(index);
        // The image is drawn premultiplied and converted to straight ARGB32 only for the saved
        // file.
        QImage pixels(AggImageSize(image), QImage::Format_ARGB32_Premultiplied);
        // Starting from transparent leaves every undrawn pixel clear.
        pixels.fill(Qt::transparent);
        TAggSurface surface;
        surface.Attach(pixels);
        drawings[index](surface);
        surface.Detach();
        const QString fileName = dir.filePath(AggImageResourceName(image) + QStringLiteral(".png"));
        // The first failed write ends the run with 1, and files already written stay. A wrong
        // argument count ends it with 2.
        if (!pixels.convertToFormat(QImage::Format_ARGB32).save(fileName, "PNG")) {
            std::fprintf(stderr, "tv_make_status_icons: cannot write %s\n", qPrintable(fileName));
            return 1;
        }
        std::printf("%s\n", qPrintable(fileName));
    }
    return 0;
}
