/*
 * Drives GridColumnSet through FakeColumnGrid, a plain vector of widths with a fixed client width
 * and screen density. The constructor adds the default ten column definitions, and the grid then
 * shows the seven visible ones. The tests cover the width text round trip, naming rules, user
 * columns placed before the graph column, moving and removing columns, density scaling, and how a
 * width change is spread over the other columns.
 */
#include "GridColumn.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Grid columns as plain widths, with a client width and a screen density.
class FakeColumnGrid : public GridColumnSet
{
public:
    // AddDefaultColumns runs in the body, after PPI and Client are set, because the default widths
    // depend on the screen density.
    explicit FakeColumnGrid(double ppi = 96.0, qint32 client = 1000) : PPI(ppi), Client(client) { AddDefaultColumns(); }

    qint32 gridColCount() const override { return static_cast<qint32>(Widths.size()); }
    // Columns added by growing the count start 64 pixels wide.
    void setGridColCount(qint32 count) override { Widths.resize(static_cast<size_t>(count), 64); }
    qint32 gridColWidth(qint32 col) const override { return Widths.at(static_cast<size_t>(col)); }
    // Stores the width first and then notifies the column set, so the set sees the new width.
    void setGridColWidth(qint32 col, qint32 width) override
    {
        Widths.at(static_cast<size_t>(col)) = width;
        ColWidthsChanged();
    }
    qint32 gridClientWidth() const override { return Client; }
    double screenPixelsPerInch() const override { return PPI; }
    qint32 takeUniqueUserID() override { return NextID++; }
    void colWidthsChangedEvent() override { ++WidthEvents; }

    QStringList Shown() const
    {
        QStringList captions;
        for (qint32 c = 0; c < gridColCount(); ++c)
            captions << ColumnDefByColumnNum(c)->Caption();
        return captions;
    }

    double PPI;
    qint32 Client;
    std::vector<qint32> Widths;
    qint32 NextID = 0;
    int WidthEvents = 0;
};

// ColumnWidths lists every definition and marks hidden ones with -1. The PL% caption belongs to
// the column named PL, and a name lookup ignores case.
TEST(GridColumns, DefaultSetNamesAndWidthText)
{
    FakeColumnGrid grid;
    EXPECT_EQ(grid.Shown(), QStringList({"Hop", "PL%", "IP", "Name", "Avg", "Cur", "Latency"}));
    EXPECT_EQ(grid.ColumnWidths(),
              QStringLiteral("Hop:28, Err:-1, PL%:34, IP:90, Name:120, Avg:34, Min:-1, Max:-1, Cur:34, Latency:120"));
    QStringList names;
    for (qint32 i = 0; i < grid.ColumnDefCount(); ++i)
        names << grid.ColumnDefByIndex(i)->Name();
    EXPECT_EQ(names, QStringList({"Hop", "Err", "PL", "IP", "Name", "Avg", "Min", "Max", "Cur", "Latency"}));
    EXPECT_FALSE(grid.ColumnDefByIndex(0)->CanChangeVisible());
    EXPECT_EQ(grid.ColumnIndexByName(QStringLiteral("latency")), 9);
    EXPECT_EQ(grid.ColumnIndexByName(QStringLiteral("nope")), -1);
}

// "Err:40" shows the hidden Err column in its definition order, as grid column 1. For the
// malformed entries, only the agreement between Name's definition width and its grid column is
// checked.
TEST(GridColumns, WidthTextShowsHidesAndParses)
{
    FakeColumnGrid grid;
    grid.SetColumnWidths(QStringLiteral("Err:40"));
    EXPECT_EQ(grid.Shown(), QStringList({"Hop", "Err", "PL%", "IP", "Name", "Avg", "Cur", "Latency"}));
    EXPECT_EQ(grid.gridColWidth(1), 40);
    EXPECT_TRUE(grid.ColumnWidths().startsWith(QStringLiteral("Hop:28, Err:40, PL%:34")));

    grid.SetColumnWidths(QStringLiteral("Cur:-1, latency:200"));
    EXPECT_FALSE(grid.ColumnDefByIndex(8)->Visible());
    EXPECT_EQ(grid.gridColWidth(grid.gridColCount() - 1), 200);

    grid.SetColumnWidths(QStringLiteral("Name:abc, nocolon, Unknown:5"));
    EXPECT_EQ(grid.ColumnDefByIndex(4)->Width(), 35);
    EXPECT_EQ(grid.gridColWidth(grid.GridColumnOf(grid.ColumnDefByIndex(4))), 35);
}

// The name "Avg" is already taken, so it becomes "Avg_1". An empty name with caption "%" becomes
// "Col_1". IDs come from takeUniqueUserID, which starts at 0.
TEST(GridColumns, UserColumnGoesBeforeTheGraphAndGetsUniqueNames)
{
    FakeColumnGrid grid;
    TGridColumn *user = grid.AddColumn(ctUser, QStringLiteral("mine"), QStringLiteral("Avg"), 0, true, 50);
    EXPECT_EQ(user->Name(), QStringLiteral("Avg_1"));
    EXPECT_EQ(grid.ColumnDefByIndex(grid.ColumnDefCount() - 1)->ColumnType(), ctGraph);
    EXPECT_EQ(user->ColIndex(), grid.ColumnDefCount() - 2);
    EXPECT_EQ(grid.Shown().last(2), QStringList({"Avg", "Latency"}));
    EXPECT_EQ(user->GetUniqueUserIDValue(), 0);
    EXPECT_EQ(user->CalcUserValueIndex(), 0);
    TGridColumn *percent = grid.AddColumn(ctUser, QString(), QStringLiteral("%"), 0, false, 10);
    EXPECT_EQ(percent->Name(), QStringLiteral("Col_1"));
}

// A name starting with a digit, or one holding a space, throws EGridColumnError. "_ok1" passes.
TEST(GridColumns, NamesAndPositionsAreChecked)
{
    FakeColumnGrid grid;
    TGridColumn *column = grid.ColumnDefByIndex(3);
    EXPECT_THROW(column->SetName(QStringLiteral("1abc")), EGridColumnError);
    try {
        column->SetName(QStringLiteral("a b"));
    } catch (const EGridColumnError &e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Invalid column name: a b"));
    }
    column->SetName(QStringLiteral("_ok1"));
    EXPECT_EQ(column->Name(), QStringLiteral("_ok1"));
    try {
        // Seven columns are shown, numbered 0 to 6, so 7 is out of range.
        grid.ColumnDefByColumnNum(7);
        ADD_FAILURE();
    } catch (const EGridColumnError &e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Specified column position (7) out of range."));
    }
}

// The Hop width of 28 at 96 ppi scales by 144 / 96 to 42.
TEST(GridColumns, DefaultWidthsScaleWithScreenDensity)
{
    FakeColumnGrid grid(144.0);
    EXPECT_EQ(grid.gridColWidth(0), 42);
}

// Setup data keys ignore case, and the last write wins. Removing IP leaves 9 definitions.
TEST(GridColumns, SetupDataAndMovingColumns)
{
    FakeColumnGrid grid;
    TGridColumn *ip = grid.ColumnDefByIndex(3);
    ip->SetSetupData(QStringLiteral("Key"), 1);
    ip->SetSetupData(QStringLiteral("KEY"), 2);
    EXPECT_EQ(ip->GetSetupData(QStringLiteral("key")).toInt(), 2);
    EXPECT_FALSE(ip->GetSetupData(QStringLiteral("other")).isValid());
    ip->SetColIndex(0);
    EXPECT_EQ(grid.Shown().first(2), QStringList({"IP", "Hop"}));
    ip->RemoveColumn();
    EXPECT_EQ(grid.ColumnDefCount(), 9);
    EXPECT_FALSE(grid.Shown().contains(QStringLiteral("IP")));
}

// The client is exactly the sum of the shown widths, so the 30 pixels Name gains come out of the
// graph column: 120 - 30 = 90. Name is grid column 3 but definition 4, because Err is hidden.
TEST(GridColumns, DraggingNameWiderNarrowsTheGraph)
{
    FakeColumnGrid grid(96.0, 28 + 34 + 90 + 120 + 34 + 34 + 120);
    const qint32 name = 3;
    grid.setGridColWidth(name, 150);
    grid.DistributeWidthChange(name, 120, 150);
    EXPECT_EQ(grid.gridColWidth(6), 90);
    EXPECT_EQ(grid.ColumnDefByIndex(4)->Width(), 150) << "widths are copied back";
}

// Both columns are 120 wide, so they split the 100 pixels evenly: 120 + 50 = 170.
TEST(GridColumns, GrowingTheClientSpreadsOverWeightedColumns)
{
    FakeColumnGrid grid(96.0, 560);
    // Name (weight 1.5, 120) and Latency (last, 120) share 100 pixels more
    // in proportion to their widths.
    grid.DistributeWidthChange(0, 100, 0);
    EXPECT_EQ(grid.gridColWidth(3), 170);
    EXPECT_EQ(grid.gridColWidth(6), 170);
}

// Shrinking far past the client width still leaves these columns at least 10 pixels wide.
TEST(GridColumns, NarrowClientKeepsLastColumnAtTenPixels)
{
    FakeColumnGrid grid(96.0, 100);
    grid.DistributeWidthChange(0, -360, 0);
    EXPECT_GE(grid.gridColWidth(grid.gridColCount() - 1), 10);
    EXPECT_GE(grid.gridColWidth(3), 10);
}

} // namespace
