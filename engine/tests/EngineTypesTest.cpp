/*
 * Checks small engine helpers. RoundTripToSample turns milliseconds into a TSample, rounding
 * halves to even, clamping into 0..32767 and mapping NaN to SAMPLE_LOST. ShortString cuts at 255
 * characters. TEngineEvent resets itself after a wait and times its waits on the manual clock it
 * was given.
 */
#include "EngineClock.h"
#include "EngineTypes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <limits>
#include <thread>

namespace {

TEST(RoundTripToSample, StaysWithinTheRoundTripRange)
{
    struct TCase
    {
        double Ms;
        TSample Expected;
    };
    // Halves go to the even neighbour (2.5 → 2, 3.5 → 4). Values from 32767 up, including 32767.5
    // and 1e12, clamp to 32767, and negative values clamp to 0.
    const TCase cases[] = {
        {0, 0},         {2.5, 2},         {3.5, 4},       {12.49, 12},    {32766.6, 32767},
        {32767, 32767}, {32767.5, 32767}, {32768, 32767}, {40000, 32767}, {65535, 32767},
        {65536, 32767}, {1e12, 32767},    {-0.4, 0},      {-5, 0},
    };
    for (const TCase &c : cases)
        EXPECT_EQ(RoundTripToSample(c.Ms), c.Expected) << c.Ms;
    EXPECT_EQ(RoundTripToSample(std::nan("")), SAMPLE_LOST);
    EXPECT_EQ(RoundTripToSample(std::numeric_limits<double>::infinity()), 32767);
    // The integer overload clamps in the same way.
    EXPECT_EQ(RoundTripToSample(qint64(32768)), 32767);
    EXPECT_EQ(RoundTripToSample(qint64(65536 + 5)), 32767); // not 5 after a cut to 16 bits
    EXPECT_EQ(RoundTripToSample(qint64(-32768)), 0);
    EXPECT_EQ(RoundTripToSample(qint64(250)), 250);
}

TEST(ShortString, CutsAt255Characters)
{
    EXPECT_EQ(ShortString(QString(300, QLatin1Char('a'))).size(), 255);
    EXPECT_EQ(ShortString(QStringLiteral("abc")), "abc");
}

TEST(EngineEvent, WaitsOnTheClockItWasGiven)
{
    auto clock = std::make_shared<TManualClock>();
    TEngineEvent event(clock);
    EXPECT_FALSE(event.Wait(0));
    event.Set();
    EXPECT_TRUE(event.Wait(0));
    EXPECT_FALSE(event.IsSet()) << "auto-reset";

    // A timed wait ends when the clock has moved far enough, not before.
    auto waiting = std::async(std::launch::async, [&] { return event.Wait(100); });
    // Spins until the async wait has registered with the clock; otherwise Advance could run before
    // there is a waiter.
    while (clock->WaiterCount() == 0)
        std::this_thread::yield();
    clock->Advance(99);
    // 50 ms of real time passing with the wait still open shows that the wait runs on the manual
    // clock.
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    clock->Advance(1);
    // Reaching 100 ms ends the wait with false, because it timed out and Set was never called.
    EXPECT_FALSE(waiting.get());

    // Set wakes a wait without limit.
    auto unlimited = std::async(std::launch::async, [&] { return event.Wait(-1); });
    // With no limit and the manual clock untouched, 20 ms of real time passes and the wait is
    // still open.
    EXPECT_EQ(unlimited.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
    event.Set();
    EXPECT_TRUE(unlimited.get());
}

} // namespace
