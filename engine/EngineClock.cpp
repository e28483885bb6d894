#include "EngineClock.h"

#include <algorithm>

std::shared_ptr<TEngineClock> TEngineClock::System()
{
    static const std::shared_ptr<TEngineClock> clock = std::make_shared<TSystemClock>();
    return clock;
}

qint64 TSystemClock::NowMs() const
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

std::chrono::milliseconds TSystemClock::WaitSlice(qint64 remainingMs) const
{
    return std::chrono::milliseconds(std::max<qint64>(remainingMs, 1));
}

qint64 TManualClock::NowMs() const
{
    std::lock_guard lock(FLock);
    return FNow;
}

std::chrono::milliseconds TManualClock::WaitSlice(qint64) const
{
    // Time moves only by Advance, which wakes the waiters; the slice is a
    // safety net, not a timer.
    return std::chrono::milliseconds(100);
}

void TManualClock::Attach(TEngineEvent *event)
{
    std::lock_guard lock(FLock);
    FWaiters.push_back(event);
}

void TManualClock::Detach(TEngineEvent *event)
{
    std::lock_guard lock(FLock);
    const auto it = std::find(FWaiters.begin(), FWaiters.end(), event);
    if (it != FWaiters.end())
        FWaiters.erase(it);
}

int TManualClock::WaiterCount() const
{
    std::lock_guard lock(FLock);
    return static_cast<int>(FWaiters.size());
}

void TManualClock::Advance(qint64 ms)
{
    std::lock_guard lock(FLock);
    FNow += ms;
    WakeWaiters();
}

void TManualClock::Set(qint64 nowMs)
{
    std::lock_guard lock(FLock);
    FNow = nowMs;
    WakeWaiters();
}

void TManualClock::WakeWaiters()
{
    // Under FLock: an event leaves the list (Detach) before it can go away.
    // Waiters never hold their own lock while reading this clock, so taking
    // theirs here cannot deadlock.
    for (TEngineEvent *event : FWaiters)
        event->Recheck();
}

TEngineEvent::TEngineEvent(std::shared_ptr<TEngineClock> clock)
    : FClock(clock ? std::move(clock) : TEngineClock::System())
{
}

TEngineEvent::~TEngineEvent() = default;

void TEngineEvent::Set()
{
    {
        std::lock_guard lock(FLock);
        FSignalled = true;
    }
    FCondition.notify_all();
}

void TEngineEvent::Reset()
{
    std::lock_guard lock(FLock);
    FSignalled = false;
}

bool TEngineEvent::IsSet() const
{
    std::lock_guard lock(FLock);
    return FSignalled;
}

void TEngineEvent::Recheck()
{
    {
        std::lock_guard lock(FLock);
        ++FGeneration;
    }
    FCondition.notify_all();
}

bool TEngineEvent::Wait(qint64 ms)
{
    const qint64 start = FClock->NowMs();
    FClock->Attach(this); // after reading the start: a move from now on wakes this wait
    bool result = false;
    std::unique_lock lock(FLock);
    for (;;) {
        if (FSignalled) {
            FSignalled = false;
            result = true;
            break;
        }
        if (ms == 0)
            break;
        const quint64 generation = FGeneration;
        // The clock is read without this lock (a manual clock takes this
        // lock while holding its own); a move in between changes the
        // generation and the loop looks again.
        lock.unlock();
        const qint64 now = FClock->NowMs();
        lock.lock();
        if (FSignalled || generation != FGeneration)
            continue;
        const auto woken = [&] { return FSignalled || generation != FGeneration; };
        if (ms < 0) {
            FCondition.wait(lock, woken);
            continue;
        }
        const qint64 remaining = start + ms - now;
        if (remaining <= 0)
            break;
        FCondition.wait_for(lock, FClock->WaitSlice(remaining), woken);
    }
    lock.unlock();
    FClock->Detach(this);
    return result;
}
