// tvexport report, run as a program on files made by our writer.

#include "CliTestSupport.h"
#include "DataCollector.h"
#include "GridFileView.h"
#include "GridReport.h"
#include "HostList.h"
#include "Routes.h"
#include "SampleDataSets.h"
#include "TrevalonGrid.h"

#include <QApplication>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace CliTests;

namespace {

class ReportCli : public ::testing::Test
{
protected:
    // The file is built in this process with the given options and saved to the fixture's folder.
    // The returned path is what the program is run on.
    QString Sample(const QString &name, const SampleDataSets::TOptions &options)
    {
        TDataCollector collector;
        SampleDataSets::Build(collector, options);
        const QString path = dir.filePath(name);
        collector.SaveToFile(path, -1);
        return path;
    }

    // The report the grid itself makes of the file, in this process.
    static QString InProcess(const QString &file, bool summary, qint32 samples, bool iso)
    {
        // QApplication keeps a reference to argc and uses argv, so both are locals that outlive
        // the app object for the whole call. The app is gone by the time the function returns.
        int argc = 1;
        char name[] = "cli_tests";
        char *argv[] = {name, nullptr};
        QApplication app(argc, argv);
        TDataCollector collector;
        TTrevalonGrid grid;
        // A sample count of 0 is the in-process equivalent of running "report" without --samples,
        // as the first test relies on.
        ShowFileInGrid(grid, collector, file, samples);
        return GridReportText(grid, summary, iso);
    }

    QTemporaryDir dir;
};

TEST_F(ReportCli, PrintsExactlyTheGridsTextInBothModes)
{
    SampleDataSets::TOptions options;
    options.Samples = 40;
    const QString file = Sample(QStringLiteral("a.tv2"), options);
    for (const bool summary : {false, true}) {
        QStringList args{QStringLiteral("report"), file, QStringLiteral("--iso")};
        if (summary)
            args << QStringLiteral("--summary");
        const TRun run = RunProgram(args);
        ASSERT_EQ(run.ExitCode, 0) << run.Err.toStdString();
        // The program's stdout must equal the in-process report byte for byte once that text is
        // encoded as UTF-8, in both full and --summary mode.
        EXPECT_EQ(run.Out, InProcess(file, summary, 0, true).toUtf8());
        EXPECT_TRUE(run.Out.startsWith("Target Name: "));
        // With --iso the Date/Time line shows ISO dates. The sample data's day, 2024-03-01, is
        // fixed, while the times are only matched by pattern.
        EXPECT_TRUE(QString::fromUtf8(run.Out).contains(QRegularExpression(
            QStringLiteral("\r\n  Date/Time: 2024-03-01 \\d\\d:\\d\\d:\\d\\d to 2024-03-01 \\d\\d:\\d\\d:\\d\\d\r\n"))))
            << run.Out.left(200).toStdString();
        // The line endings pass when the output has no "\n" at all, or when the number of "\n"
        // equals the number of "\r\n", so no bare LF appears.
        EXPECT_FALSE(run.Out.contains("\n") && run.Out.count("\n") != run.Out.count("\r\n")) << "CR LF only";
    }
}

TEST_F(ReportCli, ShowsTheLastRouteFromHopOne)
{
    SampleDataSets::TOptions options;
    options.Samples = 30;
    options.Hops = 4;
    options.Routes = 2;
    const QString file = Sample(QStringLiteral("routes.tv2"), options);
    const TRun run = RunProgram({QStringLiteral("report"), file, QStringLiteral("--summary")});
    ASSERT_EQ(run.ExitCode, 0) << run.Err.toStdString();
    const QString text = QString::fromUtf8(run.Out);
    // The later route swaps hop 2 for an alternative host.
    EXPECT_TRUE(text.contains(QStringLiteral("alt-1.example"))) << text.toStdString();
    // The hop numbering starts at 1 on a line of its own.
    EXPECT_TRUE(text.contains(QRegularExpression(QStringLiteral("\r\n 1 "))));
    // Four hops plus the target make five rows. Row 5, the target with its bracketed 192.0.2.x
    // address, must be the last line of the text.
    EXPECT_TRUE(text.contains(QRegularExpression(QStringLiteral("\r\n 5 .*\\[192\\.0\\.2\\.\\d+\\]\r\n$"))))
        << text.toStdString();
}

TEST_F(ReportCli, SamplesOptionListsTheNewestSamples)
{
    SampleDataSets::TOptions options;
    options.Samples = 50;
    const QString file = Sample(QStringLiteral("window.tv2"), options);
    const TRun run = RunProgram({QStringLiteral("report"), file, QStringLiteral("--samples"), QStringLiteral("3")});
    ASSERT_EQ(run.ExitCode, 0) << run.Err.toStdString();
    // With --samples 3 the program must still match the grid's own text, here without --iso.
    EXPECT_EQ(run.Out, InProcess(file, false, 3, false).toUtf8());
    const QStringList lines = QString::fromUtf8(run.Out).split(QStringLiteral("\r\n"));
    // Hop lines hold three 8-character sample fields after "NN ".
    EXPECT_EQ(lines[4].indexOf(QLatin1Char('[')) > 3 + 3 * 8, true) << lines[4].toStdString();
    EXPECT_FALSE(lines[2].contains(QStringLiteral(" to "))) << "three samples: start time only";
}

TEST_F(ReportCli, UsageAndFileErrors)
{
    const TRun help = RunProgram({QStringLiteral("report"), QStringLiteral("--help")});
    EXPECT_EQ(help.ExitCode, 0);
    EXPECT_TRUE(help.Out.contains("--samples"));
    EXPECT_EQ(RunProgram({QStringLiteral("report")}).ExitCode, 2);
    // x.tv2 does not exist, yet the exit status is 2 and not 1, because the bad value is refused
    // before any file is opened.
    const TRun bad = RunProgram({QStringLiteral("report"), QStringLiteral("x.tv2"), QStringLiteral("--samples=-1")});
    EXPECT_EQ(bad.ExitCode, 2);
    EXPECT_TRUE(bad.Err.contains(
        QStringLiteral("tvexport report: '--samples' needs a whole number of 0 or more, not '-1'\n\nUsage:")))
        << bad.Err.toStdString();
    // A missing file is a runtime failure: it exits with 1, its name is on stderr and nothing goes
    // to stdout.
    const TRun missing = RunProgram({QStringLiteral("report"), dir.filePath(QStringLiteral("none.tv2"))});
    EXPECT_EQ(missing.ExitCode, 1);
    EXPECT_TRUE(missing.Err.contains(QStringLiteral("none.tv2"))) << missing.Err.toStdString();
    EXPECT_TRUE(missing.Out.isEmpty());
}

} // namespace
