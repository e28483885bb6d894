#pragma once

// The collector's sense of time: the wall clock that stamps samples and
// saves, and the timer that starts each trace cycle. Production uses the
// local clock and a QTimer; tests put a clock and a timer moved by hand in
// their place, so a live cycle runs without waiting.

#include <QtGlobal>

#include <functional>
#include <memory>

class QTimer;

// Day counts in local time (DayCount.h).
class TWallClock
{
public:
    virtual ~TWallClock() = default;
    virtual double Now() const = 0;
    // The local clock (shared, never null).
    static std::shared_ptr<TWallClock> System();
};

// A wall clock that stands still until moved (tests).
class TManualWallClock : public TWallClock
{
public:
    explicit TManualWallClock(double now) : FNow(now) {}
    double Now() const override { return FNow; }
    void Set(double now) { FNow = now; }
    void AdvanceMs(qint64 ms);

private:
    double FNow;
};

// A repeating timer on the collector's thread: while active, calls its
// handler once every Interval() milliseconds.
class TTraceTimer
{
public:
    virtual ~TTraceTimer() = default;
    virtual void SetInterval(int ms) = 0;
    virtual int Interval() const = 0;
    virtual void Start() = 0;
    virtual void Stop() = 0;
    virtual bool IsActive() const = 0;
    void SetOnTimeout(std::function<void()> handler) { FOnTimeout = std::move(handler); }

protected:
    void Fire() const
    {
        if (FOnTimeout)
            FOnTimeout();
    }

private:
    std::function<void()> FOnTimeout;
};

// The timer of the event loop.
class TQtTraceTimer : public TTraceTimer
{
public:
    TQtTraceTimer();
    ~TQtTraceTimer() override;
    void SetInterval(int ms) override;
    int Interval() const override;
    void Start() override;
    void Stop() override;
    bool IsActive() const override;

private:
    std::unique_ptr<QTimer> FTimer;
};

// A timer that fires only when told (tests).
class TManualTraceTimer : public TTraceTimer
{
public:
    void SetInterval(int ms) override { FInterval = ms; }
    int Interval() const override { return FInterval; }
    void Start() override { FActive = true; }
    void Stop() override { FActive = false; }
    bool IsActive() const override { return FActive; }
    // One tick: the handler runs when the timer is active. Returns whether
    // it ran.
    bool Tick()
    {
        if (!FActive)
            return false;
        Fire();
        return true;
    }

private:
    int FInterval = 0;
    bool FActive = false;
};
