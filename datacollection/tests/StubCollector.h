#pragma once

// A collector as far as host lists and routes see one: a host factory that
// counts what it makes, and the routes, with no samples or descriptions.

#include "HostInfo.h"
#include "HostList.h"
#include "Routes.h"

#include <optional>

class TStubCollector : public HostCollectorLink
{
public:
    TCustomDataCollector *dataCollector() noexcept override { return nullptr; }
    TCustomHostInfo *createHostInfo() override
    {
        ++Created;
        return new TCustomHostInfo(this);
    }
    double timeOfSample(qint32) override { return 0; }
    TRoutes *hostRoutes() noexcept override { return &Routes; }
    std::optional<QString> descriptionSettingName() override { return std::nullopt; }
    void describeHost(TCustomHostInfo *, QString &) override {}

    // A host of this collector in AllHosts.
    TCustomHostInfo *NewHost(const QString &ip)
    {
        TCustomHostInfo *host = createHostInfo();
        host->SetIPAddress(ip);
        Routes.AllHosts()->Add(host);
        return host;
    }

    int Created = 0;
    TRoutes Routes{this};
};
