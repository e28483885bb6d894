#pragma once

// The live trace cycle of a collector: the timer that starts one cycle every
// trace interval, and the count of cycles and engine requests in progress.

#include "CollectorClock.h"

#include <QtGlobal>

#include <memory>

class TCustomDataCollector;

class TTraceCycle
{
public:
    explicit TTraceCycle(TCustomDataCollector &Collector);
    ~TTraceCycle();
    TTraceCycle(const TTraceCycle &) = delete;
    TTraceCycle &operator=(const TTraceCycle &) = delete;

    // The timer (a QTimer unless replaced; never null).
    TTraceTimer *Timer() const noexcept { return FTimer.get(); }
    // Replaces the timer; the new one is stopped and takes the interval.
    void SetTimer(std::unique_ptr<TTraceTimer> Value);
    quint32 Interval() const noexcept { return FInterval; }
    void SetInterval(quint32 Value);
    bool Active() const { return FTimer->IsActive(); }
    void StopTimer() { FTimer->Stop(); }

    // Cycles in progress plus requests the engine reports as started and not
    // yet done. Each change raises the collector's OnThreadCountChanged with
    // the old and the new count.
    qint32 ThreadCount() const noexcept { return FThreadCount; }
    void ChangeThreadCount(qint32 Delta);
    // Counts down to 0, one change at a time.
    void ClearThreadCount();

private:
    TCustomDataCollector &FCollector;
    std::unique_ptr<TTraceTimer> FTimer;
    quint32 FInterval = 10000;
    qint32 FThreadCount = 0;
};
