#pragma once

#include <QList>
#include <QWidget>

#include <cmath>
#include <limits>

class QChart;
class QChartView;
class QDateTimeAxis;
class QValueAxis;
class QLineSeries;
class QAreaSeries;
class QLabel;

// One period of the summary in numbers. Values not available for a period
// (no received sample, no counted sample) are NaN.
struct TChartPeriod
{
    double Time = 0; // period start, day count (local time)
    double Average = std::numeric_limits<double>::quiet_NaN();
    double Minimum = std::numeric_limits<double>::quiet_NaN();
    double Maximum = std::numeric_limits<double>::quiet_NaN();
    double LossPercent = std::numeric_limits<double>::quiet_NaN();
};

using TChartPeriods = QList<TChartPeriod>;

// A window with the summary as a chart: the average round trip per period
// over time with the band from minimum to maximum, and the packet loss on a
// second axis. Periods without a value are left out (the lines join their
// neighbours).
class TSummaryChartWindow : public QWidget
{
    Q_OBJECT
public:
    explicit TSummaryChartWindow(QWidget *parent = nullptr);
    ~TSummaryChartWindow() override;

    // Replaces the chart's data; `title` names the target.
    void SetPeriods(const TChartPeriods &periods, const QString &title);

    QChart *Chart() const { return FChart; }
    QChartView *ChartView() const { return FView; }
    // Number of points shown.
    qsizetype PeriodCount() const { return FPeriodCount; }

private:
    void ClearSeries();

    QChart *FChart = nullptr;
    QChartView *FView = nullptr;
    QDateTimeAxis *FTimeAxis = nullptr;
    QValueAxis *FLatencyAxis = nullptr;
    QValueAxis *FLossAxis = nullptr;
    qsizetype FPeriodCount = 0;
};
