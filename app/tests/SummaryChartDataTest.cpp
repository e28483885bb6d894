#include "CellFormat.h"
#include "DayCount.h"
#include "SummaryChartData.h"
#include "SummaryTable.h"

#include <gtest/gtest.h>

#include <cmath>

// The chart reads the summary's cells back as the locale wrote them: decimal
// commas, day-month order and two-digit years included.
TEST(SummaryChartData, ReadsRowsWrittenInTheLocale)
{
    for (const QLocale &locale : {QLocale::c(), QLocale(QLocale::German, QLocale::Germany),
                                  QLocale(QLocale::English, QLocale::UnitedStates)}) {
        const TCellFormat format(locale);
        const double start = DayCount::Encode(2024, 3, 1, 10, 0, 0);
        const double midnight = DayCount::Encode(2024, 3, 2, 0, 0, 0);
        TSummaryTable table(8, 4);
        table.SetRow(0, {"Time", "PL%", "Avg", "Min", "Max", "Count", "Lost", "Jitter"});
        table.SetRow(1, {format.DateTimeText(start), format.DecimalText(25, 2), format.DecimalText(20.5, 1), "10",
                         "30", "4", "1", format.DecimalText(15, 2)});
        // Only lost samples: no average, minimum or maximum.
        table.SetRow(2, {format.DateTimeText(midnight), format.DecimalText(100, 2), " ", " ", " ", "2", "2", "0.00"});
        const TChartPeriods periods = ChartPeriodsOf(table, format, locale);
        ASSERT_EQ(periods.size(), 2) << locale.name().toStdString();
        EXPECT_NEAR(periods[0].Time, start, 1e-9) << table.Cell(0, 1).toStdString();
        EXPECT_EQ(periods[0].LossPercent, 25.0);
        EXPECT_EQ(periods[0].Average, 20.5) << table.Cell(2, 1).toStdString();
        EXPECT_EQ(periods[0].Minimum, 10.0);
        EXPECT_EQ(periods[0].Maximum, 30.0);
        EXPECT_NEAR(periods[1].Time, midnight, 1e-9) << table.Cell(0, 2).toStdString();
        EXPECT_EQ(periods[1].LossPercent, 100.0);
        EXPECT_TRUE(std::isnan(periods[1].Average));
        EXPECT_TRUE(std::isnan(periods[1].Minimum));
        EXPECT_TRUE(std::isnan(periods[1].Maximum));
    }
}

// The window's empty table before any summary gives no periods.
TEST(SummaryChartData, EmptyTableGivesNoPeriods)
{
    EXPECT_TRUE(ChartPeriodsOf(TSummaryTable(), TCellFormat(QLocale::c()), QLocale::c()).isEmpty());
}

// More rows than points: runs of rows merge into one point each.
TEST(SummaryChartData, MergesRunsOfRowsBeyondTheLimit)
{
    const TCellFormat format(QLocale::c());
    const double start = DayCount::Encode(2024, 3, 1, 0, 30, 0);
    TSummaryTable table(8, 26);
    for (int row = 1; row <= 25; ++row) {
        const double minutes = 10.0 * (row - 1);
        // Row 5 holds no received sample.
        const bool lostOnly = row == 5;
        table.SetRow(row, {format.DateTimeText(start + minutes / 1440.0), format.DecimalText(row, 2),
                           lostOnly ? " " : format.DecimalText(100 + row, 1), lostOnly ? " " : QString::number(row),
                           lostOnly ? " " : QString::number(1000 - row), "1", "0", "0.00"});
    }
    const TChartPeriods periods = ChartPeriodsOf(table, format, QLocale::c(), 10);
    ASSERT_EQ(periods.size(), 9); // runs of 3 rows: 1-3, 4-6, ..., 25
    EXPECT_NEAR(periods[1].Time, start + 30.0 / 1440.0, 1e-9);
    EXPECT_EQ(periods[1].Minimum, 4.0);
    EXPECT_EQ(periods[1].Maximum, 996.0);
    EXPECT_EQ(periods[1].Average, (104.0 + 106.0) / 2); // row 5 has none
    EXPECT_EQ(periods[1].LossPercent, 5.0);
    EXPECT_NEAR(periods[8].Time, start + 240.0 / 1440.0, 1e-9);
    EXPECT_EQ(periods[8].Minimum, 25.0);
}
