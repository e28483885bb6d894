/*
 * Maps hop addresses to hosts of the collector's AllHosts list. SameHostAddress decides when two
 * address texts stand for one host. FindOrCreateHost uses it, or plain text equality, to reuse a
 * host or make one, padding samples with SAMPLE_ABSENT so the host lines up with SampleNum.
 */
#include "ReplyIntake.h"

#include "DataCollector.h"
#include "HostInfo.h"
#include "HostList.h"
#include "Routes.h"
#include "WinsockUtils.h"

namespace {

bool IsDash(const QString &address)
{
    return address == QLatin1String("-");
}

} // namespace

bool TReplyIntake::SameHostAddress(const QString &a, const QString &b) const
{
    // Texts that are not both valid IP addresses match only here, by equal text or the "-"/empty
    // pair.
    if (a == b || (IsDash(a) && b.isEmpty()) || (a.isEmpty() && IsDash(b)))
        return true;
    TIPAddress first;
    TIPAddress second;
    const bool firstParsed = first.TrySetValue(a);
    const bool secondParsed = second.TrySetValue(b);
    if (!firstParsed || !secondParsed)
        return false;
    if (first.Equals(second))
        return true;
    TIPAddress target;
    // The target never joins another address through an exclusion subnet, even when both lie in
    // it.
    if (target.TrySetValue(FCollector.TargetIPAddress()) && (target.Equals(first) || target.Equals(second)))
        return false;
    for (const TSubnet &subnet : FCollector.RouteChangeExclusions()) {
        if (subnet.FIPPart.AddressType() == first.AddressType() && subnet.InSubnet(first) && subnet.InSubnet(second))
            return true;
    }
    return false;
}

TCustomHostInfo *TReplyIntake::FindOrCreateHost(const QString &Address, qint32 SampleNum, bool UseAddressMatching)
{
    QString address = Address.trimmed();
    if (address.isEmpty())
        address = QStringLiteral("-");
    // Texts sorting after "-" count as real addresses; "-" itself does not.
    const bool real = address > QLatin1String("-");
    THostList *collecting = FCollector.CollectingHostList(SampleNum);
    THostList *allHosts = FCollector.Routes()->AllHosts();

    for (qint32 i = 0; i < allHosts->Count(); ++i) {
        TCustomHostInfo *host = allHosts->Entry(i);
        if (!host)
            continue;
        const bool matches =
            UseAddressMatching ? SameHostAddress(host->IPAddress(), address) : host->IPAddress() == address;
        if (!matches)
            continue;
        // Unknown hops share one "-" host; any other host serves one entry.
        if (!IsDash(address) && collecting && collecting->IndexOf(host) >= 0)
            continue;
        if (real && host->SampleCount() < SampleNum - 1 && SampleNum >= 1)
            host->StoreSample(SampleNum - 1, SAMPLE_ABSENT, SAMPLE_ABSENT);
        return host;
    }

    std::unique_ptr<TCustomHostInfo> created = FCollector.CreateHostInfo();
    created->SetIPAddress(address);
    if (SampleNum >= 1 && collecting && collecting->HostByIPAddress(address) && created->SampleCount() < SampleNum)
        created->StoreSample(SampleNum - 1, SAMPLE_ABSENT, SAMPLE_ABSENT);
    allHosts->Add(created.get());
    return created.release();
}
