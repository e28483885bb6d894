/*
 * Tests the period boundary arithmetic. It checks NextBoundary's single step with and without
 * normalising. It compares SkipBoundaries with a reference loop of single steps over random
 * starts, lengths and distances. It also checks that a huge gap is crossed at once, and that
 * lengths too short for the times, or times that are not finite, are refused.
 */
#include "PeriodBoundary.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace {

// The crossing as a loop of single steps: what SkipBoundaries must match.
TBoundarySkip Loop(double boundary, double length, bool normalize, double time)
{
    // The loop starts one step past the given boundary and steps while time is strictly after the
    // boundary. A time exactly on a boundary therefore stays in the period that ends there.
    TBoundarySkip s;
    s.PeriodStart = boundary;
    s.Boundary = NextBoundary(boundary, length, normalize);
    s.Steps = 1;
    while (time > s.Boundary) {
        s.PeriodStart = s.Boundary;
        s.Boundary = NextBoundary(s.Boundary, length, normalize);
        ++s.Steps;
    }
    return s;
}

// One millisecond as a day count.
constexpr double Ms = 1.0 / 86400000.0;

} // namespace

TEST(PeriodBoundaryTest, NormalisingMovesOntoTheMultipleJustPassed)
{
    const double hour = 1.0 / 24;
    const double b = 45000 + 10 * hour + 20.0 / 1440 - 0.0000001; // 10:19:59.991
    EXPECT_EQ(NextBoundary(b, hour, false), b + hour);
    // The normalised step adds the length, nudges it by a hundredth of a length in long double,
    // then truncates to a whole multiple. Here b + hour is 11:19:59.991, which truncates to 11:00.
    EXPECT_EQ(NextBoundary(b, hour, true), static_cast<double>(std::trunc((0.01L * hour + (b + hour)) / hour) * hour));
    EXPECT_NEAR(NextBoundary(b, hour, true), 45000 + 11 * hour, 1e-9);
}

TEST(PeriodBoundaryTest, SkippingGivesExactlyTheBoundariesOfTheLoop)
{
    // A fixed seed makes the 400 rounds repeatable.
    std::mt19937_64 random(20240506);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const double starts[] = {45000.3, 45417.77, 32767.999, 65535.9999, 131071.5, -700.25, -0.004, 0.0, 2958000.5};
    const double lengths[] = {1 * Ms, 1000 * Ms, 7000 * Ms, 1.0 / 1440, 13.7 / 1440, 1.0 / 24, 1.0, 3.0};
    int compared = 0;
    for (int round = 0; round < 400; ++round) {
        // The start gets up to 1e-3 day (86.4 s) added, so it falls off whole multiples.
        const double start = starts[random() % std::size(starts)] + unit(random) * 1e-3;
        const double length = lengths[random() % std::size(lengths)];
        const bool normalize = random() % 2 == 0;
        // The product of two uniforms leans toward few periods, from 1 up to 30000.
        const double periods = 1 + std::floor(unit(random) * unit(random) * 30000);
        // Time lands between half a period and one and a half periods per period count past the
        // start.
        const double time = start + periods * length * (0.5 + unit(random));
        const double magnitude = std::max(std::fabs(start), std::fabs(time)) + length;
        // A round is skipped when the length is within 256 ulps of the larger time. For example,
        // at 2958000 days one ulp is about 4.7e-10 day, so 256 ulps is about 1.2e-7 day, which
        // exceeds 1 ms (1.16e-8 day).
        if (length <= 256 * (std::nextafter(magnitude, INFINITY) - magnitude))
            continue; // too short for these times; see the next test
        const TBoundarySkip loop = Loop(start, length, normalize, time);
        const TBoundarySkip skip = SkipBoundaries(start, length, normalize, time);
        ASSERT_EQ(skip.Boundary, loop.Boundary) << start << " " << length << " " << normalize << " " << time;
        ASSERT_EQ(skip.PeriodStart, loop.PeriodStart) << start << " " << length << " " << normalize << " " << time;
        ASSERT_EQ(skip.Steps, loop.Steps) << start << " " << length << " " << normalize << " " << time;
        ++compared;
    }
    // At least 300 rounds must pass the filter, so the comparison is not left almost empty.
    EXPECT_GT(compared, 300);
}

TEST(PeriodBoundaryTest, AHugeGapIsCrossedWithoutALoopAndNonsenseIsRefused)
{
    // Thirty years of milliseconds.
    for (const bool normalize : {true, false}) {
        // Thirty years after day 45000.
        const double time = 45000 + 30 * 365.25;
        const TBoundarySkip s = SkipBoundaries(45000.123, Ms, normalize, time);
        EXPECT_GE(s.Boundary, time);
        EXPECT_LT(s.PeriodStart, time);
        // About 10957.5 days × 86.4e6 ms, or 9.47e11 steps, so more than 9e11 are required.
        EXPECT_GT(s.Steps, 900'000'000'000LL);
    }
    // Lengths too small against day 45000 raise EPeriodTooShort. This holds whether or not the
    // time is normalised, and for a single NextBoundary too.
    EXPECT_THROW(SkipBoundaries(45000, 1e-13, false, 45001), EPeriodTooShort);
    EXPECT_THROW(SkipBoundaries(45000, 2e-11, true, 45001), EPeriodTooShort);
    EXPECT_THROW(NextBoundary(45000, 1e-13, true), EPeriodTooShort);
    // An infinite or NaN time raises Exception instead of looping.
    EXPECT_THROW(SkipBoundaries(45000, 1.0 / 24, true, std::numeric_limits<double>::infinity()), Exception);
    EXPECT_THROW(SkipBoundaries(45000, 1.0 / 24, false, std::nan("")), Exception);
}
