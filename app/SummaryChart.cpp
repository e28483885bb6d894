/*
 * Draws the period summary as a chart window: a latency band and an average line on a left axis,
 * packet loss on a right axis, all over a time axis of labelled ticks. SetPeriods rebuilds every
 * series from a list of periods, splitting lines at NaN gaps with Runs, rescales both value axes
 * and recomputes the time ticks through SetTimeTicks. The stored periods feed the hover tips of
 * TipText. SaveImage renders the chart view to PNG or SVG, and SaveImageAs asks for the name
 * first.
 */
#include "SummaryChart.h"

#include "DayCount.h"
#include "Stream.h"
#include "UserDialogs.h"

#include <QAction>
#include <QAreaSeries>
#include <QBuffer>
#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QCursor>
#include <QFile>
#include <QImage>
#include <QLegendMarker>
#include <QLineSeries>
#include <QLocale>
#include <QPainter>
#include <QPen>
#include <QSvgGenerator>
#include <QToolTip>
#include <QVBoxLayout>
#include <QValueAxis>

#include <algorithm>
#include <cmath>

namespace {

qreal ToMSecs(double dayCount)
{
    // Converts a day count to milliseconds since the epoch, the x unit of every series and of the
    // time axis.
    return static_cast<qreal>(DayCount::ToDateTime(dayCount).toMSecsSinceEpoch());
}

// Runs of consecutive points without a gap: a NaN value ends a run.
template <typename TValue>
QList<QList<QPointF>> Runs(const TChartPeriods &periods, TValue value)
{
    // Starts with one empty run so the first point has a list to join; a NaN opens a new run only
    // when the current one has points, and a trailing empty list is dropped, so values 1, NaN,
    // NaN, 3 give two runs of one point each.
    QList<QList<QPointF>> runs(1);
    for (const TChartPeriod &p : periods) {
        const double v = value(p);
        if (std::isnan(v)) {
            if (!runs.constLast().isEmpty())
                runs.append(QList<QPointF>());
            continue;
        }
        runs.last().append(QPointF(ToMSecs(p.Time), v));
    }
    if (runs.constLast().isEmpty())
        runs.removeLast();
    return runs;
}

// The loss axis: 0 to 100 only when the loss reaches it, else the smallest
// of a few round tops above the largest loss.
double LossTop(double largest)
{
    // For a largest loss of 7.5 the loop stops at 10; a loss above 50 falls through to 100.
    for (const double top : {1.0, 2.0, 5.0, 10.0, 20.0, 25.0, 50.0})
        if (largest <= top)
            return top;
    return 100.0;
}

// Tick steps for the time axis, the smallest giving at most six ticks.
constexpr qint64 Minute = 60000;
constexpr qint64 Hour = 60 * Minute;
constexpr qint64 Day = 24 * Hour;
constexpr qint64 TimeSteps[] = {10 * Minute, 15 * Minute, 30 * Minute, Hour,    2 * Hour, 3 * Hour,
                                6 * Hour,    12 * Hour,   Day,         2 * Day, 7 * Day,  14 * Day};

} // namespace

TSummaryChartWindow::TSummaryChartWindow(QWidget *parent) : QWidget(parent, Qt::Window)
{
    setWindowTitle(tr("Summary Chart"));
    resize(760, 420);

    FChart = new QChart;
    FChart->legend()->setAlignment(Qt::AlignBottom);

    FTimeAxis = new QCategoryAxis;
    FTimeAxis->setTitleText(tr("Period start"));
    FTimeAxis->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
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

    auto *saveImage = new QAction(tr("Save chart as PNG/SVG..."), this);
    saveImage->setObjectName(QStringLiteral("actSaveChartImage"));
    // Ctrl+S works anywhere in the window; the same action also fills the chart view's context
    // menu.
    saveImage->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    saveImage->setShortcutContext(Qt::WindowShortcut);
    connect(saveImage, &QAction::triggered, this, [this] { SaveImageAs(); });
    addAction(saveImage);
    FView->addAction(saveImage);
    FView->setContextMenuPolicy(Qt::ActionsContextMenu);

    // An empty period list gives the placeholder title and a time axis covering the hour up to
    // now.
    SetPeriods({}, QString());
}

TSummaryChartWindow::~TSummaryChartWindow() = default;

void TSummaryChartWindow::ClearSeries()
{
    // Works on a copy of the series list, since removing series changes the chart's own list; each
    // removed series is deleted here.
    const QList<QAbstractSeries *> series = FChart->series();
    for (QAbstractSeries *s : series) {
        FChart->removeSeries(s);
        delete s;
    }
}

void TSummaryChartWindow::SetPeriods(const TChartPeriods &periods, const QString &title)
{
    ClearSeries();
    FPeriods = periods;
    FPeriodCount = periods.size();
    FChart->setTitle(title.isEmpty() ? tr("No summary") : title);

    // Both tops start at 0 and skip NaN, so with no values the latency axis falls back to 0 to 100
    // ms and the loss axis to 0 to 1 %.
    double top = 0;
    double lossTop = 0;
    for (const TChartPeriod &p : periods) {
        if (!std::isnan(p.Maximum))
            top = std::max(top, p.Maximum);
        if (!std::isnan(p.LossPercent))
            lossTop = std::max(lossTop, p.LossPercent);
    }

    // One series per run between gaps; the legend names the first of each.
    const auto add = [this](QAbstractSeries *series, QValueAxis *axis, bool first) {
        FChart->addSeries(series);
        series->attachAxis(FTimeAxis);
        series->attachAxis(axis);
        if (!first)
            for (QLegendMarker *marker : FChart->legend()->markers(series))
                marker->setVisible(false);
        // Area bands are not XY series, so only lines show hover tips; the tip shows the period
        // nearest the hovered x.
        if (auto *line = qobject_cast<QXYSeries *>(series))
            connect(line, &QXYSeries::hovered, this, [this](const QPointF &point, bool state) {
                if (state)
                    QToolTip::showText(QCursor::pos(), TipText(point.x()), FView);
                else
                    QToolTip::hideText();
            });
    };

    const QColor bandColor(70, 130, 180, 70);
    // The band needs both edges at the same points: a period with either edge NaN is NaN in both
    // lists, so minimums and maximums split into runs of equal length and matching index.
    const auto minimums = Runs(periods, [](const TChartPeriod &p) { return std::isnan(p.Maximum) ? NAN : p.Minimum; });
    const auto maximums = Runs(periods, [](const TChartPeriod &p) { return std::isnan(p.Minimum) ? NAN : p.Maximum; });
    for (qsizetype i = 0; i < maximums.size(); ++i) {
        auto *upper = new QLineSeries;
        auto *lower = new QLineSeries;
        upper->replace(maximums[i]);
        lower->replace(minimums[i]);
        auto *band = new QAreaSeries(upper, lower);
        // The area series does not own its edges.
        upper->setParent(band);
        lower->setParent(band);
        band->setName(tr("Minimum to maximum"));
        band->setBrush(bandColor);
        band->setPen(QPen(bandColor.darker(130), 0.5));
        add(band, FLatencyAxis, i == 0);
    }
    const auto averages = Runs(periods, [](const TChartPeriod &p) { return p.Average; });
    for (qsizetype i = 0; i < averages.size(); ++i) {
        auto *average = new QLineSeries;
        average->setName(tr("Average"));
        average->replace(averages[i]);
        average->setPen(QPen(QColor(20, 60, 150), 1.5));
        add(average, FLatencyAxis, i == 0);
    }
    const auto losses = Runs(periods, [](const TChartPeriod &p) { return p.LossPercent; });
    for (qsizetype i = 0; i < losses.size(); ++i) {
        auto *loss = new QLineSeries;
        loss->setName(tr("Packet loss %"));
        loss->replace(losses[i]);
        loss->setPen(QPen(QColor(200, 30, 30), 1.2));
        add(loss, FLossAxis, i == 0);
    }

    qint64 first = 0;
    qint64 last = 0;
    // Without periods the axis spans the hour before now; a single period, or equal first and last
    // times, is widened to one minute so the range is never empty.
    if (periods.isEmpty()) {
        last = static_cast<qint64>(ToMSecs(DayCount::Now()));
        first = last - Hour;
    } else {
        first = static_cast<qint64>(ToMSecs(periods.constFirst().Time));
        last = static_cast<qint64>(ToMSecs(periods.constLast().Time));
        if (last <= first)
            last = first + Minute;
    }
    SetTimeTicks(first, last);
    // The latency axis gets 10% headroom above the largest maximum before applyNiceNumbers rounds
    // its range.
    FLatencyAxis->setRange(0, top > 0 ? top * 1.1 : 100);
    FLatencyAxis->applyNiceNumbers();
    // Round ticks: fifths of 1, 5, 10, 25, 50 and 100, quarters of 2 and 20.
    const double lossAxisTop = LossTop(lossTop);
    FLossAxis->setRange(0, lossAxisTop);
    FLossAxis->setTickCount(lossAxisTop == 2 || lossAxisTop == 20 ? 5 : 6);
    // Axes of 1 and 2 percent tick at 0.2 and 0.5, so their labels need one decimal.
    FLossAxis->setLabelFormat(lossAxisTop <= 2 ? QStringLiteral("%.1f") : QStringLiteral("%.0f"));
}

void TSummaryChartWindow::SetTimeTicks(qint64 first, qint64 last)
{
    // Removes every previous tick by its label before new ones are appended, working on a copy of
    // the label list.
    const QStringList labels = FTimeAxis->categoriesLabels();
    for (const QString &label : labels)
        FTimeAxis->remove(label);
    FTimeAxis->setRange(static_cast<qreal>(first), static_cast<qreal>(last));
    FTimeAxis->setStartValue(static_cast<qreal>(first));

    const qint64 span = last - first;
    qint64 step = TimeSteps[std::size(TimeSteps) - 1];
    // For a span of 5 hours, 10, 15 and 30 minutes give 30, 20 and 10 steps, one hour gives 5, so
    // ticks come every hour; a span too long for every step keeps the largest, 14 days.
    for (const qint64 s : TimeSteps)
        if (span / s <= 6) {
            step = s;
            break;
        }
    // Whole steps of local time: from local midnight of the first day.
    const QDateTime start = QDateTime::fromMSecsSinceEpoch(first);
    const qint64 midnight = QDateTime(start.date(), QTime(0, 0)).toMSecsSinceEpoch();
    // Rounds first up to the next multiple of step counted from local midnight: with first at
    // 09:40 and a 30-minute step, (580 + 29) / 30 = 20 steps puts the first tick at 10:00.
    qint64 tick = midnight + ((first - midnight + step - 1) / step) * step;
    const QLocale locale;
    // Labels carry the date when the span reaches a day or crosses midnight; steps of a day or
    // more show the date alone.
    const bool withDate = span >= Day || start.date() != QDateTime::fromMSecsSinceEpoch(last).date();
    for (; tick <= last; tick += step) {
        const QDateTime at = QDateTime::fromMSecsSinceEpoch(tick);
        const QString label = step >= Day ? locale.toString(at.date(), QLocale::ShortFormat)
                              : withDate  ? locale.toString(at, QLocale::ShortFormat)
                                          : locale.toString(at.time(), QLocale::ShortFormat);
        FTimeAxis->append(label, static_cast<qreal>(tick));
    }
}

QString TSummaryChartWindow::TipText(qreal msecs) const
{
    if (FPeriods.isEmpty())
        return QString();
    // A linear scan over all periods for the smallest distance in time; on a tie the earlier
    // period wins.
    const auto nearest = std::min_element(FPeriods.begin(), FPeriods.end(), [msecs](const auto &a, const auto &b) {
        return std::abs(ToMSecs(a.Time) - msecs) < std::abs(ToMSecs(b.Time) - msecs);
    });
    const QLocale locale;
    const auto number = [&locale](double v) {
        // Missing values print as a dash, others with two decimals in the current locale.
        return std::isnan(v) ? QStringLiteral("-") : locale.toString(v, 'f', 2);
    };
    return tr("%1\nAverage %2 ms, minimum %3 ms, maximum %4 ms\nPacket loss %5 %")
        .arg(locale.toString(DayCount::ToDateTime(nearest->Time), QLocale::ShortFormat), number(nearest->Average),
             number(nearest->Minimum), number(nearest->Maximum), number(nearest->LossPercent));
}

void TSummaryChartWindow::SaveImage(const QString &fileName) const
{
    // Both formats are drawn into memory first, and the file is opened only once drawing is done.
    const QSize size = FView->size();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (fileName.endsWith(QLatin1String(".svg"), Qt::CaseInsensitive)) {
        // Vector drawing: the axes, lines and band as paths, labels as text.
        QSvgGenerator svg;
        svg.setOutputDevice(&buffer);
        svg.setSize(size);
        svg.setResolution(FView->logicalDpiX());
        svg.setViewBox(QRect(QPoint(0, 0), size));
        svg.setTitle(FChart->title());
        svg.setDescription(tr("Summary chart"));
        QPainter painter(&svg);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillRect(QRect(QPoint(0, 0), size), Qt::white);
        FView->render(&painter);
    } else {
        // The PNG is drawn at twice the view's size with a device pixel ratio of 2, so a 700 x 400
        // view gives a 1400 x 800 image.
        QImage image(size * 2, QImage::Format_ARGB32);
        image.setDevicePixelRatio(2);
        image.fill(Qt::white);
        {
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing);
            FView->render(&painter);
        }
        image.save(&buffer, "PNG");
    }
    buffer.close();
    QFile file(fileName);
    // A failed open, a short write or a failed flush raises EFCreateError with the file's error
    // text.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size() || !file.flush())
        throw EFCreateError(QStringLiteral("Cannot create file \"%1\". %2").arg(fileName, file.errorString()));
}

void TSummaryChartWindow::SaveImageAs()
{
    TSaveDialogSettings settings;
    settings.Title = tr("Save chart as PNG/SVG");
    settings.Filter = QStringLiteral("PNG image|*.png|SVG image|*.svg");
    settings.DefaultExt = QStringLiteral("png");
    settings.OverwritePrompt = true;
    settings.EnableSizing = true;
    TSaveDialogResult chosen;
    if (!UserDialogs().GetSaveFileName(this, settings, chosen))
        return;
    QString name = chosen.FileName;
    // A name without either ending gets the chosen filter's.
    if (!name.endsWith(QLatin1String(".png"), Qt::CaseInsensitive)
        && !name.endsWith(QLatin1String(".svg"), Qt::CaseInsensitive))
        name += chosen.FilterIndex == 2 ? QStringLiteral(".svg") : QStringLiteral(".png");
    // Save errors are shown here in a box titled Save chart rather than raised, since the action's
    // slot calls this method without Guarded.
    try {
        SaveImage(name);
    } catch (const Exception &error) {
        UserDialogs().ShowError(this, tr("Save chart"), error.Message());
    }
}
