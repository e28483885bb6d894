// The numbers of a summary's rows, and the texts and JSON made from them.

#include "SummaryTestSupport.h"

#include "SummaryExport.h"

#include <QBuffer>

#include <nlohmann/json.hpp>

#include <optional>

using namespace SummaryTests;

namespace {

double At(int minute)
{
    return DayCount::Encode(2024, 5, 6, 10, minute);
}

struct TExpectedRow
{
    std::optional<double> LossPercent, Average, Minimum, Maximum;
    qint64 Count, Lost;
    double Jitter;
    std::vector<std::string> Texts; // PL% to Jitter
};

} // namespace

// Hand-computed periods of 10 minutes: a period with loss, one of lost
// samples only, an empty one inside the file and one whose round trips are
// 0 ms. A value a period does not have is empty and shows as a blank; a
// value of 0 is a value.
TEST_F(TSummaryFixture, DataRowsHoldTheNumbersAndTellNoValueFromZero)
{
    Summary.Period = 10;
    Run({Write(QStringLiteral("a.tv2"), {{At(11), At(12), At(13), At(14), At(21), At(22), At(41), At(42), At(43)},
                                         {10, L, 30, 20, L, L, 0, 1, 1}})});
    const std::vector<TExpectedRow> expected = {
        {25, 20, 10, 30, 4, 1, 15, {"25.00", "20.0", "10", "30", "4", "1", "15.00"}},
        {100, {}, {}, {}, 2, 2, 0, {"100.00", " ", " ", " ", "2", "2", "0.00"}},
        {{}, {}, {}, {}, 0, 0, 0, {" ", " ", " ", " ", "0", "0", "0.00"}},
        {0, 2.0 / 3.0, 0, 1, 3, 0, 0.5, {"0.00", "0.7", "0", "1", "3", "0", "0.50"}},
    };
    ASSERT_EQ(Table.RowCount(), 1 + static_cast<int>(expected.size()));
    const double starts[] = {At(11) - 0.0000001, At(20), At(30), At(40)};
    for (int r = 1; r < Table.RowCount(); ++r) {
        SCOPED_TRACE(r);
        const TExpectedRow &e = expected[static_cast<size_t>(r - 1)];
        const TSummaryRow *row = Table.DataRow(r);
        ASSERT_NE(row, nullptr);
        EXPECT_NEAR(row->Time, starts[r - 1], 1e-9);
        EXPECT_EQ(row->LossPercent, e.LossPercent);
        EXPECT_EQ(row->Average, e.Average);
        EXPECT_EQ(row->Minimum, e.Minimum);
        EXPECT_EQ(row->Maximum, e.Maximum);
        EXPECT_EQ(row->Count, e.Count);
        EXPECT_EQ(row->Lost, e.Lost);
        EXPECT_EQ(row->Jitter, e.Jitter);
        EXPECT_EQ(Str(Table.Row(r).mid(1)), e.Texts);
    }
    EXPECT_EQ(Table.DataRow(0), nullptr) << "the header is a row of texts";

    const TSummaryInfo &info = Table.Info();
    EXPECT_EQ(Str(info.Target), Str(Target));
    EXPECT_EQ(Str(info.Host), "target.example"); // the target description, as the window shows it
    EXPECT_EQ(info.PeriodMinutes, 10.0);
    EXPECT_TRUE(info.Normalized);
}

// The texts follow the cell format the table holds, also after the run; a
// cell written over turns its row into texts and keeps the other cells.
TEST_F(TSummaryFixture, DataRowTextsFollowTheTableFormatAndACellWrittenOverKeepsTheRest)
{
    Summary.Period = 10;
    Run({Write(QStringLiteral("a.tv2"), {{At(11), At(12), At(13)}, {10, L, 11}})});
    ASSERT_EQ(Table.RowCount(), 2);
    EXPECT_EQ(Str(Table.Row(1)),
              (std::vector<std::string>{"6 May 2024 10:10:59", "33.33", "10.5", "10", "11", "3", "1", "1.00"}));
    Table.SetCellFormat(TCellFormat(QLocale(QLocale::German, QLocale::Germany)));
    EXPECT_EQ(Str(Table.Cell(1, 1)), "33,33");
    EXPECT_EQ(Str(Table.Cell(0, 1)), "06.05.24 10:10:59");

    Table.SetCell(6, 1, QStringLiteral("x"));
    EXPECT_EQ(Table.DataRow(1), nullptr);
    EXPECT_EQ(Str(Table.Row(1)),
              (std::vector<std::string>{"06.05.24 10:10:59", "33,33", "10,5", "10", "11", "3", "x", "1,00"}));
}

// JSON holds the data rows only: a table of texts (the window's table before
// any summary) gives no rows and null for what it does not know.
TEST(SummaryJsonTest, ATableOfTextsHasNoRows)
{
    TSummaryTable table;
    table.SetRow(1, QStringList(7, QStringLiteral("1")));
    QBuffer buffer;
    ASSERT_TRUE(buffer.open(QIODevice::WriteOnly));
    WriteSummary(table, QStringLiteral("JSON"), buffer);
    const nlohmann::ordered_json document = nlohmann::ordered_json::parse(buffer.data().toStdString());
    EXPECT_EQ(document.dump(), R"({"target":null,"host":null,"period_minutes":0.0,"normalized":false,"rows":[]})");
}
