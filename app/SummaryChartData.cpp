#include "SummaryChartData.h"

#include "SummaryColumns.h"
#include "SummaryTable.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace {

// The value of one column of a row; NaN when the row has none.
double ValueOf(const TSummaryRow &row, int column)
{
    const std::optional<double> value = SummaryColumns()[static_cast<size_t>(column)].Value(row);
    return value ? *value : std::numeric_limits<double>::quiet_NaN();
}

} // namespace

namespace {

// The values of a run of rows merged into one period.
class TRunOfRows
{
public:
    bool Empty() const { return !FAny; }

    void Add(const TSummaryRow &data)
    {
        if (!FAny)
            FPeriod.Time = ValueOf(data, SummaryColumn::Time);
        FAny = true;
        const double loss = ValueOf(data, SummaryColumn::LossPercent);
        const double average = ValueOf(data, SummaryColumn::Average);
        const double minimum = ValueOf(data, SummaryColumn::Minimum);
        const double maximum = ValueOf(data, SummaryColumn::Maximum);
        if (!std::isnan(loss)) {
            FLossSum += loss;
            ++FLosses;
        }
        if (!std::isnan(average)) {
            FAverageSum += average;
            ++FAverages;
        }
        if (!std::isnan(minimum) && !(FPeriod.Minimum <= minimum))
            FPeriod.Minimum = minimum;
        if (!std::isnan(maximum) && !(FPeriod.Maximum >= maximum))
            FPeriod.Maximum = maximum;
    }

    TChartPeriod Period() const
    {
        TChartPeriod period = FPeriod;
        if (FLosses > 0)
            period.LossPercent = FLossSum / FLosses;
        if (FAverages > 0)
            period.Average = FAverageSum / FAverages;
        return period;
    }

private:
    TChartPeriod FPeriod;
    bool FAny = false;
    double FAverageSum = 0;
    double FLossSum = 0;
    int FAverages = 0;
    int FLosses = 0;
};

} // namespace

TChartPeriods ChartPeriodsOf(const TSummaryTable &table, int maxPoints)
{
    TChartPeriods periods;
    const int rows = table.RowCount() - 1;
    if (rows <= 0)
        return periods;
    const int run = maxPoints > 0 ? (rows + maxPoints - 1) / maxPoints : 1;
    periods.reserve(rows / run + 1);
    // Files apart in time leave no rows between them; a step of more than a
    // period and a half between rows is such a gap, shown as a period
    // without values so that the lines break there.
    const double length = table.Info().PeriodMinutes / 1440.0;
    double previous = std::numeric_limits<double>::quiet_NaN();
    TRunOfRows current;
    int inRun = 0;
    const auto flush = [&] {
        if (!current.Empty())
            periods.append(current.Period());
        current = TRunOfRows();
        inRun = 0;
    };
    for (int row = 1; row <= rows; ++row) {
        if (inRun == run)
            flush();
        ++inRun;
        const TSummaryRow *data = table.DataRow(row);
        if (!data)
            continue;
        const double time = ValueOf(*data, SummaryColumn::Time);
        if (length > 0 && time - previous > 1.5 * length) {
            flush();
            TChartPeriod gap;
            gap.Time = previous + length;
            periods.append(gap);
            inRun = 1;
        }
        previous = time;
        current.Add(*data);
    }
    flush();
    return periods;
}
