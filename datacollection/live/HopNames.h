#pragma once

// Names of a collector's target and hops: the addresses already asked for,
// so that no address is looked up twice, and the asynchronous lookups still
// pending.

#include "HostList.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <functional>
#include <memory>
#include <vector>

// A pending asynchronous reverse lookup of a hop address. Cancel, set by
// whoever started the lookup, returns 0 or the platform's socket error
// number.
struct THostLookup
{
    QString IPAddress;
    QString DNSName;
    qint16 Hop = 0;
    quint64 LookupID = 0;
    QByteArray Data;
    std::function<int()> Cancel;
};

class THopNames
{
public:
    THopNames() = default;
    THopNames(const THopNames &) = delete;
    THopNames &operator=(const THopNames &) = delete;

    // Addresses asked for, in the order asked.
    TDNSLookupList *LookedUpIPs() noexcept { return &FLookedUpIPs; }
    std::vector<std::unique_ptr<THostLookup>> &PendingLookups() noexcept { return FPendingLookups; }

    // Cancels and drops the pending lookups, oldest first. A cancel that
    // fails raises "WSA Error <n>"; that lookup and the younger ones stay.
    void CancelLookups();

private:
    TDNSLookupList FLookedUpIPs;
    std::vector<std::unique_ptr<THostLookup>> FPendingLookups;
};
