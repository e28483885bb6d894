#pragma once

#include "HostInfo.h"
#include "HostList.h"

#include <QString>
#include <QtGlobal>

#include <memory>
#include <vector>

// The routes of a data collector, oldest first, and its host set AllHosts,
// in which every host of the collector appears once. Routes refer to hosts;
// AllHosts stands for their lifetime: hosts still in it are freed by Clear
// and by the destructor. There is always at least one route.
class TRoutes : public TObject
{
public:
    explicit TRoutes(HostCollectorLink *ADataCollector);
    ~TRoutes() override;
    TRoutes(const TRoutes &) = delete;
    TRoutes &operator=(const TRoutes &) = delete;

    qint32 Count() const noexcept { return static_cast<qint32>(FItems.size()); }
    // Route at Index; EListError outside 0..Count-1.
    THostList *Get(qint32 Index) const;
    THostList *Items(qint32 Index) const { return Get(Index); }
    THostList *First() const noexcept { return FItems.front().get(); }
    THostList *Last() const noexcept { return FItems.back().get(); }
    qint32 IndexOf(const THostList *Route) const noexcept;

    // Replaces the route at Index with Value (taken over; must not be null)
    // and frees the old one.
    void Put(qint32 Index, std::unique_ptr<THostList> Value);
    // Appends a route (taken over; must not be null) and returns it.
    THostList *Add(std::unique_ptr<THostList> Route);
    // Appends a new empty route of this collector leading to Destination.
    // Routes after the first do not watch their hosts by default.
    THostList *AddRoute(const QString &Destination, bool NotifyOnHostFree = false);
    // Removes the route at Index and frees it; the only route cannot go.
    void Delete(qint32 Index);
    // Removes the route at Index and hands it over; the only route cannot go.
    std::unique_ptr<THostList> Extract(qint32 Index);

    THostList *AllHosts() const noexcept { return FAllHosts.get(); }
    TCustomDataCollector *DataCollector() const noexcept;
    HostCollectorLink *CollectorLink() const noexcept { return FDataCollector; }

    // Frees every route but the first, empties the first, then removes and
    // frees every host of AllHosts from the last (errors are swallowed).
    void Clear();

    // The route collecting SampleNum: the last one starting at or before it;
    // the last route when none does.
    THostList *CollectingHostList(qint32 SampleNum) const;
    // The route a stored sample belongs to: the first one that starts at or
    // before Sample and is open or ends at or after it; else
    // CollectingHostList(Sample).
    THostList *RouteOfSample(qint32 Sample) const;

private:
    void CheckIndex(qint32 Index) const;
    void FreeAllHosts() noexcept;

    std::vector<std::unique_ptr<THostList>> FItems;
    std::unique_ptr<THostList> FAllHosts;
    HostCollectorLink *FDataCollector = nullptr;
};
