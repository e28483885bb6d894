/*
 * Tests the trace grid against a data collector, through a subclass that logs every rectangle it
 * invalidates. Each test gets a fresh collector and a 1000x600 grid bound to it. Show fills the
 * collector and then announces the route, and the grid only picks up hosts at that announcement.
 * The tests check row counts, the sample window, sorting, selection by mouse and keys, and repaint
 * regions for live samples. They also check the throttled resort and teardown with either object
 * dying first.
 */
#include "TrevalonGrid.h"

#include "GridTestSupport.h"
#include "HostInfo.h"

#include <QMouseEvent>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Records every invalidated rectangle instead of (besides) scheduling paint.
class RecordingGrid : public TTrevalonGrid
{
public:
    using TTrevalonGrid::TTrevalonGrid;
    // Rectangles in the order they were invalidated. Tests clear it just before the action they
    // measure, so only that action's repaints are compared.
    std::vector<QRect> Invalidated;

protected:
    void InvalidateRect(const QRect &rect) override
    {
        Invalidated.push_back(rect);
        // The base call still runs, so the recording does not change what the grid paints.
        TTrevalonGrid::InvalidateRect(rect);
    }
};

class GridFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        collector = std::make_unique<TDataCollector>();
        grid = std::make_unique<RecordingGrid>();
        // A fixed size keeps the cell rectangles that tests click on and compare against the same
        // on every run.
        grid->resize(1000, 600);
        // Binding happens before any Show, so the fixture grid is already listening when the route
        // is announced.
        grid->SetDataCollector(collector.get());
    }

    void Show(const std::vector<TestHop> &hops, bool reached)
    {
        FillCollector(*collector, hops, reached);
        AnnounceRoute(*collector);
    }

    static std::vector<TestHop> Hops(int answering, int silent, bool reached)
    {
        std::vector<TestHop> hops;
        for (int i = 0; i < answering + silent; ++i)
            hops.push_back({QStringLiteral("10.0.0.%1").arg(i + 1),
                            i < answering ? std::vector<TSample>{10, 20} : std::vector<TSample>{SAMPLE_LOST}});
        if (reached)
            hops.back().ip = QStringLiteral("192.0.2.1");
        return hops;
    }

    std::unique_ptr<TDataCollector> collector;
    std::unique_ptr<RecordingGrid> grid;
};

// An unbound grid still has two rows (the header and one empty row) and seven columns, and it
// counts as multi-target.
TEST_F(GridFixture, UnboundGridIsMultiTargetWithOneEmptyRow)
{
    TTrevalonGrid unbound;
    EXPECT_TRUE(unbound.IsMultiPing());
    EXPECT_EQ(unbound.RowCount(), 2);
    EXPECT_EQ(unbound.ColCount(), 7);
    EXPECT_EQ(unbound.StartingHop(), 1);
    EXPECT_EQ(unbound.SelectedHostInfo(), nullptr);
}

TEST_F(GridFixture, BindingShowsNothingUntilTheCollectorReports)
{
    FillCollector(*collector, Hops(3, 0, true), true);
    RecordingGrid late;
    late.SetDataCollector(collector.get());
    // The collector is already filled, but no hosts appear because the route has not been
    // announced yet.
    EXPECT_EQ(late.HostCount(), 0);
    EXPECT_EQ(late.RowCount(), 2);
    AnnounceRoute(*collector);
    EXPECT_EQ(late.HostCount(), 3);
    EXPECT_EQ(late.RowCount(), 5) << "header, three hops, round trip";
}

TEST_F(GridFixture, TrailingSilentHopsShowOneUnansweredRow)
{
    // Seven answering hops and five silent ones give 9 rows: the header, seven hops and a single
    // row for the whole silent tail.
    Show(Hops(7, 5, false), false);
    EXPECT_EQ(grid->RowCount(), 9);
}

TEST_F(GridFixture, ReachedDestinationAddsTheRoundTripRow)
{
    // Eight hops plus the header and the round-trip row make 10 rows. Hiding the round-trip row
    // leaves 9.
    Show(Hops(8, 0, true), true);
    EXPECT_EQ(grid->RowCount(), 10);
    grid->SetShowRoundTripRow(false);
    EXPECT_EQ(grid->RowCount(), 9);
}

// With 100 samples and a window of 10, the window follows the newest samples: 90 to 99. A past
// start of 20 gives 20 to 29 and moves the host views with it. A start of 95 would need 95 to 104,
// past the data, so the start falls back to 0 and the window follows the newest samples again.
TEST_F(GridFixture, SampleWindowFollowsNewestOrAPastStart)
{
    std::vector<TSample> samples(100, 5);
    Show({{QStringLiteral("192.0.2.1"), samples}}, true);
    EXPECT_EQ(grid->FirstIncludedSample(), 0);
    EXPECT_EQ(grid->LastIncludedSample(), 99);
    grid->SetSamplesToInclude(10);
    EXPECT_EQ(grid->FirstIncludedSample(), 90);
    EXPECT_EQ(grid->LastIncludedSample(), 99);
    grid->SetFirstVisibleSample(20);
    EXPECT_EQ(grid->FirstIncludedSample(), 20);
    EXPECT_EQ(grid->LastIncludedSample(), 29);
    EXPECT_EQ(grid->HostInfo(0)->FirstSample(), 20);
    grid->SetFirstVisibleSample(95);
    EXPECT_EQ(grid->FirstVisibleSample(), 0);
    EXPECT_EQ(grid->FirstIncludedSample(), 90);
    EXPECT_EQ(grid->LastIncludedSample(), 99);
}

// A window of 10 over four samples is clipped to the data: 0 to 3.
TEST_F(GridFixture, WindowLargerThanTheDataCoversAll)
{
    Show({{QStringLiteral("192.0.2.1"), {1, 2, 3, 4}}}, true);
    grid->SetSamplesToInclude(10);
    EXPECT_EQ(grid->FirstIncludedSample(), 0);
    EXPECT_EQ(grid->LastIncludedSample(), 3);
}

// Starting at hop 3 with six hops, the rows show hops 3 to 6. Row 1 is therefore host index 2, and
// its Hop cell reads "3".
TEST_F(GridFixture, StartingHopShiftsTheRows)
{
    collector->SetStartingHop(3);
    Show(Hops(6, 0, true), true);
    grid->SetRow(1);
    EXPECT_EQ(grid->SelectedHostIndex(), 2);
    EXPECT_EQ(grid->SelectedHostInfo(), grid->HostInfo(2)->HostInfo());
    // Column definition 0 is mapped to its grid column, because grid positions need not match
    // definition numbers.
    const qint32 hop = grid->GridColumnOf(grid->ColumnDefByIndex(0));
    EXPECT_EQ(grid->CellText(hop, 1), QStringLiteral("3"));
    EXPECT_EQ(grid->RowCount(), 6) << "header, hops 3 to 6, round trip";
}

TEST_F(GridFixture, SelectedHostOfRoundTripAndUnansweredRows)
{
    Show(Hops(3, 0, true), true);
    grid->SetRow(grid->RowCount() - 1);
    // The round-trip row belongs to no host.
    EXPECT_EQ(grid->SelectedHostInfo(), nullptr) << "round-trip row";

    auto other = std::make_unique<TDataCollector>();
    RecordingGrid second;
    second.SetDataCollector(other.get());
    // Two answering hops and three silent ones, not reached. The last row is the single unanswered
    // row, and it still reports a host.
    FillCollector(*other, Hops(2, 3, false), false);
    AnnounceRoute(*other);
    second.SetRow(second.RowCount() - 1);
    ASSERT_NE(second.SelectedHostInfo(), nullptr);
    EXPECT_EQ(second.SelectedHostInfo()->IPAddress(), QStringLiteral("192.0.2.99"));
}

// Both hosts shown: the largest value is the 40 sample. With the min/max line and the current
// sample turned off, only averages count, and the larger average is (40 + 20) / 2 = 30.
TEST_F(GridFixture, AutomaticScaleIsTheLargestValueShown)
{
    Show({{QStringLiteral("10.0.0.1"), {12}}, {QStringLiteral("192.0.2.1"), {40, 20}}}, true);
    EXPECT_EQ(grid->MaxNum(), 40);
    grid->SetGraphMinMaxLine(false);
    grid->SetGraphCurrentSample(false);
    EXPECT_EQ(grid->MaxNum(), 30);

    auto silent = std::make_unique<TDataCollector>();
    TTrevalonGrid other;
    other.SetDataCollector(silent.get());
    FillCollector(*silent, {{QStringLiteral("10.0.0.1"), {SAMPLE_LOST}}}, false);
    AnnounceRoute(*silent);
    // With nothing answered, the automatic scale is 1. A fixed scale of 250 overrides it.
    EXPECT_EQ(other.MaxNum(), 1);
    other.SetGraphScale(250);
    EXPECT_EQ(other.MaxNum(), 250);
}

TEST_F(GridFixture, HeaderClickSortsOnlyInMultiTargetMode)
{
    Show({{QStringLiteral("10.0.0.1"), {30}}, {QStringLiteral("10.0.0.2"), {10}}, {QStringLiteral("10.0.0.3"), {20}}},
         false);
    grid->show();
    const qint32 avg = grid->GridColumnOf(grid->ColumnDefByIndex(5));
    const QPoint header = grid->CellRect(avg, 0).center();
    // The collector is not multi-ping yet, so the header click leaves the order unsorted.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, header);
    EXPECT_EQ(grid->DisplayHosts()->SortColumn(), nullptr);

    collector->SetMultiPing(true);
    // The first click sorts ascending by the Avg column. The second click on the same header
    // reverses the order.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, header);
    ASSERT_EQ(grid->DisplayHosts()->SortColumn(), grid->ColumnDefByIndex(5));
    EXPECT_EQ(grid->HostInfo(0)->IPAddress(), QStringLiteral("10.0.0.2"));
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, header);
    EXPECT_EQ(grid->DisplayHosts()->SortOrder(), soDescending);
    EXPECT_EQ(grid->HostInfo(0)->IPAddress(), QStringLiteral("10.0.0.1"));

    const QPoint graph = grid->CellRect(grid->ColCount() - 1, 0).center();
    // A click on the last column's header (the graph) clears the sort.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, graph);
    EXPECT_EQ(grid->DisplayHosts()->SortColumn(), nullptr);
}

TEST_F(GridFixture, ShiftClickRangeSkipsPlaceholderAddresses)
{
    collector->SetMultiPing(true);
    // The "-" host stands between two real ones, so a range over all three rows selects only two
    // hosts.
    Show({{QStringLiteral("10.0.0.1"), {30}}, {QStringLiteral("-"), {}}, {QStringLiteral("10.0.0.3"), {20}}}, false);
    grid->SetMultiHostSelect(true);
    grid->show();
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->CellRect(2, 1).center());
    // A shift-click from row 1 to row 3 selects the range across the three hosts.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::ShiftModifier, grid->CellRect(2, 3).center());
    ASSERT_EQ(grid->SelectedHosts()->Count(), 2);
    EXPECT_EQ(grid->SelectedHosts()->Items(0)->IPAddress(), QStringLiteral("10.0.0.1"));
    EXPECT_EQ(grid->SelectedHosts()->Items(1)->IPAddress(), QStringLiteral("10.0.0.3"));
}

TEST_F(GridFixture, KeysMoveTheRowAndSelectRanges)
{
    collector->SetMultiPing(true);
    Show({{QStringLiteral("10.0.0.1"), {1}},
          {QStringLiteral("-"), {}},
          {QStringLiteral("10.0.0.3"), {3}},
          {QStringLiteral("10.0.0.4"), {4}}},
         false);
    grid->SetMultiHostSelect(true);
    grid->show();
    grid->setFocus();
    // The current row starts at the first host row, row 1.
    EXPECT_EQ(grid->Row(), 1);
    QTest::keyClick(grid.get(), Qt::Key_Down);
    EXPECT_EQ(grid->Row(), 2);
    EXPECT_EQ(grid->SelectedHosts()->Count(), 1) << "the placeholder row's host is still the current host";
    // Two shift-downs extend the selection from row 2 to row 4.
    QTest::keyClick(grid.get(), Qt::Key_Down, Qt::ShiftModifier);
    QTest::keyClick(grid.get(), Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_EQ(grid->Row(), 4);
    EXPECT_EQ(grid->SelectedHosts()->Count(), 2) << "rows 2 to 4 without the \"-\" host";
    // Home moves to row 1 and drops the range, leaving one selected host.
    QTest::keyClick(grid.get(), Qt::Key_Home);
    EXPECT_EQ(grid->Row(), 1);
    EXPECT_EQ(grid->SelectedHosts()->Count(), 1);
    // Ctrl+A selects every host except the "-" one: 3 of 4.
    QTest::keyClick(grid.get(), Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(grid->SelectedHosts()->Count(), 3);
    QTest::keyClick(grid.get(), Qt::Key_End);
    EXPECT_EQ(grid->Row(), grid->RowCount() - 1);
}

TEST_F(GridFixture, DoubleClickOnAHopRowFiresOnDblClick)
{
    Show(Hops(4, 0, true), true);
    grid->show();
    int clicks = 0;
    // A local component serves as the event target. It counts calls through a pointer to a test
    // variable.
    struct Counter : TComponent
    {
        int *count = nullptr;
        void Fired(TObject *) { ++*count; }
    } counter;
    counter.count = &clicks;
    grid->OnDblClick = TNotifyEvent(&counter, &Counter::Fired);
    // The double-click lands on row 3, which is host index 2. It fires once and also moves the
    // current row there.
    QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, grid->CellRect(2, 3).center());
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(grid->Row(), 3);
    EXPECT_EQ(grid->SelectedHostInfo(), grid->HostInfo(2)->HostInfo());
    QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, grid->CellRect(2, 0).center());
    EXPECT_EQ(clicks, 1) << "not on the header";
}

TEST_F(GridFixture, LiveSampleInvalidatesOnlyItsRowAndNeighbourGraphs)
{
    Show(Hops(10, 0, true), true);
    grid->show();
    // The expected graph rectangle reaches one default row height above and below the row, so that
    // height is read first.
    const qint32 rowHeight = grid->DefaultRowHeight();
    grid->Invalidated.clear();

    TCustomHostInfo *host = grid->HostInfo(4)->HostInfo();
    host->AddSample(15);
    // The collector's sample event is raised directly, with hop 5 and the new sample's index. Host
    // index 4 sits on row 5.
    collector->OnAddSample()->Notify(collector.get(), host, 15, 5, host->SampleCount() - 1);

    const QRect row = grid->CellRect(0, 5);
    const QRect graph = grid->CellRect(grid->ColCount() - 1, 5);
    ASSERT_EQ(grid->Invalidated.size(), 2u);
    // The first rectangle is the full viewport width of row 5.
    EXPECT_EQ(grid->Invalidated[0], QRect(0, row.top(), grid->viewport()->width(), row.height()));
    // The second rectangle is the graph cell of row 5, grown by one row height on each side so the
    // neighbouring rows' graphs are redrawn too.
    EXPECT_EQ(grid->Invalidated[1],
              QRect(graph.left(), graph.top() - rowHeight, graph.width(), graph.height() + 2 * rowHeight));
    for (const QRect &r : grid->Invalidated)
        EXPECT_LT(r.height(), grid->viewport()->height() / 2) << "no full repaint";
}

TEST_F(GridFixture, LiveSampleOfTheLastHopRepaintsTheRoundTripRow)
{
    Show(Hops(4, 0, true), true);
    grid->show();
    grid->Invalidated.clear();
    TCustomHostInfo *host = grid->HostInfo(3)->HostInfo();
    host->AddSample(15);
    // Host index 3 is the last of four hops. A sample from it must also repaint the round-trip row
    // below it, row 5.
    collector->OnAddSample()->Notify(collector.get(), host, 15, 4, host->SampleCount() - 1);
    const QRect roundTrip = grid->CellRect(0, 5);
    EXPECT_NE(std::find(grid->Invalidated.begin(), grid->Invalidated.end(),
                        QRect(0, roundTrip.top(), grid->viewport()->width(), roundTrip.height())),
              grid->Invalidated.end());
}

TEST_F(GridFixture, LiveResortsAreThrottledAndRepaintOnlyOnChange)
{
    collector->SetMultiPing(true);
    Show({{QStringLiteral("10.0.0.1"), {10}}, {QStringLiteral("10.0.0.2"), {20}}}, false);
    grid->show();
    grid->DisplayHosts()->SetSortColumn(grid->ColumnDefByIndex(5)); // Avg
    ASSERT_EQ(grid->HostInfo(0)->IPAddress(), QStringLiteral("10.0.0.1"));
    // Mimics one collection step: the sample is stored at the next sample index, a time is
    // appended, and the add-sample event is raised.
    const auto collect = [&](const char *ip, TSample sample) {
        TCustomHostInfo *host = collector->Routes()->AllHosts()->HostByIPAddress(QLatin1String(ip));
        host->StoreSample(collector->SampleCount(), sample, SAMPLE_NOT_TAKEN);
        collector->AppendSampleTimes(std::vector<double>{DayCount::Now()});
        collector->OnAddSample()->Notify(collector.get(), host, sample, 1, collector->SampleCount() - 1);
    };
    // A full repaint shows up in the log as an invalidation of exactly the viewport rectangle, so
    // the matching entries are counted.
    const auto fullRepaints = [&] {
        return std::count(grid->Invalidated.begin(), grid->Invalidated.end(), grid->viewport()->rect());
    };

    grid->Invalidated.clear();
    collect("10.0.0.1", 50); // averages 30 now: the order changes at once
    EXPECT_EQ(grid->HostInfo(0)->IPAddress(), QStringLiteral("10.0.0.2"));
    EXPECT_TRUE(grid->ResortTimer()->isActive());
    EXPECT_GE(fullRepaints(), 1);

    collect("10.0.0.1", 0); // 20 against 55: within the throttle nothing resorts
    collect("10.0.0.2", 90);
    EXPECT_TRUE(grid->DisplayHosts()->NeedsResort());
    EXPECT_EQ(grid->HostInfo(0)->IPAddress(), QStringLiteral("10.0.0.2"));
    // Firing the timer by hand applies the pending resort and stops the timer.
    grid->ResortTimerFired();
    EXPECT_FALSE(grid->ResortTimer()->isActive());
    EXPECT_EQ(grid->HostInfo(0)->IPAddress(), QStringLiteral("10.0.0.1"));

    // A resort that keeps the order repaints nothing.
    grid->Invalidated.clear();
    grid->DisplayHosts()->NoteStatisticsChanged();
    grid->ResortTimerFired();
    EXPECT_EQ(fullRepaints(), 0);
}

TEST_F(GridFixture, PastWindowIgnoresLiveSamples)
{
    std::vector<TSample> samples(50, 5);
    Show({{QStringLiteral("192.0.2.1"), samples}}, true);
    grid->show();
    grid->SetSamplesToInclude(10);
    // With 50 samples, a window of 10 starting at 5 covers samples 5 to 14. The new sample at
    // index 50 falls outside it.
    grid->SetFirstVisibleSample(5);
    grid->Invalidated.clear();
    TCustomHostInfo *host = grid->HostInfo(0)->HostInfo();
    host->AddSample(5);
    collector->OnAddSample()->Notify(collector.get(), host, 5, 1, host->SampleCount() - 1);
    EXPECT_TRUE(grid->Invalidated.empty());
}

TEST_F(GridFixture, CollectorResetEmptiesTheGrid)
{
    Show(Hops(3, 0, true), true);
    int resets = 0;
    struct Counter : TComponent
    {
        int *count = nullptr;
        void Fired(TObject *) { ++*count; }
    } counter;
    counter.count = &resets;
    grid->OnReset = TNotifyEvent(&counter, &Counter::Fired);
    // A reset raises OnReset once, drops every host and the current host list, and returns the
    // grid to its two empty rows.
    collector->Reset();
    EXPECT_EQ(resets, 1);
    EXPECT_EQ(grid->HostCount(), 0);
    EXPECT_EQ(grid->CurrentHostList(), nullptr);
    EXPECT_EQ(grid->RowCount(), 2);
}

TEST_F(GridFixture, GridDyingFirstLeavesTheCollectorClean)
{
    Show(Hops(3, 0, true), true);
    int resets = 0;
    struct Counter : TComponent
    {
        int *count = nullptr;
        void Fired(TObject *) { ++*count; }
    } counter;
    counter.count = &resets;
    grid->OnReset = TNotifyEvent(&counter, &Counter::Fired);
    // The host is taken before the grid dies, so its change notifier can be checked afterwards.
    TCustomHostInfo *host = collector->Routes()->First()->Items(0);
    grid.reset();
    EXPECT_EQ(resets, 0) << "no handler runs during destruction";
    // Every collector event and the host's notifier must have no handlers left.
    EXPECT_EQ(collector->OnAddSample()->Count(), 0);
    EXPECT_EQ(collector->OnReset()->Count(), 0);
    EXPECT_EQ(collector->OnRouteChangeComplete()->Count(), 0);
    EXPECT_EQ(host->OnChangeNotifier()->Count(), 0) << "views unbound";
    // Adding a sample and resetting after the grid is gone must not reach it.
    host->AddSample(3);
    collector->Reset();
}

TEST_F(GridFixture, CollectorDyingFirstUnbindsTheGrid)
{
    Show(Hops(3, 0, true), true);
    collector.reset();
    // The grid notices the collector's destruction and unbinds itself.
    EXPECT_EQ(grid->DataCollector(), nullptr);
    EXPECT_EQ(grid->CurrentHostList(), nullptr);
    EXPECT_EQ(grid->HostCount(), 0);
    grid->show();
    // Painting with no collector must still work.
    grid->viewport()->repaint();
}

TEST_F(GridFixture, CellTextsOfHostAndRoundTripRows)
{
    Show({{QStringLiteral("10.0.0.1"), {10, SAMPLE_LOST}}, {QStringLiteral("192.0.2.1"), {20, 40}}}, true);
    // Maps a column definition number to its grid column.
    const auto col = [&](int definition) { return grid->GridColumnOf(grid->ColumnDefByIndex(definition)); };
    EXPECT_EQ(grid->CellText(col(0), 0), QStringLiteral("Hop"));
    EXPECT_EQ(grid->CellText(col(0), 1), QStringLiteral("1"));
    EXPECT_EQ(grid->CellText(col(3), 1), QStringLiteral("10.0.0.1"));
    EXPECT_EQ(grid->CellText(col(8), 1), QStringLiteral("ERR"));
    EXPECT_FALSE(grid->CellText(col(2), 1).isEmpty());
    EXPECT_TRUE(grid->CellText(col(2), 2).isEmpty()) << "no loss, no text";
    // The average of 20 and 40 is 30.
    EXPECT_EQ(grid->CellText(col(5), 2), QStringLiteral("30"));
    EXPECT_EQ(grid->CellText(col(4), 3), QStringLiteral("Round Trip (ms)"));
    EXPECT_EQ(grid->CellText(col(8), 3), QStringLiteral("40"));
    EXPECT_TRUE(grid->CellText(col(9), 1).isEmpty());
}

TEST_F(GridFixture, HeaderTooltipsShowTheColumnHint)
{
    Show(Hops(2, 0, true), true);
    grid->show();
    QString seen;
    struct Hints : TComponent
    {
        QString *seen = nullptr;
        // The handler records the text offered for the header row. It then appends to the text to
        // show that the handler may change it.
        void Hint(TObject *, qint32, qint32 row, TGridColumn *, QString &text)
        {
            if (row == 0)
                *seen = text;
            text += QStringLiteral("!");
        }
    } hints;
    hints.seen = &seen;
    grid->OnHintMessage = TOnHintMessage(&hints, &Hints::Hint);
    const QPoint at = grid->CellRect(1, 0).center();
    // Sending a tooltip help event straight to the viewport stands in for hovering over the header
    // cell.
    QHelpEvent help(QEvent::ToolTip, at, grid->viewport()->mapToGlobal(at));
    QCoreApplication::sendEvent(grid->viewport(), &help);
    EXPECT_EQ(seen, QStringLiteral("The % of lost packets."));
}

} // namespace
