#include "PeriodBoundary.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

[[noreturn]] void RaiseTooShort(double length)
{
    throw EPeriodTooShort(QStringLiteral("A period of %1 ms is too short for the time values of this data.")
                              .arg(length * 86400000.0, 0, 'g', 6));
}

// The normalised boundary for period number k.
double Multiple(long double k, double length)
{
    return static_cast<double>(k * static_cast<long double>(length));
}

// The normalising step, also giving the period number it landed on.
double NormalizedStep(double boundary, double length, long double *k)
{
    const double raw = boundary + length;
    const long double n = std::trunc((0.01L * length + static_cast<long double>(raw)) / length);
    if (k)
        *k = n;
    return Multiple(n, length);
}

double Ulp(double x)
{
    x = std::fabs(x);
    return std::nextafter(x, std::numeric_limits<double>::infinity()) - x;
}

} // namespace

double NextBoundary(double Boundary, double Length, bool Normalize)
{
    const double next = Normalize ? NormalizedStep(Boundary, Length, nullptr) : Boundary + Length;
    if (!(next > Boundary))
        RaiseTooShort(Length);
    return next;
}

TBoundarySkip SkipBoundaries(double Boundary, double Length, bool Normalize, double Time)
{
    if (!std::isfinite(Time) || !std::isfinite(Boundary))
        throw Exception(QStringLiteral("Time value is not a number"));

    TBoundarySkip s;
    s.PeriodStart = Boundary;
    s.Boundary = NextBoundary(Boundary, Length, Normalize);
    s.Steps = 1;
    if (Time <= s.Boundary)
        return s;

    if (Normalize) {
        // While a hundredth of a period is well above the rounding of the
        // times, the step from multiple k lands on multiple k + 1 for k >= 0,
        // on 0 from -1 and on k + 2 from k <= -2 (the truncation goes toward
        // zero). The multiple after i more steps is then known in closed
        // form, and the first one at or after Time is found by bisection.
        if (!(Length > 128 * Ulp(std::max(std::fabs(Time), std::fabs(s.Boundary)) + Length)))
            RaiseTooShort(Length);
        long double k0;
        NormalizedStep(s.PeriodStart, Length, &k0);
        // Steps from k0 until multiple 0 is reached (0 when k0 >= 0).
        long double toZero = 0;
        if (k0 == -1)
            toZero = 1;
        else if (k0 <= -2)
            toZero = std::floor(-k0 / 2) + (std::fmod(-k0, 2.0L) == 0 ? 0 : 1);
        const auto after = [&](long double i) {
            if (i >= toZero)
                return k0 >= 0 ? k0 + i : i - toZero;
            return k0 + 2 * i; // only while below -1
        };
        const auto reached = [&](long double i) { return Multiple(after(i), Length) >= Time; };
        long double lo = 0; // not reached (the boundary after the first step)
        long double hi = 1;
        while (!reached(hi)) {
            lo = hi;
            hi *= 2;
        }
        while (hi - lo > 1) {
            const long double mid = std::floor((lo + hi) / 2);
            (reached(mid) ? hi : lo) = mid;
        }
        s.PeriodStart = Multiple(after(hi - 1), Length);
        s.Boundary = Multiple(after(hi), Length);
        s.Steps += static_cast<qint64>(hi);
        return s;
    }

    // Plain addition: while the boundary and the sums stay within one binade
    // (one spacing of doubles) every addition adds the same rounded step, so
    // many steps are one multiplication; near a binade edge single steps.
    while (Time > s.Boundary) {
        const double b = s.Boundary;
        const double d = (b + Length) - b;
        const double d2 = ((b + d) + Length) - (b + d);
        long double jump = 0;
        if (b != 0 && d == d2 && d > 0) {
            const int e = std::ilogb(b);
            const double upper = b > 0 ? std::ldexp(1.0, e + 1) : -std::ldexp(1.0, e);
            // Steps 0..jump-1 start below upper - 2 * Length.
            const long double room = std::floor((static_cast<long double>(upper) - 2.0L * Length - b) / d);
            const long double need = std::ceil((static_cast<long double>(Time) - b) / d) - 2;
            jump = std::min(room, need);
        }
        if (jump >= 2) {
            s.PeriodStart = b + static_cast<double>(jump - 1) * d;
            s.Boundary = b + static_cast<double>(jump) * d;
            s.Steps += static_cast<qint64>(jump);
        } else {
            s.PeriodStart = b;
            s.Boundary = NextBoundary(b, Length, false);
            ++s.Steps;
        }
    }
    return s;
}
