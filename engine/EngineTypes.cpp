/*
 * Implements the request pacing rule, the queue placement rule and the copy of a requester's
 * settings into a queued request.
 */
#include "EngineTypes.h"

#include <algorithm>
#include <cstdlib>

qint64 PacingAfterRequest(qint32 startDelay)
{
    // The delay is widened to long long before llabs, so even the most negative qint32 has a
    // positive absolute value; a delay of -50 paces 50 ms unless the cap is smaller.
    return std::min<qint64>(std::llabs(static_cast<long long>(startDelay)), TEngineLimits::MaxThreadHitDelay);
}

bool QueuesAhead(qint32 delay, qint32 waitingDelay)
{
    // A new -5 goes ahead of a waiting 0, a new 0 stays behind a waiting 0, and a positive delay
    // never goes ahead.
    return delay <= 0 && waitingDelay > delay;
}

void TNewTrace::TakeSettings(const TEngineSettings *settings)
{
    // Without settings only these three fields are reset; the other fields keep their current
    // values.
    if (!settings) {
        FTimeoutTime = 0;
        FPacketType = ptDefault;
        FSetDontFragmentFlag = false;
        return;
    }
    // Settings values are kept within their documented bounds here, so that
    // no file can size a wait without limit.
    FTimeoutTime = settings->EffectiveTimeoutTime();
    FPacketType = settings->PacketType();
    FSetDontFragmentFlag = settings->SetDontFragmentFlag();
    FToSByte = settings->ToSByte();
    FUDPPacketStyle = settings->UDPPacketStyle();
    FSourceAdapterAddress = settings->SourceAdapterAddress();
    FPacketSizeIPv4 = settings->EffectivePacketSizeIPv4();
    FPacketSizeIPv6 = settings->EffectivePacketSizeIPv6();
    // The port is written only for TCP; other packet types leave FTargetPort unchanged.
    if (FPacketType == ptTCP)
        FTargetPort = static_cast<quint32>(settings->EffectiveTCPPort());
}
