#pragma once

// Taking probe replies into a collector's routes: which host a hop address
// stands for. Merging data sets places hops with the same rules, so that a
// host found live and a host found in a merge are the same host.

#include <QString>
#include <QtGlobal>

class TCustomDataCollector;
class TCustomHostInfo;

class TReplyIntake
{
public:
    explicit TReplyIntake(TCustomDataCollector &Collector) : FCollector(Collector) {}
    TReplyIntake(const TReplyIntake &) = delete;
    TReplyIntake &operator=(const TReplyIntake &) = delete;

    // Whether two hop addresses stand for the same host: equal texts, "-"
    // and the empty text, or texts of the same IP address; with route-change
    // exclusions, two addresses in one excluded subnet (but never the target
    // and another address).
    bool SameHostAddress(const QString &A, const QString &B) const;

    // The host of AllHosts to use for a hop address at SampleNum, created
    // (into AllHosts only) when none fits. A host already in the route
    // collecting SampleNum serves no second entry, except the one "-" host
    // of unknown hops. A real host found again after a gap gets
    // SAMPLE_ABSENT up to the sample before.
    TCustomHostInfo *FindOrCreateHost(const QString &Address, qint32 SampleNum, bool UseAddressMatching);

private:
    TCustomDataCollector &FCollector;
};
