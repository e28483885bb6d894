/*
 * Converts between day counts and local QDateTime values. ToDateTime splits a count into whole
 * days from the epoch's Julian day plus a rounded millisecond fraction; ToDisplayDateTime, Encode
 * and Now build on it or on FromDateTime, which reverses the split.
 */
#include "DayCount.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace DayCount {
namespace {

const qint64 EpochJulianDay = QDate(1899, 12, 30).toJulianDay();
const qint64 MinJulianDay = QDate(1, 1, 1).toJulianDay();
const qint64 MaxJulianDay = QDate(9999, 12, 31).toJulianDay();

} // namespace

QDateTime ToDateTime(double days)
{
    if (!std::isfinite(days))
        return QDateTime();
    double whole = std::trunc(days);
    // The clamp keeps the cast and addition from overflowing; any clamped value lies far outside
    // years 1..9999 and is rejected next.
    const qint64 firstDay = EpochJulianDay + static_cast<qint64>(std::clamp(whole, -1.0e7, 1.0e7));
    if (firstDay < MinJulianDay - 1 || firstDay > MaxJulianDay)
        return QDateTime();
    // The fraction is taken as positive even for negative counts: -1.25 gives whole -1 and
    // 21600000 ms, so 1899-12-29 06:00.
    auto ms = static_cast<qint64>(std::llround(std::fabs(days - whole) * MsPerDay));
    qint64 julian = firstDay;
    // Rounding can reach a full day (0.999999999999 gives 86400000 ms), which carries to 00:00 of
    // the next day; hence the earlier check allowing one day below the minimum.
    if (ms >= static_cast<qint64>(MsPerDay)) {
        ms -= static_cast<qint64>(MsPerDay);
        julian += 1;
    }
    if (julian < MinJulianDay || julian > MaxJulianDay)
        return QDateTime();
    return QDateTime(QDate::fromJulianDay(julian), QTime::fromMSecsSinceStartOfDay(static_cast<int>(ms)),
                     Qt::LocalTime);
}

QDateTime ToDisplayDateTime(double days)
{
    QDateTime result = ToDateTime(days);
    if (result.isValid()) {
        QTime t = result.time();
        result.setTime(QTime(t.hour(), t.minute(), t.second()));
    }
    return result;
}

double FromDateTime(const QDateTime &dateTime)
{
    if (!dateTime.isValid())
        return 0.0;
    const double whole = static_cast<double>(dateTime.date().toJulianDay() - EpochJulianDay);
    const double fraction = dateTime.time().msecsSinceStartOfDay() / MsPerDay;
    // Mirrors ToDateTime: 1899-12-29 06:00 gives whole -1 and fraction 0.25, so -1.25.
    return whole >= 0 ? whole + fraction : whole - fraction;
}

double Encode(int year, int month, int day, int hour, int minute, int second, int msec)
{
    return FromDateTime(QDateTime(QDate(year, month, day), QTime(hour, minute, second, msec), Qt::LocalTime));
}

double Now()
{
    return FromDateTime(QDateTime::currentDateTime());
}

} // namespace DayCount
