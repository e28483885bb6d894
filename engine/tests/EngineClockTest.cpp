#include "EngineClock.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace {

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
    while (clock->WaiterCount() == 0)
        std::this_thread::yield();
    clock->Advance(99);
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    clock->Advance(1);
    EXPECT_FALSE(waiting.get());

    // Set wakes a wait without limit.
    auto unlimited = std::async(std::launch::async, [&] { return event.Wait(-1); });
    EXPECT_EQ(unlimited.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
    event.Set();
    EXPECT_TRUE(unlimited.get());
}

} // namespace
