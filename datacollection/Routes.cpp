/*
 * Holds a collector's routes as owned host lists and a separate AllHosts list whose hosts it
 * deletes. The constructor creates one route with an empty destination. Extract, Delete and Clear
 * keep at least that one route, so First, Last and the sample lookups never meet an empty vector.
 * Index access goes through CheckIndex, and Put and Add refuse a null route. CollectingHostList
 * and RouteOfSample choose a route from each route's StartingSample and EndingSample.
 */
#include "Routes.h"

TRoutes::TRoutes(HostCollectorLink *ADataCollector)
    : FAllHosts(std::make_unique<THostList>(ADataCollector, QString())), FDataCollector(ADataCollector)
{
    // The first route exists from construction, so Count is at least 1 from the start.
    FItems.push_back(std::make_unique<THostList>(ADataCollector, QString()));
}

TRoutes::~TRoutes()
{
    // Routes only refer to hosts; AllHosts stands for their lifetime.
    FItems.clear();
    // This must run before FAllHosts.reset, because FreeAllHosts finds the hosts through the list.
    FreeAllHosts();
    FAllHosts.reset();
}

TCustomDataCollector *TRoutes::DataCollector() const noexcept
{
    // Without a link there is no collector, and null is returned.
    return FDataCollector ? FDataCollector->dataCollector() : nullptr;
}

void TRoutes::CheckIndex(qint32 Index) const
{
    if (Index < 0 || Index >= Count())
        ThrowListIndexError(Index);
}

THostList *TRoutes::Get(qint32 Index) const
{
    CheckIndex(Index);
    return FItems[static_cast<size_t>(Index)].get();
}

qint32 TRoutes::IndexOf(const THostList *Route) const noexcept
{
    for (size_t i = 0; i < FItems.size(); ++i) {
        if (FItems[i].get() == Route)
            return static_cast<qint32>(i);
    }
    return -1;
}

void TRoutes::Put(qint32 Index, std::unique_ptr<THostList> Value)
{
    CheckIndex(Index);
    if (!Value)
        throw Exception(QStringLiteral("A route can't be empty (program bug!)"));
    FItems[static_cast<size_t>(Index)] = std::move(Value);
}

THostList *TRoutes::Add(std::unique_ptr<THostList> Route)
{
    if (!Route)
        throw Exception(QStringLiteral("A route can't be empty (program bug!)"));
    FItems.push_back(std::move(Route));
    return FItems.back().get();
}

THostList *TRoutes::AddRoute(const QString &Destination, bool NotifyOnHostFree)
{
    auto route = std::make_unique<THostList>(FDataCollector, Destination);
    route->SetNotifyOnHostFree(NotifyOnHostFree);
    return Add(std::move(route));
}

std::unique_ptr<THostList> TRoutes::Extract(qint32 Index)
{
    CheckIndex(Index);
    if (Count() == 1)
        throw Exception(QStringLiteral("Can't remove the only route (program bug!)"));
    std::unique_ptr<THostList> route = std::move(FItems[static_cast<size_t>(Index)]);
    // The route is moved out of its slot before the erase, so the erase removes only an empty
    // pointer and the caller gets the route.
    FItems.erase(FItems.begin() + Index);
    return route;
}

void TRoutes::Delete(qint32 Index)
{
    Extract(Index).reset();
}

void TRoutes::FreeAllHosts() noexcept
{
    if (!FAllHosts)
        return;
    while (FAllHosts->Count() > 0) {
        const qint32 last = FAllHosts->Count() - 1;
        TCustomHostInfo *host = nullptr;
        try {
            // The entry is fetched before Delete, because afterwards the index no longer names it.
            host = FAllHosts->Entry(last);
            FAllHosts->Delete(last);
        } catch (...) {
            // An OnChange handler failed; the entry is gone all the same.
        }
        // Destruction never throws: a failing watcher cannot stop it.
        delete host;
    }
}

void TRoutes::Clear()
{
    // Erasing from the second element on keeps the first route, so the vector is never empty.
    FItems.erase(FItems.begin() + 1, FItems.end());
    FItems.front()->Clear();
    FreeAllHosts();
}

THostList *TRoutes::CollectingHostList(qint32 SampleNum) const
{
    // The search runs newest first. With starts 0, 100 and 250, sample 120 gives the second route.
    // With a single route starting at 5, sample 2 matches nothing and the last route is returned.
    for (auto it = FItems.rbegin(); it != FItems.rend(); ++it) {
        if ((*it)->StartingSample() <= SampleNum)
            return it->get();
    }
    return FItems.back().get();
}

THostList *TRoutes::RouteOfSample(qint32 Sample) const
{
    for (const auto &route : FItems) {
        // An EndingSample of 0 or less counts as open. With routes 0..99 and 100..open, sample 99
        // gives the first route and sample 150 gives the second.
        if (route->StartingSample() <= Sample && (route->EndingSample() <= 0 || route->EndingSample() >= Sample))
            return route.get();
    }
    return CollectingHostList(Sample);
}
