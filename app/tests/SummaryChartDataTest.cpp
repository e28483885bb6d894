#include "CellFormat.h"
#include "DayCount.h"
#include "SummaryChartData.h"
#include "SummaryTable.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TSummaryRow Period(double time, std::optional<double> loss, std::optional<double> average,
                   std::optional<double> minimum, std::optional<double> maximum)
{
    TSummaryRow row;
    row.Time = time;
    row.LossPercent = loss;
    row.Average = average;
    row.Minimum = minimum;
    row.Maximum = maximum;
    return row;
}

} // namespace

// The chart takes the numbers of the data rows, not their texts: full
// precision whatever the cell format, a period start of any century, and NaN
// for the values a period does not have.
TEST(SummaryChartData, ReadsTheNumbersOfTheDataRows)
{
    for (const TCellFormat &format :
         {TCellFormat(QLocale(QLocale::German, QLocale::Germany)),
          TCellFormat(QLocale(QLocale::English, QLocale::UnitedStates)), TCellFormat::IsoFormat()}) {
        // A day-month-year format with a two-digit year: 1985 stays 1985.
        const double start = DayCount::Encode(1985, 3, 1, 10, 0, 0);
        const double midnight = DayCount::Encode(2024, 3, 2, 0, 0, 0);
        TSummaryTable table(8, 4);
        table.SetCellFormat(format);
        table.SetRow(0, SummaryHeader());
        table.SetRow(1, Period(start, 25, 20.25, 10, 30));
        // Only lost samples: no average, minimum or maximum.
        table.SetRow(2, Period(midnight, 100, std::nullopt, std::nullopt, std::nullopt));
        // Row 3 is an empty row of texts.
        const TChartPeriods periods = ChartPeriodsOf(table);
        ASSERT_EQ(periods.size(), 2) << table.Cell(0, 1).toStdString();
        EXPECT_EQ(periods[0].Time, start);
        EXPECT_EQ(periods[0].LossPercent, 25.0);
        EXPECT_EQ(periods[0].Average, 20.25) << table.Cell(2, 1).toStdString();
        EXPECT_EQ(periods[0].Minimum, 10.0);
        EXPECT_EQ(periods[0].Maximum, 30.0);
        EXPECT_EQ(periods[1].Time, midnight);
        EXPECT_EQ(periods[1].LossPercent, 100.0);
        EXPECT_TRUE(std::isnan(periods[1].Average));
        EXPECT_TRUE(std::isnan(periods[1].Minimum));
        EXPECT_TRUE(std::isnan(periods[1].Maximum));
    }
}

// The window's table before any summary, and a table of texts only, give no
// periods.
TEST(SummaryChartData, RowsOfTextsGiveNoPeriods)
{
    EXPECT_TRUE(ChartPeriodsOf(TSummaryTable()).isEmpty());
    TSummaryTable texts(8, 3);
    texts.SetRow(0, SummaryHeader());
    texts.SetRow(1, {"6 May 2024 10:00:00", "0.00", "1.0", "1", "1", "1", "0", "0.00"});
    EXPECT_TRUE(ChartPeriodsOf(texts).isEmpty());
}

// More rows than points: runs of rows merge into one point each.
TEST(SummaryChartData, MergesRunsOfRowsBeyondTheLimit)
{
    const double start = DayCount::Encode(2024, 3, 1, 0, 30, 0);
    TSummaryTable table(8, 26);
    for (int row = 1; row <= 25; ++row) {
        const double time = start + 10.0 * (row - 1) / 1440.0;
        // Row 5 holds no received sample.
        if (row == 5)
            table.SetRow(row, Period(time, row, std::nullopt, std::nullopt, std::nullopt));
        else
            table.SetRow(row, Period(time, row, 100 + row, row, 1000 - row));
    }
    const TChartPeriods periods = ChartPeriodsOf(table, 10);
    ASSERT_EQ(periods.size(), 9); // runs of 3 rows: 1-3, 4-6, ..., 25
    EXPECT_EQ(periods[1].Time, start + 30.0 / 1440.0);
    EXPECT_EQ(periods[1].Minimum, 4.0);
    EXPECT_EQ(periods[1].Maximum, 996.0);
    EXPECT_EQ(periods[1].Average, (104.0 + 106.0) / 2); // row 5 has none
    EXPECT_EQ(periods[1].LossPercent, 5.0);
    EXPECT_EQ(periods[8].Time, start + 240.0 / 1440.0);
    EXPECT_EQ(periods[8].Minimum, 25.0);
}

// Files apart in time leave no rows between them: the chart gets a period
// without values one period after the last row before the gap, also where
// runs of rows are merged, and none where the rows follow each other.
TEST(SummaryChartData, AGapBetweenFilesBreaksThePeriods)
{
    const double start = DayCount::Encode(2024, 3, 1, 0, 0, 0);
    const double hour = 1.0 / 24;
    TSummaryTable table(8, 9);
    TSummaryInfo info;
    info.PeriodMinutes = 60;
    table.SetInfo(info);
    // Hours 0 to 3, then 7 to 10 after a gap of three hours.
    for (int row = 1; row <= 8; ++row)
        table.SetRow(row, Period(start + (row <= 4 ? row - 1 : row + 2) * hour, 0, 20, 10, 30));

    struct Case
    {
        int maxPoints;
        QList<double> times; // NaN average: the gap
    };
    const Case cases[] = {
        {2000, {0, 1, 2, 3, 4, 7, 8, 9, 10}}, {3, {0, 3, 4, 7, 10}}, // runs of 3 rows: 1-3, 4, 5-7, 8
    };
    for (const Case &c : cases) {
        const TChartPeriods periods = ChartPeriodsOf(table, c.maxPoints);
        ASSERT_EQ(periods.size(), c.times.size()) << c.maxPoints;
        for (qsizetype i = 0; i < periods.size(); ++i) {
            EXPECT_NEAR(periods[i].Time, start + c.times[i] * hour, 1e-9) << c.maxPoints << " " << i;
            EXPECT_EQ(std::isnan(periods[i].Average), c.times[i] == 4) << c.maxPoints << " " << i;
        }
    }

    // Without a known period length nothing is taken for a gap.
    table.SetInfo(TSummaryInfo());
    EXPECT_EQ(ChartPeriodsOf(table).size(), 8);
}
