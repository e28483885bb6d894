/*
 * Pins the pure pixel arithmetic behind the latency graph with worked numbers. It covers value
 * positions, band edges, the loss bar, scale labels and their tab-shaped mask, connector points
 * between rows, a point along a segment, loss-column decimals and the hop badge. Text widths come
 * from lambdas with fixed per-character widths, so every expected value can be worked out by hand.
 */
#include "GraphGeometry.h"

#include <gtest/gtest.h>

#include <map>

using namespace GraphGeometry;

namespace {

// 100 of 1000 over 200 pixels is 20, so x = 3 + 20. ValueX truncates 199.8 to 199. MaxWhiskerX
// rounds it to 200 and sends halves to the even neighbour.
TEST(GraphGeometryTest, ValuePositionsTruncateAndOnlyTheMaximumWhiskerRoundsHalfToEven)
{
    EXPECT_EQ(ValueX(100, 1000, 3, 200), 23);
    EXPECT_EQ(ValueX(999, 1000, 3, 200), 3 + 199); // 199.8
    EXPECT_EQ(ValueX(0, 1, 3, 200), 3);
    EXPECT_EQ(MaxWhiskerX(999, 1000, 3, 200), 3 + 200);
    EXPECT_EQ(MaxWhiskerX(25, 1000, 0, 100), 2); // 2.5
    EXPECT_EQ(MaxWhiskerX(35, 1000, 0, 100), 4); // 3.5
}

// Each edge is the exclusive end of its band. 204, one past the area's right end 203, closes the
// last band present, and -1 marks a band that never appears.
TEST(GraphGeometryTest, BandEdges)
{
    struct TCase
    {
        int MaxNum;
        int K, I, J;
    };
    // A drawing area from 3 to 203 (200 pixels); warning 200 ms, bad 500 ms.
    const TCase cases[] = {
        {100, 204, -1, -1},           // all good
        {300, 3 + 134, 204, -1},      // trunc(200 / 300 * 201) = 134; no bad band
        {1000, 3 + 40, 3 + 100, 204}, // trunc(0.2 * 201) = 40, trunc(0.5 * 201) = 100
    };
    for (const TCase &c : cases) {
        const TBandEdges edges = BandEdges(3, 203, c.MaxNum, 200, 500);
        EXPECT_EQ(edges.K, c.K) << c.MaxNum;
        EXPECT_EQ(edges.I, c.I) << c.MaxNum;
        EXPECT_EQ(edges.J, c.J) << c.MaxNum;
    }
}

// End is 3 + 25 / 50 × 200 = 103. The height is round(17 × 0.7) = 12, split 6 above and 6 below
// the middle row. In multi-target mode the factor is 0.65, giving round(11.05) = 11, and the odd
// height puts 5 above and 6 below.
TEST(GraphGeometryTest, LossBarEndAndHeight)
{
    const TLossBar bar = LossBar(3, 200, 34, 8, 17, 25, 50, false);
    EXPECT_EQ(bar.End, 103);
    EXPECT_EQ(bar.Height, 12); // round(11.9)
    EXPECT_EQ(bar.Top, 34 + 8 - 6);
    EXPECT_EQ(bar.Bottom, 34 + 8 + 6);
    const TLossBar multi = LossBar(3, 200, 0, 8, 17, 12.5, 50, true);
    EXPECT_EQ(multi.Height, 11); // round(11.05)
    EXPECT_EQ(multi.Top, 8 - 5);
    EXPECT_EQ(multi.Bottom, 8 + 6);
    EXPECT_EQ(multi.End, 53);
}

// Each label takes 2 pixels more than its text ("0 ms" is 24, so 26). At width 110 the space is
// 101, but the full labels need 26 + 44 + 40 = 110. The minimum shrinks to "0", and 8 + 44 + 40 =
// 92 fits.
TEST(GraphGeometryTest, ScaleLabelsDegradeStepByStep)
{
    // 6 pixels per character; the caption is 40 pixels wide; a 17-pixel cell
    // leaves w - round(8.5) - 1 = w - 9 (8.5 rounds to even).
    const auto width = [](const QString &text) { return 6.0 * static_cast<double>(text.size()); };
    struct TCase
    {
        int Width;
        const char *Min;
        const char *Max;
        int WMin, WMax;
    };
    const TCase cases[] = {
        {200, "0 ms", "1000 ms", 26, 44}, {110, "0", "1000 ms", 8, 44}, {95, "", "1000 ms", 0, 44},
        {80, "", "1000", 0, 26},          {60, "", "", 0, 0},           {20, "", "", 0, 0},
    };
    for (const TCase &c : cases) {
        const TScaleLabels labels = ScaleLabels(1000, 40, c.Width, 17, width);
        EXPECT_EQ(labels.MinLabel, QString::fromLatin1(c.Min)) << c.Width;
        EXPECT_EQ(labels.MaxLabel, QString::fromLatin1(c.Max)) << c.Width;
        EXPECT_EQ(labels.WMin, c.WMin) << c.Width;
        EXPECT_EQ(labels.WMax, c.WMax) << c.Width;
    }
}

// The top edge runs from L + WMin - 2 (3 + 26 - 2 = 27) to right - WMax + 2 (203 - 44 + 2 = 161).
// The sides slant in by the cell height, 17. In the narrow strip, 20 pixels wide, the slant is 10.
TEST(GraphGeometryTest, ScaleMaskIsATabWithSlantedSides)
{
    EXPECT_EQ(ScaleMask(3, 0, 203, 17, 26, 44), (std::vector<TPoint>{{27, 0}, {44, 17}, {144, 17}, {161, 0}}));
    // A strip narrower than twice the cell height slants by half its width.
    EXPECT_EQ(ScaleMask(3, 0, 23, 17, 0, 0), (std::vector<TPoint>{{1, 0}, {11, 17}, {15, 17}, {25, 0}}));
}

// C0 exists only for a row with its own average. C is that point, or else the nearest row above
// with data. P and N are the nearest answered rows before and after, and they skip silent rows, so
// their y offsets grow by whole row heights.
TEST(GraphGeometryTest, GraphPointsJoinTheNearestRowsWithData)
{
    // Positions 0 and 2 answered; 1 and 3 did not. Rows 17 pixels high.
    const std::map<int, int> averages = {{0, 10}, {2, 50}};
    const auto avgX = [&](int j) -> std::optional<int> {
        const auto found = averages.find(j);
        return found == averages.end() ? std::nullopt : std::optional<int>(found->second);
    };
    const auto at = [](int x, int y) { return TGraphPoint{true, x, y}; };
    const auto same = [](const TGraphPoint &a, const TGraphPoint &b) {
        return a.Exists == b.Exists && a.X == b.X && a.Y == b.Y;
    };
    struct TCase
    {
        int P;
        TGraphPoint C0, C, Prev, Next;
    };
    const int top = 100, halfH = 8, rowH = 17, mid = top + halfH;
    const TCase cases[] = {
        {0, at(10, mid), at(10, mid), {}, at(50, mid + 2 * rowH)},
        // The silent hop: the line runs from the row above to the row below.
        {1, {}, at(10, mid - rowH), {}, at(50, mid + rowH)},
        {2, at(50, mid), at(50, mid), at(10, mid - 2 * rowH), {}},
        // A trailing silent hop only sees the row above: no line.
        {3, {}, at(50, mid - rowH), {}, {}},
    };
    for (const TCase &c : cases) {
        const TGraphPoints points = GraphPoints(c.P, 4, top, halfH, rowH, avgX);
        EXPECT_TRUE(same(points.C0, c.C0)) << c.P;
        EXPECT_TRUE(same(points.C, c.C)) << c.P;
        EXPECT_TRUE(same(points.P, c.Prev)) << c.P;
        EXPECT_TRUE(same(points.N, c.Next)) << c.P;
    }
    const TGraphPoints none = GraphPoints(1, 3, top, halfH, rowH, [](int) { return std::nullopt; });
    EXPECT_FALSE(none.C.Exists || none.C0.Exists || none.P.Exists || none.N.Exists);
    // Points that do not exist keep X at 0.
    EXPECT_EQ(none.C.X, 0);
}

// The segment is 10 long, so 3 along it is 3/10 of (6, 8). A zero-length segment returns the start
// point.
TEST(GraphGeometryTest, PointTowardStopsAtTheGivenDistance)
{
    const TPointF p = PointToward({0, 0}, {6, 8}, 3);
    EXPECT_DOUBLE_EQ(p.X, 1.8);
    EXPECT_DOUBLE_EQ(p.Y, 2.4);
    const TPointF same = PointToward({2, 2}, {2, 2}, 3);
    EXPECT_DOUBLE_EQ(same.X, 2);
}

// The budget is the width minus 4. At 60 the budget is 56, and three decimals measure six digits
// plus the separator: 6 × 7 + 3 = 45.
TEST(GraphGeometryTest, PacketLossDecimalsFollowTheCellWidth)
{
    // A 7-pixel digit font with a 3-pixel decimal point.
    const auto width = [](const QString &text) {
        int w = 0;
        for (const QChar c : text)
            w += c.isDigit() ? 7 : 3;
        return w;
    };
    EXPECT_EQ(PacketLossDecimals(60, QStringLiteral("."), width), 3); // 45 < 56
    EXPECT_EQ(PacketLossDecimals(45, QStringLiteral("."), width), 2); // 38 < 41
    EXPECT_EQ(PacketLossDecimals(40, QStringLiteral("."), width), 1); // 31 < 36, 38 not
    EXPECT_EQ(PacketLossDecimals(30, QStringLiteral("."), width), 0);
}

// The asked font height is round(0.7 × row height) but never below 12. The width is the larger of
// the text width and FontHeight - 6. Right is left + Width + 6, Bottom - Top is 2 × Radius, and
// TextX is midway between left and Right.
TEST(GraphGeometryTest, HopBadgeSizesFollowTheRowHeight)
{
    int askedHeight = 0;
    const THopBadge small = HopBadge(0, 17, 17, [&](int f) {
        askedHeight = f;
        return 7.0;
    });
    EXPECT_EQ(askedHeight, 12); // round(11.9) = 12, and at least 12
    EXPECT_EQ(small.FontHeight, 12);
    EXPECT_DOUBLE_EQ(small.Width, 7); // max(7, 12 - 6)
    EXPECT_DOUBLE_EQ(small.Right, 13);
    EXPECT_DOUBLE_EQ(small.Top, 16);
    EXPECT_DOUBLE_EQ(small.Bottom, 16 + 14);
    EXPECT_DOUBLE_EQ(small.Radius, 7);
    EXPECT_DOUBLE_EQ(small.TextX, 6.5);
    EXPECT_DOUBLE_EQ(small.TextY, 23);

    const THopBadge tall = HopBadge(10, 0, 24, [](int) { return 4.0; });
    EXPECT_EQ(tall.FontHeight, 17); // round(16.8)
    EXPECT_DOUBLE_EQ(tall.Width, 11);
    EXPECT_DOUBLE_EQ(tall.Right, 27);
}

} // namespace
