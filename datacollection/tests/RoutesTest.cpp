/*
 * Checks TRoutes, the route list a collector owns, through a TStubCollector whose Routes member
 * each test uses directly, so routes and hosts live and die with that collector. The tests cover
 * the starting state of one empty route, how a sample number selects the collecting route and the
 * owning route, and that Clear and destruction free every host even when change handlers throw.
 * They also check that a copied route keeps usable entries after its source is deleted, and that
 * the last remaining route cannot be removed. A THostList built outside the collector serves as a
 * watcher: its count dropping to zero shows its hosts were freed.
 */
#include "HostInfo.h"
#include "HostList.h"
#include "Routes.h"
#include "StubCollector.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// Handler whose Fail throws Exception on every call; it is hooked to change notifications to check
// that a failing handler cannot stop Clear.
class Thrower : public TComponent
{
public:
    void Fail(TObject *) { throw Exception(QStringLiteral("handler failed")); }
};

TEST(RoutesTest, StartsWithOneEmptyRouteAndNoHosts)
{
    TStubCollector collector;
    TRoutes &routes = collector.Routes;
    // A fresh stub collector already holds one route, empty, and an empty host set.
    EXPECT_EQ(routes.Count(), 1);
    EXPECT_EQ(routes.First()->Count(), 0);
    EXPECT_EQ(routes.AllHosts()->Count(), 0);
    // The starting route and the host set notify when a host is freed; a route appended by
    // AddRoute does not, and it becomes Last with the destination it was given.
    EXPECT_TRUE(routes.First()->NotifyOnHostFree());
    EXPECT_TRUE(routes.AllHosts()->NotifyOnHostFree());
    // The starting route links back to the collector that owns the route list.
    EXPECT_EQ(routes.First()->CollectorLink(), &collector);
    EXPECT_FALSE(routes.AddRoute(QStringLiteral("10.0.0.9"))->NotifyOnHostFree());
    EXPECT_EQ(routes.Last()->DestinationAddress(), QStringLiteral("10.0.0.9"));
}

TEST(RoutesTest, RouteForASampleNumber)
{
    TStubCollector collector;
    TRoutes &routes = collector.Routes;
    THostList *r0 = routes.First();
    THostList *r1 = routes.AddRoute(QString());
    THostList *r2 = routes.AddRoute(QString());
    // r0 ends at 100, r1 runs from 100 to 249, and r2 starts at 250 with no end set.
    r0->SetEndingSample(100);
    r1->SetStartingSample(100);
    r1->SetEndingSample(249);
    r2->SetStartingSample(250);

    // CollectingHostList answers with the newest route already started: sample 100 collects into
    // r1 although r0 ends there, and -1 or a very large number goes to the last route, r2.
    const std::pair<qint32, THostList *> collecting[] = {{0, r0},   {50, r0},  {99, r0},     {100, r1},
                                                         {249, r1}, {250, r2}, {100000, r2}, {-1, r2}};
    for (const auto &[sample, route] : collecting)
        EXPECT_EQ(routes.CollectingHostList(sample), route) << sample;

    // The boundary sample 100 is the older route's last one.
    const std::pair<qint32, THostList *> owning[] = {{50, r0},  {100, r0}, {101, r1},  {120, r1},
                                                     {249, r1}, {250, r2}, {5000, r2}, {-1, r2}};
    // RouteOfSample gives r1 the samples 101 to 249; anything from 250 on, or -1, belongs to r2.
    for (const auto &[sample, route] : owning)
        EXPECT_EQ(routes.RouteOfSample(sample), route) << sample;
}

TEST(RoutesTest, ClearFreesRoutesAndHostsAndSurvivesFailingHandlers)
{
    TStubCollector collector;
    TRoutes &routes = collector.Routes;
    TCustomHostInfo *a = collector.NewHost(QStringLiteral("10.0.0.1"));
    TCustomHostInfo *b = collector.NewHost(QStringLiteral("10.0.0.2"));
    // The third host is created but placed on no route; the empty host set after Clear shows it is
    // freed as well.
    collector.NewHost(QStringLiteral("10.0.0.3"));
    routes.First()->Add(a);
    routes.First()->SetDestinationAddress(QString());
    routes.AddRoute(QString())->Add(b);
    // Watcher list outside the routes; it must be empty once a and b are freed.
    THostList watcher(&collector, QString());
    watcher.Add(a);
    watcher.Add(b);

    Thrower thrower;
    // Both a per-host notifier and the host set's OnChange throw while Clear runs; EXPECT_NO_THROW
    // requires Clear to contain both and still finish.
    b->OnChangeNotifier()->Add(&thrower, &Thrower::Fail);
    routes.AllHosts()->SetOnChange(TNotifyEvent(&thrower, &Thrower::Fail));

    EXPECT_NO_THROW(routes.Clear());
    // After Clear the routes look as they did at the start: one empty route.
    EXPECT_EQ(routes.Count(), 1);
    EXPECT_EQ(routes.First()->Count(), 0);
    EXPECT_EQ(routes.AllHosts()->Count(), 0);
    EXPECT_EQ(watcher.Count(), 0);
}

TEST(RoutesTest, DestructionFreesTheHosts)
{
    // The watcher has no collector link and outlives the collector; its count falling to zero
    // shows that destroying the collector freed both hosts, including the one also placed on an
    // added route.
    THostList watcher(nullptr, QString());
    {
        TStubCollector collector;
        watcher.Add(collector.NewHost(QStringLiteral("10.0.0.1")));
        watcher.Add(collector.NewHost(QStringLiteral("10.0.0.2")));
        collector.Routes.AddRoute(QString())->Add(watcher.Entry(0));
    }
    EXPECT_EQ(watcher.Count(), 0);
}

TEST(RoutesTest, RouteCopyOutlivesTheRouteItWasCopiedFrom)
{
    // A route change copies the collecting route; the older route may later
    // be dropped while the copy is in use.
    TStubCollector collector;
    TRoutes &routes = collector.Routes;
    TCustomHostInfo *a = collector.NewHost(QStringLiteral("10.0.0.1"));
    TCustomHostInfo *c = collector.NewHost(QStringLiteral("10.0.0.3"));
    THostList *older = routes.AddRoute(QStringLiteral("10.0.0.3"));
    older->Add(a);
    // A null entry is stored as a placeholder host, as the assertion checks.
    older->Add(nullptr);
    older->Add(c);
    ASSERT_TRUE(older->Get(1)->IsPlaceholder());

    THostList *newer = routes.AddRoute(QStringLiteral("10.0.0.3"));
    // Assign copies the entries of older, placeholder included; after older is deleted the copy's
    // placeholder must still answer with an empty address.
    newer->Assign(*older);
    routes.Delete(routes.IndexOf(older));

    TCustomHostInfo *empty = newer->Get(1);
    EXPECT_TRUE(empty->IsPlaceholder());
    EXPECT_EQ(empty->IPAddress(), QString());
    EXPECT_EQ(newer->Get(0), a);
    EXPECT_EQ(newer->Get(2), c);
    EXPECT_TRUE(newer->ReachedDestination());
}

TEST(RoutesTest, TheOnlyRouteStays)
{
    TStubCollector collector;
    TRoutes &routes = collector.Routes;
    // With one route left, Delete and Extract throw Exception, Get past the end throws EListError,
    // and adding a null route is refused; the count stays at one.
    EXPECT_THROW(routes.Delete(0), Exception);
    EXPECT_THROW(routes.Extract(0), Exception);
    EXPECT_THROW(routes.Get(1), EListError);
    EXPECT_THROW(routes.Add(nullptr), Exception);
    EXPECT_EQ(routes.Count(), 1);

    THostList *second = routes.AddRoute(QString());
    // With two routes, Extract hands out the first and leaves second at index 0; Put at index 0
    // then replaces second with the taken route, so the count is one again and First is no longer
    // second.
    std::unique_ptr<THostList> taken = routes.Extract(0);
    EXPECT_EQ(routes.First(), second);
    routes.Put(0, std::move(taken));
    EXPECT_EQ(routes.Count(), 1);
    EXPECT_NE(routes.First(), second);
}

} // namespace
