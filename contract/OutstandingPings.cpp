/*
 * Keeps the per-(handle, sample) counter slots in a vector guarded by one recursive mutex. A slot
 * whose NotifyHandle is 0 is free. Element reuses the first free slot before appending, and
 * retiring resets a slot instead of erasing it, so Capacity only grows.
 */
#include "OutstandingPings.h"

#include <algorithm>

TOutstandingPingData *TOutstandingPingControl::Element(THandle handle, qint32 sample, bool create)
{
    std::lock_guard lock(FMonitor);
    // Handle 0 marks free slots, so it can never name an element.
    if (handle == 0)
        return nullptr;
    TOutstandingPingData *firstFree = nullptr;
    // One pass both finds a match and remembers the first free slot.
    for (TOutstandingPingData &data : OutstandingPings) {
        if (data.NotifyHandle == 0) {
            if (!firstFree)
                firstFree = &data;
        } else if (data.NotifyHandle == handle && data.SampleNum == sample) {
            return &data;
        }
    }
    if (!create)
        return nullptr;
    if (!firstFree)
        firstFree = &OutstandingPings.emplace_back();
    *firstFree = TOutstandingPingData{};
    firstFree->NotifyHandle = handle;
    firstFree->SampleNum = sample;
    return firstFree;
}

void TOutstandingPingControl::Retire(TOutstandingPingData *data)
{
    std::lock_guard lock(FMonitor);
    if (data)
        *data = TOutstandingPingData{};
}

void TOutstandingPingControl::RetireAll(THandle handle)
{
    std::lock_guard lock(FMonitor);
    for (TOutstandingPingData &data : OutstandingPings) {
        if (data.NotifyHandle == handle)
            data = TOutstandingPingData{};
    }
}

int TOutstandingPingControl::ActiveCount()
{
    std::lock_guard lock(FMonitor);
    return static_cast<int>(std::count_if(OutstandingPings.begin(), OutstandingPings.end(),
                                          [](const TOutstandingPingData &d) { return d.NotifyHandle != 0; }));
}

int TOutstandingPingControl::Capacity()
{
    std::lock_guard lock(FMonitor);
    return static_cast<int>(OutstandingPings.size());
}
