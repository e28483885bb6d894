#include "SummaryChartData.h"

#include "CellFormat.h"
#include "DayCount.h"
#include "SummaryTable.h"

#include <QDateTime>
#include <QLocale>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// The inverse of the cell format's decimals: its decimal separator back to a
// point, then read in the C locale (no grouping is written).
double NumberOf(const QString &text, const QString &decimalPoint)
{
    QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return NaN;
    if (decimalPoint != QLatin1String("."))
        trimmed.replace(decimalPoint, QLatin1String("."));
    bool ok = false;
    const double value = trimmed.toDouble(&ok);
    return ok ? value : NaN;
}

// A two-digit year is read as 19yy; summaries are of traces taken since 2000.
bool HasTwoDigitYear(const QString &format)
{
    return format.contains(QLatin1String("yy")) && !format.contains(QLatin1String("yyyy"));
}

QDateTime TimeOf(const QString &text, const TCellFormat &format, const QLocale &givenLocale)
{
    const QLocale locale = format.Iso() ? QLocale::c() : givenLocale;
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return QDateTime();
    QDateTime time = locale.toDateTime(trimmed, format.DateFormat() + QLatin1Char(' ') + format.TimeFormat());
    if (!time.isValid()) {
        const QDate date = locale.toDate(trimmed, format.DateFormat());
        if (date.isValid())
            time = QDateTime(date, QTime(0, 0));
    }
    if (time.isValid() && HasTwoDigitYear(format.DateFormat()) && time.date().year() < 2000)
        time = time.addYears(100);
    return time;
}

} // namespace

TChartPeriods ChartPeriodsOf(const TSummaryTable &table, const TCellFormat &format, const QLocale &locale,
                             int maxPoints)
{
    TChartPeriods periods;
    const QString decimalPoint = format.Iso() ? QStringLiteral(".") : locale.decimalPoint();
    const int rows = table.RowCount() - 1;
    if (table.ColumnCount() < 5 || rows <= 0)
        return periods;
    const int run = maxPoints > 0 ? (rows + maxPoints - 1) / maxPoints : 1;
    periods.reserve(rows / run + 1);
    for (int first = 1; first <= rows; first += run) {
        const int last = std::min(rows, first + run - 1);
        // Times are read for the first readable row of a run only: reading a
        // date text is by far the slowest step.
        QDateTime time;
        for (int row = first; row <= last && !time.isValid(); ++row)
            time = TimeOf(table.Cell(0, row), format, locale);
        if (!time.isValid())
            continue;
        TChartPeriod period;
        period.Time = DayCount::FromDateTime(time);
        double averageSum = 0, lossSum = 0;
        int averages = 0, losses = 0;
        for (int row = first; row <= last; ++row) {
            const double loss = NumberOf(table.Cell(1, row), decimalPoint);
            const double average = NumberOf(table.Cell(2, row), decimalPoint);
            const double minimum = NumberOf(table.Cell(3, row), decimalPoint);
            const double maximum = NumberOf(table.Cell(4, row), decimalPoint);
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
        if (losses > 0)
            period.LossPercent = lossSum / losses;
        if (averages > 0)
            period.Average = averageSum / averages;
        periods.append(period);
    }
    return periods;
}
