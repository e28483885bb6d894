#include "DataTypes.h"

#include "DayCount.h"

#include <chrono>
#include <cmath>
#include <cstring>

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

quint32 TimeStampedIDStamp()
{
    const double now = NowForIDs();
    const double fraction = now - std::floor(now);
    return static_cast<quint32>(fraction * 2147483647.0);
}

QString TimeStampedID(const char *prefix, quint32 identity, quint32 stamp)
{
    // Written digit by digit: hosts are made by the million in a load.
    static constexpr char Digits[] = "0123456789ABCDEF";
    const qsizetype prefixLength = static_cast<qsizetype>(std::strlen(prefix));
    QString result(prefixLength + 18, Qt::Uninitialized);
    QChar *out = result.data();
    for (qsizetype i = 0; i < prefixLength; ++i)
        *out++ = QChar(QLatin1Char(prefix[i])).toUpper();
    for (const quint32 group : {identity, stamp}) {
        *out++ = QLatin1Char('-');
        for (int shift = 28; shift >= 0; shift -= 4)
            *out++ = QLatin1Char(Digits[(group >> shift) & 0xF]);
    }
    return result;
}

QString TimeStampedID(const char *prefix, quint32 identity)
{
    return TimeStampedID(prefix, identity, TimeStampedIDStamp());
}
