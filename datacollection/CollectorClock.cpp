/*
 * The system clock is one shared instance that reads DayCount::Now. The manual clock advances by
 * milliseconds converted to days. TQtTraceTimer forwards every call to an owned QTimer whose
 * timeout runs Fire.
 */
#include "CollectorClock.h"

#include "DayCount.h"

#include <QTimer>

namespace {

class TSystemWallClock : public TWallClock
{
public:
    double Now() const override { return DayCount::Now(); }
};

} // namespace

std::shared_ptr<TWallClock> TWallClock::System()
{
    // A function-local static is built once on first call and then shared.
    static const std::shared_ptr<TWallClock> clock = std::make_shared<TSystemWallClock>();
    return clock;
}

void TManualWallClock::AdvanceMs(qint64 ms)
{
    // Dividing by DayCount::MsPerDay converts milliseconds into the fraction of a day.
    FNow += static_cast<double>(ms) / DayCount::MsPerDay;
}

TQtTraceTimer::TQtTraceTimer() : FTimer(std::make_unique<QTimer>())
{
    // The QTimer is destroyed with this object, which also ends the connection that captures this.
    QObject::connect(FTimer.get(), &QTimer::timeout, [this] { Fire(); });
}

TQtTraceTimer::~TQtTraceTimer() = default;

void TQtTraceTimer::SetInterval(int ms)
{
    FTimer->setInterval(ms);
}

int TQtTraceTimer::Interval() const
{
    return FTimer->interval();
}

void TQtTraceTimer::Start()
{
    FTimer->start();
}

void TQtTraceTimer::Stop()
{
    FTimer->stop();
}

bool TQtTraceTimer::IsActive() const
{
    return FTimer->isActive();
}
