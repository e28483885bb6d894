#pragma once

#include <QList>
#include <QWidget>

#include <cmath>
#include <limits>

class QChart;
class QChartView;
class QCategoryAxis;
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
// second axis scaled to the loss there is. Periods without a value break the
// lines. Time ticks fall on whole hours or days, labelled in the locale's
// short format; hovering a line shows that period's values.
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
    QValueAxis *LossAxis() const { return FLossAxis; }
    QValueAxis *LatencyAxis() const { return FLatencyAxis; }
    QCategoryAxis *TimeAxis() const { return FTimeAxis; }

    // The values of the period nearest to `msecs` (ms since the epoch) as
    // the hover tip shows them; empty without periods.
    QString TipText(qreal msecs) const;
    // Writes the chart as a PNG image, or as a vector SVG drawing when the
    // name ends in ".svg". Raises EFCreateError when the file cannot be
    // written.
    void SaveImage(const QString &fileName) const;
    // Asks for a file name and saves the chart ("Save chart as PNG/SVG...").
    void SaveImageAs();

private:
    void ClearSeries();

    QChart *FChart = nullptr;
    QChartView *FView = nullptr;
    void SetTimeTicks(qint64 first, qint64 last);

    TChartPeriods FPeriods;
    QCategoryAxis *FTimeAxis = nullptr;
    QValueAxis *FLatencyAxis = nullptr;
    QValueAxis *FLossAxis = nullptr;
    qsizetype FPeriodCount = 0;
};
