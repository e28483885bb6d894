/*
 * Checks THostInfoStatView, which computes statistics over a window of one host's samples in a
 * single pass. The window comes from a grid link, which can also supply user values. The view
 * subscribes to the host's change and sample-count notifiers and marks itself stale when either
 * fires. The next read recomputes the statistics, and the view sends the grid a single change
 * notice per burst. Cached user values last until the next refresh, and the view drops its host
 * when that host is destroyed.
 */
#include "HostInfoStatView.h"

#include "DataTypes.h"
#include "FakeGridLink.h"
#include "HostInfo.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// Each sample is added in order, so the last element is the newest sample.
std::unique_ptr<TCustomHostInfo> HostWith(const std::vector<TSample> &samples)
{
    auto host = std::make_unique<TCustomHostInfo>(nullptr);
    host->SetIPAddress(QStringLiteral("10.0.0.1"));
    for (TSample s : samples)
        host->AddSample(s);
    return host;
}

// The expected statistics for one sample list, named so each instantiation gets a readable test
// name.
struct StatsCase
{
    const char *name;
    std::vector<TSample> samples;
    qint32 good, lost;
    double loss, min, max, avg, jitter, mostRecent;
    bool hasGood;
    friend void PrintTo(const StatsCase &c, std::ostream *os) { *os << c.name; }
};

class StatsTest : public ::testing::TestWithParam<StatsCase>
{
};

// The view is given its grid before its host, so the first pass already has a range to use.
TEST_P(StatsTest, OnePassGivesEveryStatistic)
{
    const StatsCase &c = GetParam();
    auto host = HostWith(c.samples);
    FakeGridLink grid;
    THostInfoStatView view;
    view.SetGrid(&grid);
    view.SetHostInfo(host.get());
    EXPECT_EQ(view.GoodCount(), c.good);
    EXPECT_EQ(view.ErrCount(), c.lost);
    EXPECT_DOUBLE_EQ(view.PacketLoss(), c.loss);
    EXPECT_EQ(view.Min(), c.min);
    EXPECT_EQ(view.Max(), c.max);
    EXPECT_EQ(view.Avg(), c.avg);
    EXPECT_DOUBLE_EQ(view.Jitter(), c.jitter);
    EXPECT_EQ(view.MostRecent(), c.mostRecent);
    EXPECT_EQ(view.HasGoodPoints(), c.hasGood);
}

// GoodLostGood: 10, lost, 30 give 2 good, 1 lost and 1/3 loss, with jitter |30-10| = 20.
// AverageTruncates: (10+11)/2 gives 10. NoResultSkipped: -2 counts as neither good nor lost, so
// the loss is 1/2. JitterSpansLoss: pending is not counted, so the loss is 1/4 = 25%, and the
// jitter is the mean of |16-10| = 6 and |13-16| = 3, which is 4.5. MostRecent reads -32768
// wherever the newest sample is lost or there is none.
INSTANTIATE_TEST_SUITE_P(
    Samples, StatsTest,
    ::testing::Values(
        StatsCase{"NoSamples", {}, 0, 0, 0, 0, 0, 0, 0, -32768, false},
        StatsCase{"GoodLostGood", {10, SAMPLE_LOST, 30}, 2, 1, 100.0 / 3, 10, 30, 20, 20, 30, true},
        StatsCase{"AverageTruncates", {10, 11}, 2, 0, 0, 10, 11, 10, 1, 11, true},
        StatsCase{"NoResultSkipped", {5, -2, SAMPLE_LOST}, 1, 1, 50, 5, 5, 5, 0, -32768, true},
        StatsCase{"OnlyNoResult", {-1, -2}, 0, 0, 0, 0, 0, 0, 0, -32768, false},
        StatsCase{"SingleGood", {42}, 1, 0, 0, 42, 42, 42, 0, 42, true},
        StatsCase{"JitterSpansLoss", {10, SAMPLE_LOST, SAMPLE_PENDING, 16, 13}, 3, 1, 25, 10, 16, 13, 4.5, 13, true}),
    [](const ::testing::TestParamInfo<StatsCase> &c) { return std::string(c.param.name); });

TEST(HostInfoStatView, NoHostKeepsZerosAndEmptyTexts)
{
    // With no host bound, nothing is computed and the texts stay empty.
    THostInfoStatView view;
    EXPECT_EQ(view.GoodCount(), 0);
    EXPECT_EQ(view.PacketLoss(), 0);
    EXPECT_TRUE(view.IPAddress().isEmpty());
    EXPECT_TRUE(view.HostName().isEmpty());
    EXPECT_TRUE(view.NeedsRefresh()) << "no host: the pass does not run, the flag stays";
}

TEST(HostInfoStatView, RangeComesFromGridAndIsClamped)
{
    // With First 2 and Last 4 the window holds samples 3, 4 and 5, averaging 4.
    auto host = HostWith({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    FakeGridLink grid;
    grid.First = 2;
    grid.Last = 4;
    THostInfoStatView view;
    view.SetGrid(&grid);
    view.SetHostInfo(host.get());
    EXPECT_EQ(view.FirstSample(), 2);
    EXPECT_EQ(view.LastSample(), 4);
    EXPECT_EQ(view.Avg(), 4);

    // The host-range handler: a start past the end is pulled back to the end,
    // an end past the last sample clamps to it.
    grid.HostRange = [](THostInfoStatView *, qint32 &start, qint32 &end) {
        // The host has ten samples, so the last index is 9. The end of 40 clamps to 9, and the
        // start of 50 is pulled back to 9, leaving only the sample 10.
        start = 50;
        end = 40;
    };
    view.SignalPossibleRangeChange(true);
    EXPECT_EQ(view.FirstSample(), 9);
    EXPECT_EQ(view.LastSample(), 9);
    EXPECT_EQ(view.Avg(), 10);

    grid.HostRange = [](THostInfoStatView *, qint32 &start, qint32 &end) {
        // A negative start clamps to 0, while an end of 3 is within range and stays.
        start = -5;
        end = 3;
    };
    view.SignalPossibleRangeChange(true);
    EXPECT_EQ(view.FirstSample(), 0);
    EXPECT_EQ(view.LastSample(), 3);
}

TEST(HostInfoStatView, WithoutGridRangeIsZeroAndStaysStale)
{
    // Without a grid the range stays 0..0 and is never marked fresh, so Avg sees only the first
    // sample, 7.
    auto host = HostWith({7, 8});
    THostInfoStatView view;
    view.SetHostInfo(host.get());
    EXPECT_EQ(view.FirstSample(), 0);
    EXPECT_EQ(view.LastSample(), 0);
    EXPECT_TRUE(view.RangeNeedsRefresh());
    EXPECT_EQ(view.Avg(), 7);
}

TEST(HostInfoStatView, NewSamplesInvalidateOnlyARangeAtTheNewest)
{
    // Samples 10, 20 and 30 average 20. After 60 is added the average is 120/4 = 30, and the grid
    // gets exactly one change notice.
    auto host = HostWith({10, 20, 30});
    FakeGridLink grid;
    THostInfoStatView view;
    view.SetGrid(&grid);
    view.SetHostInfo(host.get());
    EXPECT_EQ(view.Avg(), 20);
    const int before = grid.Changes;
    host->AddSample(60);
    EXPECT_TRUE(view.NeedsRefresh());
    EXPECT_EQ(grid.Changes, before + 1);
    EXPECT_EQ(view.Avg(), 30);

    // A window that stops before the newest sample is left alone.
    grid.Last = 1;
    // A window of 0..1 averages 15. The new newest sample lies outside it, so the range is not
    // invalidated and the average holds.
    view.SignalPossibleRangeChange(true);
    EXPECT_EQ(view.Avg(), 15);
    host->AddSample(90);
    EXPECT_FALSE(view.RangeNeedsRefresh());
    EXPECT_EQ(view.Avg(), 15);
}

TEST(HostInfoStatView, BurstOfChangesCostsOneNoticeAndOnePass)
{
    // Reading Avg runs the pending pass first, so the two changes and the flag that follow add up
    // to a single new notice.
    auto host = HostWith({10});
    FakeGridLink grid;
    THostInfoStatView view;
    view.SetGrid(&grid);
    view.SetHostInfo(host.get());
    (void)view.Avg();
    const int before = grid.Changes;
    host->Changed();
    host->Changed();
    view.FlagNeedsRefresh();
    EXPECT_EQ(grid.Changes, before + 1);
}

TEST(HostInfoStatView, DeadHostUnbindsAndValuesStay)
{
    // Destroying the host clears the view's host pointer. The statistics from the last pass
    // remain, but the address, which is read from the host, comes back empty.
    auto host = HostWith({10, 30});
    FakeGridLink grid;
    THostInfoStatView view;
    view.SetGrid(&grid);
    view.SetHostInfo(host.get());
    EXPECT_EQ(view.Avg(), 20);
    host.reset();
    EXPECT_EQ(view.HostInfo(), nullptr);
    EXPECT_EQ(view.Avg(), 20);
    EXPECT_TRUE(view.IPAddress().isEmpty());
}

TEST(HostInfoStatView, ViewDiesFirstLeavesNoSubscription)
{
    // The view takes one subscription on each of the host's two notifiers and releases both when
    // it is destroyed.
    auto host = HostWith({10});
    auto view = std::make_unique<THostInfoStatView>();
    view->SetHostInfo(host.get());
    EXPECT_EQ(host->OnChangeNotifier()->Count(), 1);
    EXPECT_EQ(host->OnSampleCountChange()->Count(), 1);
    view.reset();
    EXPECT_EQ(host->OnChangeNotifier()->Count(), 0);
    EXPECT_EQ(host->OnSampleCountChange()->Count(), 0);
    host->AddSample(5); // would reach a dead view
}

TEST(HostInfoStatView, UserValuesGrowAreCachedAndResetByRefresh)
{
    auto host = HostWith({10});
    FakeGridLink grid;
    THostInfoStatView view;
    view.SetGrid(&grid);
    view.SetHostInfo(host.get());

    // Reading slot 3 grows the slots to 4. With no handler the value is a null variant, while a
    // negative index gives an invalid QVariant instead.
    const QVariant none = view.UserValue(3);
    EXPECT_EQ(view.UserValueSlots(), 4);
    EXPECT_TRUE(IsNullVariant(none));
    EXPECT_FALSE(view.UserValue(-1).isValid());

    int value = 7;
    // The handler captures value by reference, so a second read that still returns 7 proves the
    // result was cached; only one call is made.
    grid.UserValues[1] = [&](THostInfoStatView *) { return QVariant(value); };
    EXPECT_EQ(view.UserValue(1).toInt(), 7);
    value = 8;
    EXPECT_EQ(view.UserValue(1).toInt(), 7) << "cached until the next refresh";
    EXPECT_EQ(grid.UserValueCalls, 1);
    (void)view.Avg();
    // After the pass that Avg ran, the flag starts a new refresh that drops the cached values, so
    // the handler runs again and returns 8.
    view.FlagNeedsRefresh();
    EXPECT_EQ(view.UserValue(1).toInt(), 8);

    // Slot 5 has no handler, so the stored "x" lasts only until the next refresh clears it.
    view.SetUserValue(5, QStringLiteral("x"));
    EXPECT_EQ(view.UserValue(5).toString(), QStringLiteral("x"));
    (void)view.Avg();
    view.FlagNeedsRefresh();
    EXPECT_TRUE(IsNullVariant(view.UserValue(5))) << "a stored value holds until the next refresh";
}

TEST(HostInfoStatView, ValueByColumnIndexFollowsTheColumnType)
{
    auto host = HostWith({10, SAMPLE_LOST});
    FakeGridLink grid;
    // Each entry pairs a column type with a user-value index. The hop and graph columns give null,
    // error gives ErrCount 1, IP gives the address, current time gives -32768 because the newest
    // sample is lost, and the user column asks handler 0.
    grid.Columns = {{ctHop, -1}, {ctErr, -1}, {ctIP, -1}, {ctCurTime, -1}, {ctUser, 0}, {ctGraph, -1}};
    grid.UserValues[0] = [](THostInfoStatView *) { return QVariant(QStringLiteral("u")); };
    THostInfoStatView view;
    view.SetGrid(&grid);
    view.SetHostInfo(host.get());
    EXPECT_TRUE(IsNullVariant(view.ValueByColumnIndex(0)));
    EXPECT_EQ(view.ValueByColumnIndex(1).toInt(), 1);
    EXPECT_EQ(view.ValueByColumnIndex(2).toString(), QStringLiteral("10.0.0.1"));
    EXPECT_EQ(view.ValueByColumnIndex(3).toDouble(), -32768.0);
    EXPECT_EQ(view.ValueByColumnIndex(4).toString(), QStringLiteral("u"));
    EXPECT_TRUE(IsNullVariant(view.ValueByColumnIndex(5)));
}

} // namespace
