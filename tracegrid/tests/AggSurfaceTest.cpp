/*
 * Tests for TAggSurface drawing into an attached QImage. Each test attaches a surface to a white
 * image, sets its state (line and fill colours, translation, clip box, font, alignment), draws,
 * then checks single pixels or inked columns. The checks cover fill coverage and exclusive far
 * edges, outlines on pixel centres, clipping in translated coordinates, alpha blending, text
 * metrics and alignment, and blending images through their alpha.
 */
#include "AggSurface.h"

#include <gtest/gtest.h>

#include <QImage>

namespace {

// Starting from all white means any pixel that is not white was drawn by the surface.
QImage White(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    return image;
}

// Columns of row y whose pixel is not white.
std::vector<int> InkedColumns(const QImage &image, int y)
{
    std::vector<int> columns;
    for (int x = 0; x < image.width(); ++x)
        if (image.pixel(x, y) != qRgb(255, 255, 255))
            columns.push_back(x);
    return columns;
}

TEST(AggSurfaceTest, FillsCoverThePixelsBetweenTheEdgesAndOutlinesLieOnPixelCentres)
{
    QImage image = White(20, 10);
    TAggSurface surface;
    surface.Attach(image);
    surface.NoLine();
    surface.FillColor(Qt::red);
    // The fill covers columns 3..6 and rows 2..4: pixels (7,4) and (6,5) stay white, so the right
    // and bottom edges are exclusive.
    surface.Rectangle(3, 2, 7, 5);
    EXPECT_EQ(image.pixel(3, 2), qRgb(255, 0, 0));
    EXPECT_EQ(image.pixel(6, 4), qRgb(255, 0, 0));
    EXPECT_EQ(image.pixel(7, 4), qRgb(255, 255, 255));
    EXPECT_EQ(image.pixel(6, 5), qRgb(255, 255, 255));
    EXPECT_EQ(image.pixel(2, 3), qRgb(255, 255, 255));

    // A 1-pixel vertical line from (12, 1) to (12, 8): exactly those pixels.
    surface.LineColor(Qt::black);
    surface.LineWidth(1);
    surface.Line(12, 1, 12, 8);
    // Row 7 is inked only in column 12, so the line puts no partial coverage into columns 11 or
    // 13.
    EXPECT_EQ(InkedColumns(image, 7), std::vector<int>{12});
    for (int y = 1; y <= 8; ++y)
        EXPECT_EQ(image.pixel(12, y), qRgb(0, 0, 0)) << y;
    EXPECT_EQ(image.pixel(12, 0), qRgb(255, 255, 255));
    EXPECT_EQ(image.pixel(12, 9), qRgb(255, 255, 255));
}

TEST(AggSurfaceTest, TranslationClipBoxAndAlpha)
{
    QImage image = White(20, 10);
    TAggSurface surface;
    surface.Attach(image);
    surface.Translate(-10, 0);
    // The clip box is given in translated coordinates: 12..15 maps to image columns 2..5, and the
    // exclusive right edge leaves 2..4.
    surface.ClipBox(12, 0, 15, 10);
    surface.NoLine();
    surface.FillColor(QColor(0, 0, 255));
    surface.Rectangle(10, 0, 30, 10); // clipped to image columns 2..4
    EXPECT_EQ(InkedColumns(image, 5), (std::vector<int>{2, 3, 4}));

    surface.ResetClipBox();
    surface.ClipBox(16, 0, 18, 10);
    // The clip box 16..18 maps to image columns 6..7 over every row; column 8 stays white.
    surface.ClearClipBox(QColor(0, 255, 0));
    EXPECT_EQ(image.pixel(6, 0), qRgb(0, 255, 0));
    EXPECT_EQ(image.pixel(7, 9), qRgb(0, 255, 0));
    EXPECT_EQ(image.pixel(8, 9), qRgb(255, 255, 255));

    surface.ResetClipBox();
    surface.FillColor(QColor(0, 0, 0, 64));
    // After the -10 translation this is image pixel (18,0); black at alpha 64 over white gives 255
    // * (1 - 64/255) = 191, and equal red and blue shows grey.
    surface.Rectangle(28, 0, 29, 1);
    const QRgb blended = image.pixel(18, 0);
    EXPECT_NEAR(qRed(blended), 191, 1);
    EXPECT_EQ(qRed(blended), qBlue(blended));
}

TEST(AggSurfaceTest, TextIsMeasuredAlignedAndDrawnInTheFillColour)
{
    QImage image = White(120, 30);
    TAggSurface surface;
    surface.Attach(image);
    surface.Font(QStringLiteral("Tahoma"), 12);
    const double width = surface.TextWidth(QStringLiteral("1000 ms"));
    ASSERT_GT(width, 20);
    EXPECT_GT(surface.TextWidth(QStringLiteral("1000 ms")), surface.TextWidth(QStringLiteral("0 ms")));
    EXPECT_GT(surface.CapHeight(), 5);
    EXPECT_LT(surface.CapHeight(), 12);

    surface.FillColor(Qt::black);
    surface.TextAlignment(TAggAlignX::Right, TAggAlignY::Bottom);
    // With right and bottom alignment, (100, 20) is the text's right end and base line.
    surface.Text(100, 20, QStringLiteral("1000 ms"));
    // Ink stays left of x 100 and above the base line, and reaches close to both.
    int minX = image.width(), maxX = -1, maxY = -1;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qGray(image.pixel(x, y)) < 128) {
                minX = std::min(minX, x);
                maxX = std::max(maxX, x);
                maxY = std::max(maxY, y);
            }
    EXPECT_LE(maxX, 100);
    EXPECT_GE(maxX, 95);
    EXPECT_LE(maxY, 19);
    EXPECT_GE(maxY, 18);
    // The leftmost ink sits within 3 pixels of 100 - TextWidth, so the measured width matches the
    // drawn text.
    EXPECT_NEAR(minX, 100 - width, 3);
}

TEST(AggSurfaceTest, BlendsImagesThroughTheirAlpha)
{
    QImage image = White(10, 10);
    QImage icon(2, 1, QImage::Format_ARGB32);
    icon.setPixel(0, 0, qRgba(255, 0, 0, 255));
    icon.setPixel(1, 0, qRgba(0, 0, 0, 0));
    TAggSurface surface;
    surface.Attach(image);
    surface.Translate(1, 1);
    // The translation (1,1) plus (3,4) puts the icon's first pixel at image (4,5); its fully
    // transparent second pixel leaves (5,5) white.
    surface.BlendImage(icon, 3, 4);
    EXPECT_EQ(image.pixel(4, 5), qRgb(255, 0, 0));
    EXPECT_EQ(image.pixel(5, 5), qRgb(255, 255, 255));
}

} // namespace
