/*
 * Checks THostInfoStatList, the sortable list that holds one stat view per host of a route. Build
 * fills the collector's first route, links a FakeGridLink and the list to each other, and hands
 * the route to the list, which creates the views. SortBy sets the column type, then the sort
 * order, then installs the column. The tests cover the tie-break chain (statistic, loss, name,
 * address, unique ID), resort locking, destination detection, user-value columns, and a randomized
 * check that the comparison is a strict weak order.
 */
#include "HostInfoStatList.h"

#include "DataCollector.h"
#include "DataTypes.h"
#include "FakeGridLink.h"
#include "GridColumn.h"
#include "HostList.h"
#include "Routes.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

// One host to add: id becomes its UniqueID, which the last tie-break compares.
struct HostRow
{
    QString ip;
    QString name;
    std::vector<TSample> samples;
    QString id;
};

// A collector whose first route holds one host per row, and a list that
// mirrors it through a fake grid.
class StatListFixture : public ::testing::Test
{
protected:
    void Build(const std::vector<HostRow> &rows, const QString &destination = QStringLiteral("192.0.2.1"))
    {
        THostList *route = collector.Routes()->First();
        route->SetDestinationAddress(destination);
        for (const HostRow &row : rows) {
            // The host leaves its unique_ptr and is added both to the collector's all-hosts list
            // and to the route.
            TCustomHostInfo *host = collector.CreateHostInfo().release();
            host->SetIPAddress(row.ip);
            host->SetHostName(row.name);
            host->SetUniqueID(row.id);
            for (TSample s : row.samples)
                host->AddSample(s);
            collector.Routes()->AllHosts()->Add(host);
            route->Add(host);
        }
        // The grid and the list point at each other before SetHostList, so the views made during
        // the resync already see the grid; NewHosts counts them.
        grid.List = &list;
        list.SetGrid(&grid);
        list.SetHostList(route);
    }

    // Reports the current order as the views' unique IDs, which the tests keep distinct from names
    // and addresses.
    QStringList Order()
    {
        QStringList ids;
        for (qint32 i = 0; i < list.Count(); ++i)
            ids << list.Get(i)->HostInfo()->UniqueID();
        return ids;
    }

    // The column type and the order are set before SetSortColumn, so the sort it starts uses both.
    void SortBy(TGridColumnType type, TSortOrder order = soAscending)
    {
        column.SetColumnType(type);
        list.SetSortOrder(order);
        list.SetSortColumn(&column);
    }

    TDataCollector collector;
    FakeGridLink grid;
    THostInfoStatList list;
    TGridColumn column;
};

TEST_F(StatListFixture, ResyncMakesOneViewPerHostInRouteOrder)
{
    // A host with no samples still gets a view. Get rejects indexes past either end with
    // EListError rather than returning null.
    Build({{"10.0.0.1", "a", {1}, "A"}, {"10.0.0.2", "b", {2}, "B"}, {"10.0.0.3", "c", {}, "C"}});
    EXPECT_EQ(Order(), QStringList({"A", "B", "C"}));
    EXPECT_EQ(grid.NewHosts, 3);
    EXPECT_EQ(list.IndexOfHost(list.Get(1)->HostInfo()), 1);
    EXPECT_THROW(list.Get(3), EListError);
    EXPECT_THROW(list.Get(-1), EListError);
}

TEST_F(StatListFixture, AverageOrderPutsUnmeasuredLastAndReverses)
{
    // A has only a lost sample and so no average; it sorts after C (10) and B (20). Switching to
    // descending re-sorts on its own and reverses the whole order, unmeasured host included.
    Build({{"10.0.0.1", "a", {SAMPLE_LOST}, "A"}, {"10.0.0.2", "b", {20}, "B"}, {"10.0.0.3", "c", {10}, "C"}});
    SortBy(ctAvgTime);
    EXPECT_EQ(Order(), QStringList({"C", "B", "A"}));
    EXPECT_TRUE(list.SortedSinceLastCheck());
    list.SetSortOrder(soDescending);
    EXPECT_EQ(Order(), QStringList({"A", "B", "C"}));
}

TEST_F(StatListFixture, EqualAverageLowerLossFirst)
{
    // Both averages are 10, but A lost 1 of 10 samples (10%) and B lost none, so B comes first.
    Build({{"10.0.0.1", "a", {10, 10, 10, 10, 10, 10, 10, 10, 10, SAMPLE_LOST}, "A"}, {"10.0.0.2", "a", {10}, "B"}});
    SortBy(ctAvgTime);
    EXPECT_EQ(Order(), QStringList({"B", "A"}));
}

TEST_F(StatListFixture, EqualKeysNamesAndAddressesOrderByUniqueID)
{
    // Average, name and address all tie, so the unique IDs decide, compared as text.
    Build({{"10.0.0.1", "same", {10}, "id2"}, {"10.0.0.1", "same", {10}, "id1"}, {"10.0.0.1", "same", {10}, "id3"}});
    SortBy(ctAvgTime);
    EXPECT_EQ(Order(), QStringList({"id1", "id2", "id3"}));
}

TEST_F(StatListFixture, LostNewestSampleSortsAfterCurrentValues)
{
    // For the current-time column A's newest sample is lost, so A goes after B's 300 even though
    // its earlier sample was 5.
    Build({{"10.0.0.1", "a", {5, SAMPLE_LOST}, "A"}, {"10.0.0.2", "b", {300}, "B"}, {"10.0.0.3", "c", {7}, "C"}});
    SortBy(ctCurTime);
    EXPECT_EQ(Order(), QStringList({"C", "B", "A"}));
}

TEST_F(StatListFixture, UnparsableAddressesOrderAfterParsableWithoutError)
{
    // The hop placeholder "-" and an empty address used to raise inside the
    // sort; every column reaches the address tie-break.
    Build({{"-", "", {}, "dash"},
           {"10.0.0.9", "", {}, "nine"},
           {"", "", {}, "empty"},
           {"10.0.0.10", "", {}, "ten"},
           {"::1", "", {}, "six"}});
    for (TGridColumnType type : {ctHop, ctIP, ctAvgTime, ctDNSName, ctErr}) {
        SortBy(type);
        EXPECT_EQ(Order(), QStringList({"nine", "ten", "six", "empty", "dash"})) << int(type);
    }
}

TEST_F(StatListFixture, NameOrderIgnoresAsciiCase)
{
    // Alpha, beta, GAMMA: the comparison ignores case.
    Build({{"10.0.0.1", "beta", {}, "b"}, {"10.0.0.2", "Alpha", {}, "a"}, {"10.0.0.3", "GAMMA", {}, "g"}});
    SortBy(ctDNSName);
    EXPECT_EQ(Order(), QStringList({"a", "b", "g"}));
}

TEST_F(StatListFixture, EmptySortColumnStopsSortingAndKeepsOrder)
{
    Build({{"10.0.0.1", "a", {30}, "A"}, {"10.0.0.2", "b", {20}, "B"}, {"10.0.0.3", "c", {10}, "C"}});
    SortBy(ctAvgTime);
    EXPECT_EQ(Order(), QStringList({"C", "B", "A"}));
    // A null column turns sorting off but keeps the order of the last sort.
    list.SetSortColumn(nullptr);
    EXPECT_FALSE(list.Sortable());
    EXPECT_EQ(Order(), QStringList({"C", "B", "A"}));
}

TEST_F(StatListFixture, LockedBurstOfChangesGivesOneResort)
{
    Build({{"10.0.0.1", "a", {30}, "A"}, {"10.0.0.2", "b", {20}, "B"}});
    SortBy(ctAvgTime);
    EXPECT_EQ(Order(), QStringList({"B", "A"}));
    // While locked, the three statistics notices only set NeedsResort.
    list.LockResort();
    list.NoteStatisticsChanged();
    list.NoteStatisticsChanged();
    list.NoteStatisticsChanged();
    EXPECT_TRUE(list.NeedsResort());
    // Get(0) is B; its samples 20 and 200 average 110, which is above A's 30.
    list.Get(0)->HostInfo()->AddSample(200); // B's average becomes 110
    // Unlocking runs the one pending resort and clears the flag.
    list.UnlockResort();
    EXPECT_FALSE(list.NeedsResort());
    EXPECT_EQ(Order(), QStringList({"A", "B"}));
    EXPECT_EQ(list.ResortLockCount(), 0);
}

TEST_F(StatListFixture, OnlyStatisticColumnsFlagAResort)
{
    Build({{"10.0.0.1", "a", {30}, "A"}});
    // Hop, IP, name and graph do not depend on statistics, so a statistics change flags no resort
    // for them; the error column does.
    for (TGridColumnType type : {ctHop, ctIP, ctDNSName, ctGraph}) {
        SortBy(type);
        list.NoteStatisticsChanged();
        EXPECT_FALSE(list.NeedsResort()) << int(type);
    }
    SortBy(ctErr);
    list.NoteStatisticsChanged();
    EXPECT_TRUE(list.NeedsResort());
}

TEST_F(StatListFixture, LastHopWithDataAndDestination)
{
    Build({{"10.0.0.1", "a", {1}, "A"},
           {"10.0.0.2", "b", {2}, "B"},
           {"10.0.0.3", "c", {}, "C"},
           {"192.0.2.1", "d", {SAMPLE_LOST}, "D"}});
    // D's only sample is lost and C has none, so the last hop with data is B at index 1 = 4 - 3.
    // D's address equals the destination, so the destination counts as reached.
    EXPECT_EQ(list.LastHopWithData(), list.Count() - 3);
    EXPECT_TRUE(list.ReachedDestination());
    // A list with no route reports -1 and false.
    THostInfoStatList empty;
    EXPECT_EQ(empty.LastHopWithData(), -1);
    EXPECT_FALSE(empty.ReachedDestination());
}

TEST_F(StatListFixture, DestinationComparesCaseSensitively)
{
    // "fe80::a" and "FE80::A" name the same address, yet the plain case-sensitive text comparison
    // finds no match.
    Build({{"10.0.0.1", "a", {1}, "A"}, {"fe80::a", "b", {2}, "B"}}, QStringLiteral("FE80::A"));
    EXPECT_FALSE(list.ReachedDestination());
}

TEST_F(StatListFixture, UserColumnOrdersNumbersThenTextsThenEmpty)
{
    Build({{"10.0.0.1", "", {}, "txt"},
           {"10.0.0.2", "", {}, "none"},
           {"10.0.0.3", "", {}, "num"},
           {"10.0.0.4", "", {}, "throws"}});
    // The grid's handler for user index 0 gives a number, a text, a null variant, or throws. The
    // sort puts numbers first, then texts, then empty values, and the throwing host after those,
    // without the exception escaping.
    grid.UserValues[0] = [](THostInfoStatView *view) -> QVariant {
        const QString id = view->HostInfo()->UniqueID();
        if (id == QLatin1String("txt"))
            return QStringLiteral("x");
        if (id == QLatin1String("num"))
            return 3;
        if (id == QLatin1String("throws"))
            throw Exception(QStringLiteral("handler failed"));
        return NullVariant();
    };
    column.SetCalcUserValueIndex(0);
    SortBy(ctUser);
    EXPECT_EQ(Order(), QStringList({"num", "txt", "none", "throws"}));
}

// Random views over every column type: the comparison is antisymmetric and
// transitive, and sorting keeps every view exactly once.
TEST_F(StatListFixture, ComparisonIsAStrictWeakOrderOnRandomData)
{
    // A fixed seed keeps the random rows the same on every run.
    std::mt19937 random(7);
    // Duplicate, empty and unparsable addresses, names that differ only in case, and IDs drawn
    // from 0 to 5 make equal keys likely, so the equality paths get exercised.
    const QStringList addresses = {"10.0.0.1", "10.0.0.2", "-", "", "::1", "10.0.0.1", "not an address", "fe80::1"};
    const QStringList names = {"a", "A", "b", "", " -------------- ", "B"};
    std::vector<HostRow> rows;
    for (int i = 0; i < 24; ++i) {
        std::vector<TSample> samples;
        const int n = static_cast<int>(random() % 4);
        for (int k = 0; k < n; ++k) {
            const int roll = static_cast<int>(random() % 5);
            // A roll of 0 gives a lost sample, 1 gives a pending one, and anything else gives 0,
            // 10 or 20.
            samples.push_back(roll == 0 ? SAMPLE_LOST : roll == 1 ? SAMPLE_PENDING : TSample(random() % 3 * 10));
        }
        rows.push_back({addresses[static_cast<int>(random() % addresses.size())],
                        names[static_cast<int>(random() % names.size())], samples, QString::number(random() % 6)});
    }
    Build(rows);
    // The user value depends on GoodCount modulo 3, so the user column mixes null, numeric and
    // text values.
    grid.UserValues[0] = [](THostInfoStatView *view) -> QVariant {
        switch (view->GoodCount() % 3) {
        case 0:
            return NullVariant();
        case 1:
            return view->Avg();
        default:
            return view->HostName();
        }
    };
    column.SetCalcUserValueIndex(0);
    // The view pointers from before any sort, kept to check that each sort only permutes them.
    const std::vector<THostInfoStatView *> before = [&] {
        std::vector<THostInfoStatView *> v;
        for (qint32 i = 0; i < list.Count(); ++i)
            v.push_back(list.Get(i));
        return v;
    }();
    // Covers every column type from 0 through ctUser, each in both orders.
    for (int t = 0; t <= ctUser; ++t) {
        for (TSortOrder order : {soAscending, soDescending}) {
            SortBy(static_cast<TGridColumnType>(t), order);
            std::vector<THostInfoStatView *> views;
            for (qint32 i = 0; i < list.Count(); ++i)
                views.push_back(list.Get(i));
            auto sortedViews = views;
            auto beforeSorted = before;
            // Sorting both pointer lists by address turns them into comparable multisets, so a
            // lost or repeated view shows up as a mismatch.
            std::sort(sortedViews.begin(), sortedViews.end());
            std::sort(beforeSorted.begin(), beforeSorted.end());
            ASSERT_EQ(sortedViews, beforeSorted) << "a view was lost or duplicated";
            const size_t n = views.size();
            // All pairwise results are computed once, so the triple loop below reads from the
            // table.
            std::vector<std::vector<int>> cmp(n, std::vector<int>(n));
            for (size_t a = 0; a < n; ++a)
                for (size_t b = 0; b < n; ++b)
                    cmp[a][b] = list.CompareStatViews(views[a], views[b]);
            for (size_t a = 0; a < n; ++a) {
                for (size_t b = 0; b < n; ++b) {
                    // Antisymmetry: swapping the two views must negate the result.
                    ASSERT_EQ(cmp[a][b], -cmp[b][a]) << "type " << t;
                    for (size_t c = 0; c < n; ++c) {
                        // Transitivity of "less", and below it of "equal", are the other
                        // conditions std::sort needs to stay well defined.
                        if (cmp[a][b] < 0 && cmp[b][c] < 0) {
                            ASSERT_LT(cmp[a][c], 0) << "type " << t;
                        }
                        if (cmp[a][b] == 0 && cmp[b][c] == 0) {
                            ASSERT_EQ(cmp[a][c], 0) << "type " << t;
                        }
                    }
                }
            }
            // Adjacent views must never compare as greater, which confirms the list is ordered by
            // its own comparison.
            for (size_t i = 1; i < views.size(); ++i)
                ASSERT_LE(list.CompareStatViews(views[i - 1], views[i]), 0) << "type " << t;
        }
    }
}

} // namespace
