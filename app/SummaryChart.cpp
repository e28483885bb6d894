#include "SummaryChart.h"

#include "DayCount.h"

#include <QAreaSeries>
#include <QChart>
#include <QChartView>
#include <QDateTimeAxis>
#include <QLineSeries>
#include <QPen>
#include <QVBoxLayout>
#include <QValueAxis>

#include <algorithm>
#include <cmath>

namespace {

qreal ToMSecs(double dayCount)
{
    return static_cast<qreal>(DayCount::ToDateTime(dayCount).toMSecsSinceEpoch());
}

} // namespace

TSummaryChartWindow::TSummaryChartWindow(QWidget *parent) : QWidget(parent, Qt::Window)
{
    setWindowTitle(tr("Summary Chart"));
    resize(760, 420);

    FChart = new QChart;
    FChart->legend()->setAlignment(Qt::AlignBottom);

    FTimeAxis = new QDateTimeAxis;
    FTimeAxis->setTitleText(tr("Period start"));
    FLatencyAxis = new QValueAxis;
    FLatencyAxis->setTitleText(tr("Round trip (ms)"));
    FLatencyAxis->setLabelFormat(QStringLiteral("%.0f"));
    FLossAxis = new QValueAxis;
    FLossAxis->setTitleText(tr("Packet loss (%)"));
    FLossAxis->setRange(0, 100);
    FLossAxis->setLabelFormat(QStringLiteral("%.0f"));
    FChart->addAxis(FTimeAxis, Qt::AlignBottom);
    FChart->addAxis(FLatencyAxis, Qt::AlignLeft);
    FChart->addAxis(FLossAxis, Qt::AlignRight);

    FView = new QChartView(FChart, this);
    FView->setRenderHint(QPainter::Antialiasing);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(FView);

    SetPeriods({}, QString());
}

TSummaryChartWindow::~TSummaryChartWindow() = default;

void TSummaryChartWindow::ClearSeries()
{
    const QList<QAbstractSeries *> series = FChart->series();
    for (QAbstractSeries *s : series) {
        FChart->removeSeries(s);
        delete s;
    }
}

void TSummaryChartWindow::SetPeriods(const TChartPeriods &periods, const QString &title)
{
    ClearSeries();
    FPeriodCount = periods.size();
    FChart->setTitle(title.isEmpty() ? tr("No summary") : title);

    const TChartPeriods &points = periods;
    QList<QPointF> avg, minimum, maximum, loss;
    avg.reserve(points.size());
    minimum.reserve(points.size());
    maximum.reserve(points.size());
    loss.reserve(points.size());
    double top = 0;
    for (const TChartPeriod &p : points) {
        const qreal x = ToMSecs(p.Time);
        if (!std::isnan(p.Average))
            avg.append(QPointF(x, p.Average));
        if (!std::isnan(p.Minimum) && !std::isnan(p.Maximum)) {
            minimum.append(QPointF(x, p.Minimum));
            maximum.append(QPointF(x, p.Maximum));
            top = std::max(top, p.Maximum);
        }
        if (!std::isnan(p.LossPercent))
            loss.append(QPointF(x, p.LossPercent));
    }

    auto *upper = new QLineSeries;
    auto *lower = new QLineSeries;
    upper->replace(maximum);
    lower->replace(minimum);
    auto *band = new QAreaSeries(upper, lower);
    // The area series does not own its edges.
    upper->setParent(band);
    lower->setParent(band);
    band->setName(tr("Minimum to maximum"));
    QColor bandColor(70, 130, 180, 70);
    band->setBrush(bandColor);
    band->setPen(QPen(bandColor.darker(130), 0.5));

    auto *average = new QLineSeries;
    average->setName(tr("Average"));
    average->replace(avg);
    average->setPen(QPen(QColor(20, 60, 150), 1.5));

    auto *lossSeries = new QLineSeries;
    lossSeries->setName(tr("Packet loss %"));
    lossSeries->replace(loss);
    lossSeries->setPen(QPen(QColor(200, 30, 30), 1.2));

    FChart->addSeries(band);
    FChart->addSeries(average);
    FChart->addSeries(lossSeries);
    for (QAbstractSeries *s : {static_cast<QAbstractSeries *>(band), static_cast<QAbstractSeries *>(average)}) {
        s->attachAxis(FTimeAxis);
        s->attachAxis(FLatencyAxis);
    }
    lossSeries->attachAxis(FTimeAxis);
    lossSeries->attachAxis(FLossAxis);

    if (points.isEmpty()) {
        const qreal now = ToMSecs(DayCount::Now());
        FTimeAxis->setRange(QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(now) - 3600000),
                            QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(now)));
    } else {
        const qint64 first = static_cast<qint64>(ToMSecs(points.constFirst().Time));
        qint64 last = static_cast<qint64>(ToMSecs(points.constLast().Time));
        if (last <= first)
            last = first + 60000;
        FTimeAxis->setRange(QDateTime::fromMSecsSinceEpoch(first), QDateTime::fromMSecsSinceEpoch(last));
    }
    const qint64 spanMs = FTimeAxis->max().toMSecsSinceEpoch() - FTimeAxis->min().toMSecsSinceEpoch();
    FTimeAxis->setFormat(spanMs > 86400000LL / 2 ? QStringLiteral("d MMM hh:mm") : QStringLiteral("hh:mm"));
    FTimeAxis->setTickCount(7);
    FLatencyAxis->setRange(0, top > 0 ? top * 1.1 : 100);
    FLatencyAxis->applyNiceNumbers();
}
