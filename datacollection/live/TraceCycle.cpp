/*
 * Holds the trace timer and the thread count: the interval is stored here and pushed to whatever
 * timer is set, and each count change is announced through the collector.
 */
#include "TraceCycle.h"

#include "DataCollector.h"

#include <algorithm>
#include <climits>

namespace {

int TimerInterval(quint32 ms)
{
    // Clamps because the timer takes an int: 4000000000 ms becomes 2147483647.
    return static_cast<int>(std::min<quint32>(ms, INT_MAX));
}

} // namespace

TTraceCycle::TTraceCycle(TCustomDataCollector &Collector) : FCollector(Collector)
{
    SetTimer(std::make_unique<TQtTraceTimer>());
}

TTraceCycle::~TTraceCycle() = default;

void TTraceCycle::SetTimer(std::unique_ptr<TTraceTimer> Value)
{
    if (!Value)
        throw Exception(QStringLiteral("A data collector needs a trace timer (program bug!)"));
    if (FTimer)
        FTimer->Stop();
    FTimer = std::move(Value);
    FTimer->Stop();
    FTimer->SetInterval(TimerInterval(FInterval));
}

void TTraceCycle::SetInterval(quint32 Value)
{
    FInterval = Value;
    FTimer->SetInterval(TimerInterval(Value));
}

void TTraceCycle::ChangeThreadCount(qint32 Delta)
{
    const qint32 old = FThreadCount;
    // Listeners run while the old count is still stored; it changes only after Notify returns.
    FCollector.OnThreadCountChanged()->Notify(&FCollector, old, old + Delta);
    FThreadCount = old + Delta;
}

void TTraceCycle::ClearThreadCount()
{
    while (FThreadCount > 0)
        ChangeThreadCount(-1);
}
