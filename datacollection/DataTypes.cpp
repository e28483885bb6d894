#include "DataTypes.h"

#include "DayCount.h"

#include <chrono>
#include <cmath>

const QString ProductName = QStringLiteral("Trevalon");

namespace {

// The local time as a day count for IDs. Asking for the local time looks the
// time zone up each time (a file system call); the many hosts of one load
// take the time of the first and the steady clock's advance since, for up
// to a second.
double NowForIDs()
{
    using Clock = std::chrono::steady_clock;
    thread_local double base = 0;
    thread_local Clock::time_point at;
    thread_local bool known = false;
    const Clock::time_point now = Clock::now();
    if (!known || now - at > std::chrono::seconds(1)) {
        base = DayCount::Now();
        at = now;
        known = true;
        return base;
    }
    return base + std::chrono::duration<double>(now - at).count() / 86400.0;
}

} // namespace

QString TimeStampedID(const char *prefix, quint32 identity)
{
    const double now = NowForIDs();
    const double fraction = now - std::floor(now);
    const auto second = static_cast<quint32>(fraction * 2147483647.0);
    return QStringLiteral("%1-%2-%3")
        .arg(QLatin1String(prefix))
        .arg(identity, 8, 16, QLatin1Char('0'))
        .arg(second, 8, 16, QLatin1Char('0'))
        .toUpper();
}
