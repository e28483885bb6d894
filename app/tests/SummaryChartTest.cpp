// The chart window: axes scaled to the data, gaps as breaks, time ticks on
// whole hours, the hover text and the saved image.

#include "DayCount.h"
#include "Exceptions.h"
#include "SummaryChart.h"

#include <QCategoryAxis>
#include <QChart>
#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QLineSeries>
#include <QTemporaryDir>
#include <QValueAxis>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Periods of ten minutes from 10:00 with the given losses; a NaN loss is a
// period without samples.
TChartPeriods PeriodsWithLoss(const QList<double> &losses)
{
    TChartPeriods periods;
    double time = DayCount::Encode(2024, 3, 1, 10, 0, 0);
    for (const double loss : losses) {
        TChartPeriod p;
        p.Time = time;
        if (!std::isnan(loss)) {
            p.LossPercent = loss;
            p.Average = 20;
            p.Minimum = 11;
            p.Maximum = 47;
        }
        periods.append(p);
        time += 10.0 / 1440.0;
    }
    return periods;
}

int AverageRuns(const QChart *chart)
{
    int runs = 0;
    for (QAbstractSeries *s : chart->series())
        if (s->name() == QLatin1String("Average"))
            ++runs;
    return runs;
}

} // namespace

TEST(SummaryChartTest, LossAxisFollowsTheData)
{
    struct Case
    {
        QList<double> losses;
        double top;
    };
    const Case cases[] = {
        {{0, 0, 0}, 1}, {{0, 3, 1}, 5}, {{12, 0}, 20}, {{0, 60}, 100}, {{100, 0}, 100},
    };
    TSummaryChartWindow window;
    for (const Case &c : cases) {
        window.SetPeriods(PeriodsWithLoss(c.losses), QStringLiteral("t"));
        EXPECT_EQ(window.LossAxis()->max(), c.top) << c.losses.size() << " " << c.losses[1];
        EXPECT_EQ(window.LossAxis()->min(), 0);
    }
    // Round-trip ticks are whole numbers from 0 above the largest maximum.
    EXPECT_EQ(window.LatencyAxis()->min(), 0);
    EXPECT_GE(window.LatencyAxis()->max(), 47);
    const double step =
        (window.LatencyAxis()->max() - window.LatencyAxis()->min()) / (window.LatencyAxis()->tickCount() - 1);
    EXPECT_EQ(step, std::round(step));
}

TEST(SummaryChartTest, GapsBreakTheLinesAndTicksFallOnWholeHours)
{
    TSummaryChartWindow window;
    QList<double> losses(24, 0.0);
    losses[5] = NaN;
    losses[6] = NaN;
    losses[15] = NaN;
    window.SetPeriods(PeriodsWithLoss(losses), QStringLiteral("t"));
    EXPECT_EQ(AverageRuns(window.Chart()), 3);
    std::size_t points = 0;
    for (QAbstractSeries *s : window.Chart()->series())
        if (s->name() == QLatin1String("Average"))
            points += static_cast<std::size_t>(static_cast<QLineSeries *>(s)->count());
    EXPECT_EQ(points, 21u);

    // 10:00 to 13:50: ticks at whole hours of local time.
    const QStringList labels = window.TimeAxis()->categoriesLabels();
    ASSERT_GE(labels.size(), 3);
    for (const QString &label : labels) {
        const QDateTime at = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(window.TimeAxis()->endValue(label)));
        EXPECT_EQ(at.time().minute(), 0) << label.toStdString();
        EXPECT_EQ(label, QLocale().toString(at.time(), QLocale::ShortFormat));
    }

    // The hover text shows the nearest period's values.
    const qreal at11 =
        static_cast<qreal>(DayCount::ToDateTime(DayCount::Encode(2024, 3, 1, 11, 31, 0)).toMSecsSinceEpoch());
    const QString tip = window.TipText(at11);
    EXPECT_TRUE(tip.contains(QLocale().toString(20.0, 'f', 2))) << tip.toStdString();
    EXPECT_TRUE(tip.contains(QLocale().toString(47.0, 'f', 2))) << tip.toStdString();
}

TEST(SummaryChartTest, SavesPngAndVectorSvg)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    TSummaryChartWindow window;
    window.resize(600, 360);
    QList<double> losses(12, 1.0);
    losses[4] = NaN;
    window.SetPeriods(PeriodsWithLoss(losses), QStringLiteral("target.example"));
    window.show();
    QCoreApplication::processEvents();
    const QString png = dir.filePath(QStringLiteral("c.png"));
    window.SaveImage(png);
    const QImage image(png);
    EXPECT_FALSE(image.isNull());

    // The SVG is a drawing, not a picture wrapped in SVG: it parses, holds
    // the lines as paths and polylines and the titles and tick labels as text.
    const QString svg = dir.filePath(QStringLiteral("c.SVG"));
    window.SaveImage(svg);
    QFile file(svg);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&file);
    int lines = 0;
    int images = 0;
    QString texts;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QStringView name = xml.name();
        if (name == u"path" || name == u"polyline")
            ++lines;
        else if (name == u"image")
            ++images;
        else if (name == u"text")
            texts += xml.readElementText(QXmlStreamReader::IncludeChildElements) + QLatin1Char('|');
    }
    ASSERT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    // Two runs each of the average, the loss and both band edges at least.
    EXPECT_GE(lines, 8);
    EXPECT_EQ(images, 0);
    QStringList expected{QStringLiteral("target.example"), QStringLiteral("Round trip (ms)"),
                         QStringLiteral("Packet loss (%)"), QStringLiteral("Period start")};
    expected += window.TimeAxis()->categoriesLabels();
    for (const QString &text : expected)
        EXPECT_TRUE(texts.contains(text)) << text.toStdString() << " in " << texts.toStdString();

    EXPECT_THROW(window.SaveImage(dir.filePath(QStringLiteral("no/such/c.png"))), Exception);
    EXPECT_THROW(window.SaveImage(dir.filePath(QStringLiteral("no/such/c.svg"))), Exception);
}
