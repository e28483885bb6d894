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

TChartPeriods ChartPeriodsOf(const TSummaryTable &table, int maxPoints)
{
    TChartPeriods periods;
    const int rows = table.RowCount() - 1;
    if (rows <= 0)
        return periods;
    const int run = maxPoints > 0 ? (rows + maxPoints - 1) / maxPoints : 1;
    periods.reserve(rows / run + 1);
    for (int first = 1; first <= rows; first += run) {
        const int last = std::min(rows, first + run - 1);
        TChartPeriod period;
        bool any = false;
        double averageSum = 0, lossSum = 0;
        int averages = 0, losses = 0;
        for (int row = first; row <= last; ++row) {
            const TSummaryRow *data = table.DataRow(row);
            if (!data)
                continue;
            if (!any)
                period.Time = ValueOf(*data, SummaryColumn::Time);
            any = true;
            const double loss = ValueOf(*data, SummaryColumn::LossPercent);
            const double average = ValueOf(*data, SummaryColumn::Average);
            const double minimum = ValueOf(*data, SummaryColumn::Minimum);
            const double maximum = ValueOf(*data, SummaryColumn::Maximum);
            if (!std::isnan(loss)) {
                lossSum += loss;
                ++losses;
            }
            if (!std::isnan(average)) {
                averageSum += average;
                ++averages;
            }
            if (!std::isnan(minimum) && !(period.Minimum <= minimum))
                period.Minimum = minimum;
            if (!std::isnan(maximum) && !(period.Maximum >= maximum))
                period.Maximum = maximum;
        }
        if (!any)
            continue;
        if (losses > 0)
            period.LossPercent = lossSum / losses;
        if (averages > 0)
            period.Average = averageSum / averages;
        periods.append(period);
    }
    return periods;
}
