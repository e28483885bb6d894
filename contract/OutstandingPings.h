#pragma once

// The per-sample request counters the ping controller keeps for each
// requester, which the requester reads to learn when a sample is complete.

#include "MessageEndpoints.h"

#include <QtGlobal>

#include <mutex>
#include <vector>

// Counters of one (requester, sample).
struct TOutstandingPingData
{
    THandle NotifyHandle = 0; // 0: the element is free
    qint32 SampleNum = 0;
    qint32 HighestHop = -1; // -1 when none
    qint32 Count = 0;       // requests queued
    qint32 Received = 0;    // replies acknowledged
    qint32 Sent = 0;        // requests started
    qint32 AdditionalSamplesSentToHop = 0;
    bool FinalReplyGuaranteed = false; // a hop-128 request was queued
};

// The per-sample counters, under one re-entrant monitor that requesters may
// hold across several calls (Monitor()).
class TOutstandingPingControl
{
public:
    std::recursive_mutex &Monitor() noexcept { return FMonitor; }

    // The element of (handle, sample); with `create`, a missing one is made
    // in the first free slot or appended. Null when missing and not created.
    // Hold Monitor() while using the pointer.
    TOutstandingPingData *Element(THandle handle, qint32 sample, bool create);
    // Frees the element (zeroes it).
    void Retire(TOutstandingPingData *data);
    // Frees every element of the handle.
    void RetireAll(THandle handle);
    // Elements in use (diagnostics and tests).
    int ActiveCount();
    int Capacity();

private:
    std::recursive_mutex FMonitor;
    std::vector<TOutstandingPingData> OutstandingPings;
};
