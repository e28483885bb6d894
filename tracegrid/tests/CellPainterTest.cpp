#include "CellPainter.h"
#include "GraphConstants.h"
#include "GuiTestSupport.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <set>

using namespace GraphGeometry;

namespace {

const QRgb White = qRgb(255, 255, 255);

class CellPainterTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { TGuiApplicationScope::Acquire(); }
    static void TearDownTestSuite() { TGuiApplicationScope::Release(); }

    // A 203 x 17 graph cell at the origin: L = 3, w = 200.
    QImage Paint(const TGraphCell &graph, int width = 203, int height = 17)
    {
        QImage image(width, height, QImage::Format_RGB32);
        image.fill(Qt::gray);
        QPainter canvas(&image);
        Painter.PaintGraph(canvas, QRect(0, 0, width, height), graph, TestPalette());
        return image;
    }

    static TGraphCell Graph(int maxNum)
    {
        TGraphCell graph;
        graph.Scale.MaxNum = maxNum;
        graph.HalfH = 8;
        graph.MinMaxLine = false;
        graph.CurrentSample = false;
        return graph;
    }

    // Columns of row y that hold `color`.
    static std::vector<int> ColumnsOf(const QImage &image, int y, QRgb color)
    {
        std::vector<int> columns;
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) == color)
                columns.push_back(x);
        return columns;
    }

    static bool Holds(const QImage &image, QRgb color)
    {
        for (int y = 0; y < image.height(); ++y)
            if (!ColumnsOf(image, y, color).empty())
                return true;
        return false;
    }

    TCellPainter Painter;
};

TEST_F(CellPainterTest, BandEdgesOfA1000MsScaleIn200Pixels)
{
    const QImage image = Paint(Graph(1000));
    // The 3 pixels left of the graph area stay in the window colour.
    EXPECT_EQ(ColumnsOf(image, 1, White), (std::vector<int>{0, 1, 2}));
    for (int y : {0, 8, 16}) {
        EXPECT_EQ(image.pixel(3, y), GraphConstants::GraphBandGood);
        EXPECT_EQ(image.pixel(3 + 39, y), GraphConstants::GraphBandGood);
        EXPECT_EQ(image.pixel(3 + 40, y), GraphConstants::GraphBandWarning);
        EXPECT_EQ(image.pixel(3 + 99, y), GraphConstants::GraphBandWarning);
        EXPECT_EQ(image.pixel(3 + 100, y), GraphConstants::GraphBandBad);
        EXPECT_EQ(image.pixel(202, y), GraphConstants::GraphBandBad);
    }
    // A scale below the warning threshold is good all over.
    const QImage calm = Paint(Graph(100));
    EXPECT_EQ(ColumnsOf(calm, 8, GraphConstants::GraphBandGood).size(), 200u);
    // Without colouring the graph is the window colour.
    TGraphCell plain = Graph(1000);
    plain.Scale.ColorGraph = false;
    EXPECT_EQ(ColumnsOf(Paint(plain), 8, White).size(), 203u);
}

TEST_F(CellPainterTest, LossBarOf25PercentOnA50PercentScaleEndsAtLPlus97)
{
    TGraphCell graph = Graph(100);
    graph.PacketLoss = 25;
    graph.PacketLossGraphScale = 50;
    const QImage image = Paint(graph);
    // Bar: 12 rows (round(17 * 0.7)) from row 2; the fill covers L .. L + 96.
    EXPECT_EQ(ColumnsOf(image, 8, GraphConstants::PacketLossBarColor), [] {
        std::vector<int> columns;
        for (int x = 3; x <= 3 + 96; ++x)
            columns.push_back(x);
        return columns;
    }());
    // The outline (black at alpha 64) closes the bar at L + 97 and left of L.
    const QRgb outline = image.pixel(3 + 97, 8);
    EXPECT_NEAR(qGreen(outline), 241 * 191 / 255, 2);
    EXPECT_NEAR(qRed(image.pixel(2, 8)), 191, 2);
    EXPECT_EQ(image.pixel(3 + 98, 8), GraphConstants::GraphBandGood);
    EXPECT_EQ(image.pixel(50, 1), GraphConstants::GraphBandGood);
    EXPECT_EQ(image.pixel(50, 2), GraphConstants::PacketLossBarColor);

    graph.LossBarSuppressed = true;
    EXPECT_FALSE(Holds(Paint(graph), GraphConstants::PacketLossBarColor));
}

TEST_F(CellPainterTest, WhiskersSpanMinimumToMaximum)
{
    TGraphCell graph = Graph(1000);
    graph.Scale.ColorGraph = false;
    graph.MinMaxLine = true;
    graph.HasGoodPoints = true;
    graph.Min = 100; // x = 3 + 20
    graph.Max = 250; // x = 3 + 50
    const QImage image = Paint(graph);
    const auto inked = [&](int x, int y) { return image.pixel(x, y) != White; };
    for (int y = 6; y <= 10; ++y) {
        EXPECT_TRUE(inked(23, y)) << y;
        EXPECT_TRUE(inked(53, y)) << y;
    }
    EXPECT_FALSE(inked(23, 5));
    EXPECT_FALSE(inked(53, 11));
    EXPECT_FALSE(inked(22, 8));
    EXPECT_FALSE(inked(54, 8));
    EXPECT_TRUE(inked(38, 8));
    EXPECT_FALSE(inked(38, 7));
    // Button text at alpha 153 over white.
    EXPECT_EQ(qRed(image.pixel(38, 8)), 255 - 153);
}

TEST_F(CellPainterTest, CurrentSampleCrossOnlyForANewestSampleThatAnswered)
{
    TGraphCell graph = Graph(1000);
    graph.Scale.ColorGraph = false;
    graph.HasGoodPoints = true;
    graph.CurrentSample = true;
    graph.MostRecent = 500; // x = 103
    const QImage image = Paint(graph);
    const auto blueish = [&](int x, int y) {
        const QRgb c = image.pixel(x, y);
        return qBlue(c) > 200 && qRed(c) < 100;
    };
    for (const auto &[x, y] : std::vector<std::pair<int, int>>{{100, 5}, {106, 11}, {106, 5}, {100, 11}, {103, 8}})
        EXPECT_TRUE(blueish(x, y)) << x << "," << y;

    graph.MostRecent = -32768;
    const QImage lost = Paint(graph);
    for (int y = 0; y < lost.height(); ++y)
        EXPECT_EQ(ColumnsOf(lost, y, White).size(), 203u) << y;
}

TEST_F(CellPainterTest, ConnectorLineCrossesASilentHop)
{
    // The row above answered at x 23, the row below at x 103; this row did not.
    TGraphCell graph = Graph(1000);
    graph.Scale.ColorGraph = false;
    const std::map<int, int> averages = {{0, 23}, {2, 103}};
    graph.Points = GraphPoints(1, 3, 0, 8, 17, [&](int j) -> std::optional<int> {
        const auto found = averages.find(j);
        return found == averages.end() ? std::nullopt : std::optional<int>(found->second);
    });
    const QImage image = Paint(graph);
    const auto reddish = [&](int x, int y) {
        const QRgb c = image.pixel(x, y);
        return qRed(c) > 200 && qGreen(c) < 160;
    };
    // The line from (23, -9) to (103, 25) passes (63, 8).
    EXPECT_TRUE(reddish(63, 8) || reddish(62, 8) || reddish(64, 8));
    EXPECT_TRUE(reddish(43, 0) || reddish(42, 0) || reddish(44, 0));
    // No circle: the hop has no average of its own.
    EXPECT_FALSE(reddish(23, 8) || reddish(103, 8));

    // A row with its own average draws its circle and the lines to both sides.
    graph.Points = GraphPoints(0, 3, 0, 8, 17, [&](int j) -> std::optional<int> {
        const auto found = averages.find(j);
        return found == averages.end() ? std::nullopt : std::optional<int>(found->second);
    });
    const QImage own = Paint(graph);
    const auto ownRed = [&](int x, int y) {
        const QRgb c = own.pixel(x, y);
        return qRed(c) > 200 && qGreen(c) < 160;
    };
    EXPECT_TRUE(ownRed(20, 8) && ownRed(26, 8)); // the circle of radius 3 around (23, 8)
    EXPECT_FALSE(ownRed(23, 8));                 // not filled
}

TEST_F(CellPainterTest, MultiTargetRowsDrawVerticalAverageMarksOnly)
{
    TGraphCell graph = Graph(1000);
    graph.Scale.ColorGraph = false;
    graph.MultiTarget = true;
    graph.Points.C0 = graph.Points.C = {true, 53, 8};
    graph.Points.N = {true, 103, 25};
    const QImage image = Paint(graph);
    const auto red = [&](int x, int y) { return qRed(image.pixel(x, y)) > 200 && qGreen(image.pixel(x, y)) < 160; };
    EXPECT_TRUE(red(53, 1));
    EXPECT_TRUE(red(53, 15));
    EXPECT_FALSE(red(80, 16)); // no connector in multi-target mode

    // A target without good samples shows no average marks.
    graph.Points = {};
    EXPECT_EQ(ColumnsOf(Paint(graph), 8, White).size(), 203u);
}

TEST_F(CellPainterTest, HeaderLabelsDegradeAsTheColumnNarrows)
{
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(11);
    TGraphHeader header;
    header.Scale.MaxNum = 1000;
    header.HasHosts = true;
    header.Caption = QStringLiteral("Latency");
    header.Font = font;
    std::vector<std::pair<QString, QString>> seen;
    for (int width = 300; width >= 20; --width) {
        QImage image(width, 17, QImage::Format_RGB32);
        image.fill(QColor(240, 240, 240));
        QPainter canvas(&image);
        Painter.PaintGraphHeader(canvas, QRect(0, 0, width, 17), header, TestPalette());
        const TScaleLabels &labels = Painter.LastScaleLabels();
        const std::pair<QString, QString> pair{labels.MinLabel, labels.MaxLabel};
        if (seen.empty() || seen.back() != pair)
            seen.push_back(pair);
    }
    const std::vector<std::pair<QString, QString>> expected = {
        {QStringLiteral("0 ms"), QStringLiteral("1000 ms")},
        {QStringLiteral("0"), QStringLiteral("1000 ms")},
        {QString(), QStringLiteral("1000 ms")},
        {QString(), QStringLiteral("1000")},
        {QString(), QString()},
    };
    EXPECT_EQ(seen, expected);
}

TEST_F(CellPainterTest, HeaderStripShowsBandsAtBothEndsAndTheFaceInBetween)
{
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(11);
    TGraphHeader header;
    header.Scale.MaxNum = 1000;
    header.HasHosts = true;
    header.Caption = QStringLiteral("Latency");
    header.Font = font;
    QImage image(303, 17, QImage::Format_RGB32);
    image.fill(QColor(240, 240, 240));
    QPainter canvas(&image);
    Painter.PaintGraphHeader(canvas, QRect(0, 0, 303, 17), header, TestPalette());
    canvas.end();
    // Band colours at the bottom of both ends, the face in the middle; the
    // cell's own first 3 columns are left alone.
    EXPECT_EQ(image.pixel(4, 16), GraphConstants::GraphBandGood);
    EXPECT_EQ(image.pixel(301, 16), GraphConstants::GraphBandBad);
    EXPECT_EQ(image.pixel(120, 16), qRgb(240, 240, 240));
    EXPECT_EQ(image.pixel(1, 8), qRgb(240, 240, 240));
    // The caption is drawn in the middle.
    bool ink = false;
    for (int x = 130; x < 175; ++x)
        for (int y = 2; y < 15; ++y)
            ink = ink || qGray(image.pixel(x, y)) < 100;
    EXPECT_TRUE(ink);

    // Without hosts the strip is the window colour and the caption.
    header.HasHosts = false;
    QPainter again(&image);
    Painter.PaintGraphHeader(again, QRect(0, 0, 303, 17), header, TestPalette());
    again.end();
    EXPECT_EQ(image.pixel(4, 16), White);
    EXPECT_EQ(image.pixel(301, 16), White);
}

TEST_F(CellPainterTest, HopBadgeAndIcons)
{
    QImage image(40, 17, QImage::Format_RGB32);
    image.fill(Qt::gray);
    QPainter canvas(&image);
    THopCell hop;
    hop.Brush = QColor(GraphConstants::HopColorGood);
    hop.Text = QStringLiteral("3");
    hop.Icons = sciGraph;
    Painter.PaintHopBadge(canvas, QRect(0, 0, 40, 17), hop, TestPalette());
    canvas.end();
    // Badge in the brush colour at the left, from the top; below it window.
    EXPECT_EQ(image.pixel(2, 6), GraphConstants::HopColorGood);
    EXPECT_EQ(image.pixel(2, 16), White);
    // The graph image sits at the right end, one pixel from the right and
    // bottom edges: 11 x 10 from (28, 6).
    bool iconInk = false;
    for (int x = 28; x < 39; ++x)
        for (int y = 6; y < 16; ++y)
            iconInk = iconInk || image.pixel(x, y) != White;
    EXPECT_TRUE(iconInk);
    for (int y = 0; y < 17; ++y)
        EXPECT_EQ(image.pixel(39, y), White) << y;
}

} // namespace
