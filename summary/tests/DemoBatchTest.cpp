/*
 * Checks the demo batch builder against what its three files must contain: sorted times and the
 * demo target as final destination in each file, a gap longer than three hours after the first
 * file and none after the second, and a route change inside the second file. It also checks a hop
 * that starts answering late, loss and spikes at the target, and samples that change with the
 * seed.
 */
#include "DemoBatch.h"

#include "DataCollector.h"
#include "DataTypes.h"
#include "HostInfo.h"
#include "HostList.h"
#include "Routes.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// Searches every host of all routes for the address. The result is null when none has it.
TCustomHostInfo *HostOf(TCustomDataCollector &c, const QString &ip)
{
    const THostList *all = c.Routes()->AllHosts();
    for (qint32 i = 0; i < all->Count(); ++i)
        if (all->Entry(i)->IPAddress() == ip)
            return all->Entry(i);
    return nullptr;
}

} // namespace

TEST(DemoBatchTest, HoldsAGapARouteChangeLateHopsLossAndSpikes)
{
    TDemoBatchOptions o;
    o.SamplesPerFile = 2000;
    TDataCollector files[3];
    for (int f = 0; f < 3; ++f)
        BuildDemoFile(files[f], o, f);

    for (TDataCollector &c : files) {
        const auto times = c.SampleTimes();
        ASSERT_EQ(times.size(), 2000u);
        EXPECT_TRUE(std::is_sorted(times.begin(), times.end()));
        EXPECT_EQ(c.CollectingHostList(-1)->FinalDestination()->IPAddress(), DemoTargetAddress());
    }
    // Times are day counts, so 3.0 / 24 is three hours and 1.0 / 1440 is one minute.
    const double gap = files[1].GetTimeData(0) - files[0].GetTimeData(1999);
    EXPECT_GT(gap, 3.0 / 24);
    EXPECT_LT(files[2].GetTimeData(0) - files[1].GetTimeData(1999), 1.0 / 1440) << "no gap after the second file";

    // The route change falls in the second file: two routes there, the new
    // hop joining at the change; the third file has only the new route.
    const qint64 change = DemoRouteChangeSample(o) - 2000;
    ASSERT_EQ(files[1].Routes()->Count(), 2);
    // DemoRouteChangeSample counts across the batch. Subtracting the first file's 2000 samples
    // gives the offset within the second file.
    EXPECT_EQ(files[1].Routes()->Last()->StartingSample(), change);
    TCustomHostInfo *joined = HostOf(files[1], DemoChangedHopAddress(o));
    ASSERT_NE(joined, nullptr);
    EXPECT_EQ(joined->StartSampleOffset(), change);
    EXPECT_EQ(files[2].Routes()->Count(), 1);
    EXPECT_EQ(HostOf(files[2], DemoHopAddress(o.Hops / 2)), nullptr);
    // The hop must be found in the first file, since the result is dereferenced without a check.
    // Its offset of 500 means it has no samples before then.
    EXPECT_EQ(HostOf(files[0], DemoHopAddress(o.Hops - 3))->StartSampleOffset(), 500) << "a hop that answers late";

    // Loss and spikes at the target; values differ with the seed.
    int lost = 0;
    int highest = 0;
    // Each lost marker adds one to lost, through the bool-to-int conversion.
    for (const TSample v : HostOf(files[0], DemoTargetAddress())->StoredSamples()) {
        lost += v == SAMPLE_LOST;
        highest = std::max<int>(highest, v);
    }
    EXPECT_GT(lost, 0);
    // Any sample above 200 counts as a spike.
    EXPECT_GT(highest, 200);
    // Only the seed differs, so differing target samples show that the seed drives the random
    // values.
    TDemoBatchOptions other = o;
    other.Seed = 2;
    TDataCollector reseeded;
    BuildDemoFile(reseeded, other, 0);
    const auto a = HostOf(files[0], DemoTargetAddress())->StoredSamples();
    const auto b = HostOf(reseeded, DemoTargetAddress())->StoredSamples();
    EXPECT_FALSE(std::equal(a.begin(), a.end(), b.begin(), b.end()));
}
