#pragma once

#include <QDateTime>

#include <algorithm>
#include <cmath>

// Time values are day counts: days since 1899-12-30 00:00 as a double, the
// fraction being the time of day, in local time. Negative values keep the
// time of day positive (-1.25 is 1899-12-29 06:00). Every conversion between
// day counts and QDateTime goes through these functions.
namespace DayCount {

inline constexpr double MsPerDay = 86400000.0;
inline constexpr double SecondsPerDay = 86400.0;

// Local date-time of a day count, rounded to the whole millisecond. Values
// that are not finite or lie outside years 1..9999 give an invalid QDateTime.
QDateTime ToDateTime(double days);

// The same, with the milliseconds dropped after rounding: a value stored a
// hair below 11:00:00 shows as 11:00:00. Use this for display.
QDateTime ToDisplayDateTime(double days);

// Day count of a date-time taken in its own local time; 0 for an invalid one.
double FromDateTime(const QDateTime &dateTime);

// Day count of a calendar date and time of day.
double Encode(int year, int month, int day, int hour = 0, int minute = 0, int second = 0, int msec = 0);

// The current local time as a day count.
double Now();

// The one rule for when two day counts are the same time: when they lie
// within max(min(|a|, |b|) * 1e-12, 1e-12) days of each other, a relative
// tolerance for the rounding of stored and computed times (some 4 ms for
// times of this century), never below 1e-12 days near day 0.
// Returns -1, 0 or 1 as a is earlier than, the same as, or later than b.
inline int Compare(double a, double b)
{
    const double resolution = std::max(std::min(std::fabs(a), std::fabs(b)) * 1e-12, 1e-12);
    if (std::fabs(a - b) <= resolution)
        return 0;
    return a < b ? -1 : 1;
}

} // namespace DayCount
