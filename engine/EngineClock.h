#pragma once

// The engine's sense of time and its waits.
//
// Every pacing decision, time-out and wait of the engine reads one monotonic
// millisecond clock. Production code uses the steady clock; tests inject a
// TManualClock and move time by hand, which wakes every wait that runs on it,
// so paced behaviour is tested without sleeping.

#include <QtGlobal>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

class TEngineEvent;

class TEngineClock
{
public:
    virtual ~TEngineClock() = default;

    // Milliseconds on a monotonic scale; only differences have a meaning.
    virtual qint64 NowMs() const = 0;

    // The real time to block before looking at NowMs() again when `remainingMs`
    // are left of a wait. A clock that does not follow real time returns a
    // long slice and wakes the waiters itself when it moves.
    virtual std::chrono::milliseconds WaitSlice(qint64 remainingMs) const = 0;

    // Events waiting on this clock register while they wait, so that a clock
    // moved by hand can wake them.
    virtual void Attach(TEngineEvent *event) { Q_UNUSED(event); }
    virtual void Detach(TEngineEvent *event) { Q_UNUSED(event); }

    // The process's steady clock (shared, never null).
    static std::shared_ptr<TEngineClock> System();
};

// The steady clock.
class TSystemClock : public TEngineClock
{
public:
    qint64 NowMs() const override;
    std::chrono::milliseconds WaitSlice(qint64 remainingMs) const override;
};

// A clock moved by hand (tests). Advance wakes every wait running on it.
class TManualClock : public TEngineClock
{
public:
    explicit TManualClock(qint64 startMs = 1000000) : FNow(startMs) {}

    qint64 NowMs() const override;
    std::chrono::milliseconds WaitSlice(qint64 remainingMs) const override;
    void Attach(TEngineEvent *event) override;
    void Detach(TEngineEvent *event) override;

    void Advance(qint64 ms);
    void Set(qint64 nowMs);
    // Waits running on this clock now (each has read its start time).
    int WaiterCount() const;

private:
    void WakeWaiters();

    mutable std::mutex FLock;
    qint64 FNow;
    std::vector<TEngineEvent *> FWaiters;
};

// An auto-reset event with timed waits on an engine clock: Set wakes one
// wait (or the next one to start), Wait returns whether the event was set.
// Set and Reset may be called from any thread.
class TEngineEvent
{
public:
    explicit TEngineEvent(std::shared_ptr<TEngineClock> clock = TEngineClock::System());
    ~TEngineEvent();
    TEngineEvent(const TEngineEvent &) = delete;
    TEngineEvent &operator=(const TEngineEvent &) = delete;

    void Set();
    void Reset();
    bool IsSet() const;

    // Waits until the event is set (true, and the event is reset) or `ms`
    // have passed on the clock (false). A negative `ms` waits without limit.
    bool Wait(qint64 ms);

    const std::shared_ptr<TEngineClock> &Clock() const noexcept { return FClock; }

private:
    friend class TManualClock;
    // Makes a running wait look at the clock again.
    void Recheck();

    std::shared_ptr<TEngineClock> FClock;
    mutable std::mutex FLock;
    std::condition_variable FCondition;
    bool FSignalled = false;
    quint64 FGeneration = 0;
};
