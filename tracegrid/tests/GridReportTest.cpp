/*
 * Checks the plain-text route report that GridReportText builds from a grid. The report comes in
 * two modes: a summary table, or a per-sample listing followed by ping statistics. The fixture
 * attaches the grid to a collector, fills the collector's first route through FillCollector and
 * then announces the route as complete. Each test compares exact CRLF-separated text or a single
 * split-out piece of it.
 */
#include "GridReport.h"

#include "GridTestSupport.h"
#include "HostInfo.h"

#include <QClipboard>
#include <QGuiApplication>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Each test gets its own collector and grid; the grid reads the collector only through the pointer
// that SetDataCollector hands it.
class ReportFixture : public ::testing::Test
{
protected:
    // The grid is attached before the collector is filled and before the route-complete notice
    // goes out, so the notice reaches an attached grid.
    void Show(const std::vector<TestHop> &hops, bool reached)
    {
        grid.SetDataCollector(&collector);
        FillCollector(collector, hops, reached);
        AnnounceRoute(collector);
    }

    // Passes true as the third argument, which EmptyCollectorShortensTheDateLine leaves at its
    // default.
    QString Report(bool summaryOnly) { return GridReportText(grid, summaryOnly, true); }

    TDataCollector collector;
    TTrevalonGrid grid;
};

// The expected header for a reached target: the name is the one FillCollector assigns, the IP is
// the last hop's address, and the time is the first sample time FillCollector writes.
const QString Head = QStringLiteral("Target Name: target.example\r\n"
                                    "         IP: 192.0.2.1\r\n"
                                    "  Date/Time: 2024-03-01 10:00:00\r\n"
                                    "\r\n");

TEST_F(ReportFixture, SummaryTableWidensColumnsToTheirValues)
{
    // Hop 1 has one good and one lost sample, giving Sent 2, Err 1 and PL 50.0, with Min, Max and
    // Avg taken from the good 10 alone; the value 1234 widens the time columns to four characters.
    Show({{"10.0.0.1", {10, SAMPLE_LOST}, "gw"}, {"192.0.2.1", {1234, 1234}, "target.example"}}, true);
    EXPECT_EQ(Report(true), Head
                                + "Hop Sent Err  PL%  Min  Max  Avg  Host Name / [IP]\r\n"
                                  " 1     2   1 50.0   10   10   10  gw [10.0.0.1]\r\n"
                                  " 2     2   0  0.0 1234 1234 1234  target.example [192.0.2.1]\r\n");
}

TEST_F(ReportFixture, SampleListingEndsWithPingStatistics)
{
    // In the listing a lost sample prints as "*". The statistics come from the destination hop
    // only: samples 1234 and 9 give Min 9, Max 1234 and Avg 621, the 621.5 being cut down.
    Show({{"10.0.0.1", {10, SAMPLE_LOST}, "gw"}, {"192.0.2.1", {1234, 9}, "target.example"}}, true);
    EXPECT_EQ(Report(false), Head
                                 + " 1   10 ms   *      gw [10.0.0.1]\r\n"
                                   " 2 1234 ms    9 ms  target.example [192.0.2.1]\r\n"
                                   "\r\nPing statistics for target.example"
                                   "\r\nPackets: Sent = 2, Received = 2, Lost = 0 (0.0%)"
                                   "\r\nRound Trip Times: Minimum = 9ms, Maximum = 1234ms, Average = 621ms");
}

TEST_F(ReportFixture, NoResultAndMissingSamplesPrintNA)
{
    // Hop 1 has one pending sample while hop 2 has two, so both of hop 1's columns read N/A; the
    // not-found name is dropped and only the bracketed IP remains. Index 4 is the first row after
    // the four header lines.
    Show({{"10.0.0.1", {SAMPLE_PENDING}, QLatin1String(DNS_NAME_NOT_FOUND)}, {"192.0.2.1", {5, 6}, "t"}}, true);
    const QStringList lines = Report(false).split(QStringLiteral("\r\n"));
    EXPECT_EQ(lines[4], QStringLiteral(" 1  N/A     N/A     [10.0.0.1]")) << "placeholder name left out";
}

TEST_F(ReportFixture, DateLineShowsTheEndOnlyForMoreThanSixSamples)
{
    // With six samples the times run from 10:00 to 10:05, yet the date shows only the start.
    Show({{"192.0.2.1", {1, 2, 3, 4, 5, 6}, "t"}}, true);
    EXPECT_TRUE(Report(true).contains(QStringLiteral("  Date/Time: 2024-03-01 10:00:00\r\n")));
    // The seventh sample is added straight to the host behind the first row's view, and a matching
    // time is appended, so the date gains an end.
    TCustomHostInfo *host = grid.HostInfo(0)->HostInfo();
    host->AddSample(7);
    collector.AppendSampleTimes(std::vector<double>{DayCount::Encode(2024, 3, 1, 10, 6, 0)});
    EXPECT_TRUE(Report(true).contains(QStringLiteral("  Date/Time: 2024-03-01 10:00:00 to 2024-03-01 10:06:00\r\n")));
}

TEST_F(ReportFixture, UnreachedDestinationFooterInBothModes)
{
    // With reached false the target becomes an address outside the route, so the footer appears in
    // both modes.
    Show({{"10.0.0.1", {10}, "gw"}, {"10.0.0.2", {SAMPLE_LOST}, "x"}}, false);
    EXPECT_TRUE(Report(true).endsWith(QStringLiteral("\r\n\r\nDestination not reached in 35 hops")));
    EXPECT_TRUE(Report(false).endsWith(QStringLiteral("\r\n\r\nDestination not reached in 35 hops")));
}

TEST_F(ReportFixture, StartingHopSkipsEarlierHops)
{
    // Set before Show. After the four header lines and the column header, index 5 holds the first
    // hop row. The eight pieces are: 4 header lines, the column header, hops 3 and 4, and the
    // empty text after the final CRLF.
    collector.SetStartingHop(3);
    Show({{"10.0.0.1", {1}, "a"}, {"10.0.0.2", {2}, "b"}, {"10.0.0.3", {3}, "c"}, {"192.0.2.1", {4}, "t"}}, true);
    const QStringList lines = Report(true).split(QStringLiteral("\r\n"));
    EXPECT_TRUE(lines[5].startsWith(QStringLiteral(" 3 "))) << lines[5].toStdString();
    EXPECT_EQ(lines.size(), 8);
}

TEST_F(ReportFixture, PacketsLineCountsTheDestination)
{
    // Eight 10 ms samples and two lost ones on the destination give Sent 10, Received 8, Lost 2
    // and 2/10 = 20.0%.
    std::vector<TSample> samples(8, 10);
    samples.push_back(SAMPLE_LOST);
    samples.push_back(SAMPLE_LOST);
    Show({{"192.0.2.1", samples, "t"}}, true);
    EXPECT_TRUE(Report(false).contains(QStringLiteral("\r\nPackets: Sent = 10, Received = 8, Lost = 2 (20.0%)\r\n")));
}

TEST_F(ReportFixture, EmptyCollectorShortensTheDateLine)
{
    // With nothing filled or announced, the header values are empty, the columns keep their title
    // widths, and the footer appears because no destination was reached.
    grid.SetDataCollector(&collector);
    EXPECT_EQ(GridReportText(grid, true), QStringLiteral("Target Name: \r\n         IP: \r\n  Date/Time: \r\n"
                                                         "Hop Sent Err PL% Min Max Avg  Host Name / [IP]\r\n"
                                                         "\r\nDestination not reached in 35 hops"));
}

TEST_F(ReportFixture, CopyAsTextPutsTheReportOnTheClipboard)
{
    Show({{"192.0.2.1", {5}, "t"}}, true);
    // CopyAsText(true) must put on the clipboard the same text that ReportText(true) returns.
    grid.CopyAsText(true);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), grid.ReportText(true));
}

} // namespace
