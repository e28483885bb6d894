// The grid's cells drawn for an image (ForImage): what each cell kind shows
// for the data behind it, in the classic look with a fixed palette.

#include "DataCollector.h"
#include "GraphConstants.h"
#include "GridTestSupport.h"
#include "GuiTestSupport.h"
#include "TrevalonGrid.h"

#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QImage>
#include <QPainter>

namespace {

// Default columns shown: Hop, PL%, IP, Name, Avg, Cur, Latency.
enum { HopCol, LossCol, IPCol, NameCol, AvgCol, CurCol, GraphCol };

const QRgb White = qRgb(255, 255, 255);

class CellRenderTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { TGuiApplicationScope::Acquire(); }
    static void TearDownTestSuite() { TGuiApplicationScope::Release(); }

    void Show(const std::vector<TestHop> &hops, bool reached)
    {
        Grid = std::make_unique<TTrevalonGrid>();
        Grid->setPalette(TestPalette());
        Grid->setFont(QFont(QStringLiteral("Tahoma"), 8));
        Collector = std::make_unique<TDataCollector>();
        Grid->SetDataCollector(Collector.get());
        FillCollector(*Collector, hops, reached);
        AnnounceRoute(*Collector);
        Image = Grid->RenderImage(600);
    }

    void TearDown() override
    {
        Grid.reset();
        Collector.reset();
    }

    QRect Cell(int col, int row) const
    {
        int x = 0;
        for (int c = 0; c < col; ++c)
            x += Grid->ColWidths(c);
        int y = 0;
        for (int r = 0; r < row; ++r)
            y += Grid->RowHeights(r);
        return QRect(x, y, Grid->ColWidths(col), Grid->RowHeights(row));
    }

    QImage CellImage(int col, int row) const { return Image.copy(Cell(col, row)); }

    // A window-coloured cell with `text` ending 4 pixels left of its right
    // edge, 2 pixels below its top, as a right-aligned number cell shows it.
    QImage RightAlignedText(int col, int row, const QString &text) const
    {
        QImage expected(Cell(col, row).size(), QImage::Format_RGB32);
        expected.fill(White);
        QPainter canvas(&expected);
        canvas.setFont(Grid->font());
        canvas.setPen(Qt::black);
        const QFontMetrics metrics(Grid->font());
        canvas.drawText(expected.width() - 4 - metrics.horizontalAdvance(text), 2 + metrics.ascent(), text);
        return expected;
    }

    static int Count(const QImage &image, const std::function<bool(QRgb)> &match)
    {
        int n = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                n += match(image.pixel(x, y)) ? 1 : 0;
        return n;
    }

    static bool Blue(QRgb c) { return qBlue(c) > 200 && qRed(c) < 120 && qGreen(c) < 120; }
    static bool Red(QRgb c) { return qRed(c) > 200 && qGreen(c) < 150 && qBlue(c) < 150; }

    std::unique_ptr<TDataCollector> Collector;
    std::unique_ptr<TTrevalonGrid> Grid;
    QImage Image;
};

TEST_F(CellRenderTest, LostNewestSampleShowsErrAndNoCross)
{
    Show({{QStringLiteral("10.0.0.1"), {10, 12, 11}},
          {QStringLiteral("10.0.0.2"), {20, 22, SAMPLE_LOST}},
          {QStringLiteral("10.0.0.3"), {30, 31, 32}}},
         true);
    EXPECT_EQ(CellImage(CurCol, 2), RightAlignedText(CurCol, 2, QStringLiteral("ERR")));
    EXPECT_EQ(CellImage(CurCol, 1), RightAlignedText(CurCol, 1, QStringLiteral("11")));
    EXPECT_EQ(Count(CellImage(GraphCol, 2), Blue), 0);
    EXPECT_GT(Count(CellImage(GraphCol, 1), Blue), 5);
    // The current row is not highlighted in an image.
    EXPECT_EQ(CellImage(IPCol, 1).pixel(1, 1), White);
}

TEST_F(CellRenderTest, SilentHopShowsOnlyBandsAndTheConnectorLine)
{
    Show({{QStringLiteral("10.0.0.1"), {50, 50, 50}},
          {QStringLiteral("10.0.0.2"), {SAMPLE_LOST, SAMPLE_LOST, SAMPLE_LOST}},
          {QStringLiteral("10.0.0.3"), {150, 150, 150}}},
         true);
    for (int col : {AvgCol, CurCol})
        EXPECT_EQ(Count(CellImage(col, 2), [](QRgb c) { return c != White; }), 0) << col;
    EXPECT_GT(Count(CellImage(LossCol, 2), Red), 0); // 100 % loss in red

    // The line from hop 1's average to hop 3's crosses the middle of row 2.
    const QRect graph = Cell(GraphCol, 2);
    const int L = 3;
    const int w = graph.width() - L;
    const int x1 = L + 50 * w / 150;
    const int x3 = L + w;
    const QImage cell = CellImage(GraphCol, 2);
    const int mid = Grid->DefaultRowHeight() / 2;
    const int expectedX = (x1 + x3) / 2;
    bool crossed = false;
    for (int x = expectedX - 3; x <= expectedX + 3; ++x)
        crossed = crossed || Red(cell.pixel(x, mid));
    EXPECT_TRUE(crossed);
    // Its band background is there; no circle of its own: nothing red left
    // of where the line enters the cell.
    EXPECT_EQ(cell.pixel(L, 0), GraphConstants::GraphBandGood);
    const int rowH = cell.height();
    const int xTop = x1 + (x3 - x1) * (rowH - mid) / (2 * rowH);
    EXPECT_EQ(Count(cell.copy(0, 0, xTop - 4, cell.height()), Red), 0);
}

TEST_F(CellRenderTest, UnreachableLastRowIsTintedAndNamed)
{
    Show({{QStringLiteral("10.0.0.1"), {10, 10}}, {QStringLiteral("10.0.0.2"), {SAMPLE_LOST, SAMPLE_LOST}}}, false);
    ASSERT_EQ(Grid->RowCount(), 3); // header, hop 1, the unanswered hop
    for (int col : {LossCol, IPCol, AvgCol, CurCol})
        EXPECT_EQ(CellImage(col, 2).pixel(1, 1), GraphConstants::GraphBandBad) << col;
    EXPECT_EQ(CellImage(IPCol, 1).pixel(1, 1), White);
    EXPECT_GT(Count(CellImage(NameCol, 2), [](QRgb c) { return qGray(c) < 100; }), 20);
    // The graph keeps its bands.
    EXPECT_EQ(CellImage(GraphCol, 2).pixel(3, 0), GraphConstants::GraphBandGood);
}

TEST_F(CellRenderTest, RowHeightsComeFromTheFont)
{
    Show({{QStringLiteral("10.0.0.1"), {10}}, {QStringLiteral("10.0.0.2"), {20}}}, true);
    const int height = QFontMetrics(Grid->font()).height() + 4;
    EXPECT_EQ(Grid->DefaultRowHeight(), height);
    ASSERT_EQ(Grid->RowCount(), 4); // with the round-trip row
    EXPECT_EQ(Grid->RowHeights(1), height);
    EXPECT_EQ(Grid->RowHeights(3), height + 2);
    EXPECT_EQ(Image.height(), Grid->RowHeights(0) + 2 * height + height + 2);
    EXPECT_EQ(Image.width(), 600);
    // The graph column takes what the other columns leave.
    EXPECT_EQ(Cell(GraphCol, 0).right(), 599);
}

TEST_F(CellRenderTest, HopBadgeColourFollowsTheAverage)
{
    Show({{QStringLiteral("10.0.0.1"), {100}},
          {QStringLiteral("10.0.0.2"), {300}},
          {QStringLiteral("10.0.0.3"), {600}},
          {QStringLiteral("10.0.0.4"), {SAMPLE_LOST}},
          {QStringLiteral("10.0.0.5"), {100}}},
         true);
    EXPECT_EQ(CellImage(HopCol, 1).pixel(2, 6), GraphConstants::HopColorGood);
    EXPECT_EQ(CellImage(HopCol, 2).pixel(2, 6), GraphConstants::HopColorWarning);
    EXPECT_EQ(CellImage(HopCol, 3).pixel(2, 6), GraphConstants::HopColorBad);
    EXPECT_EQ(CellImage(HopCol, 4).pixel(2, 6), White); // no answer: no colour
}

int GridHookCalls = 0;
int ColumnHookCalls = 0;

void HandleAvgCells(QPainter *, THostInfoStatView *, QRect &, TGridColumn *column, qint32, qint32, bool &handled)
{
    ++ColumnHookCalls;
    handled = column->ColumnType() == ctAvgTime;
}

void CountGridHook(QPainter *, THostInfoStatView *, QRect &, TGridColumn *, qint32, qint32, bool &)
{
    ++GridHookCalls;
}

void IconsOnHops(QPainter *, THostInfoStatView *, QRect &, QString &text, TStatusColumnIcons &icons, bool &)
{
    text = QStringLiteral("9");
    icons = sciGraph;
}

TEST_F(CellRenderTest, HooksRunInOrderAndHandledSkipsTheRest)
{
    Grid = std::make_unique<TTrevalonGrid>();
    Grid->setPalette(TestPalette());
    Collector = std::make_unique<TDataCollector>();
    Grid->SetDataCollector(Collector.get());
    FillCollector(*Collector, {{QStringLiteral("10.0.0.1"), {40}}, {QStringLiteral("10.0.0.2"), {50}}}, true);
    AnnounceRoute(*Collector);
    for (qint32 i = 0; i < Grid->ColumnDefCount(); ++i)
        Grid->ColumnDefByIndex(i)->SetOnDrawCell(TOnDrawCell(&HandleAvgCells));
    Grid->OnDrawCell = TOnDrawCell(&CountGridHook);
    Grid->OnDrawHopText = TOnDrawHopText(&IconsOnHops);
    GridHookCalls = ColumnHookCalls = 0;
    Image = Grid->RenderImage(600);

    // 7 header cells and 7 cells in each of 2 hop rows and the round trip,
    // but for the PL% cells of hops without loss (shown empty, no hooks).
    EXPECT_EQ(ColumnHookCalls, 28 - 2);
    // Not after the Avg column's hook handled (4 cells).
    EXPECT_EQ(GridHookCalls, 26 - 4);
    EXPECT_EQ(Count(CellImage(AvgCol, 1), [](QRgb c) { return c != White; }), 0);
    // The hop text handler adds the graph image at the right end of the cell.
    const QImage hop = CellImage(HopCol, 1);
    EXPECT_GT(Count(hop.copy(hop.width() - 12, 0, 11, hop.height()), [](QRgb c) { return c != White; }), 5);
}

} // namespace
