// Which clock times a UDP probe's answer: the kernel's receive stamp when
// it can be one of this answer, else the engine's own read time.

#include "UdpEngine.h"

#include <gtest/gtest.h>

#include <optional>

TEST(UdpRoundTrip, UsesTheStampOnlyWhenItFollowsTheSend)
{
    const qint64 sent = 5'000'000'000;
    const qint64 read = sent + 28'000'000; // read 28 ms after the send
    struct TCase
    {
        const char *Name;
        std::optional<qint64> Stamp;
        qint64 Expected;
    };
    const TCase cases[] = {
        {"no stamp: the read time", std::nullopt, 28'000'000},
        {"stamp before the send: the read time", sent - 3'000'000, 28'000'000},
        {"stamp long before the send: the read time", qint64{0}, 28'000'000},
        {"stamp after the send: the stamp", sent + 13'000, 13'000},
        {"stamp at the send: the stamp", sent, 0},
        {"stamp at the read: the stamp", read, 28'000'000},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(UdpRoundTripNs(sent, c.Stamp, read), c.Expected);
    }
    // A read clock behind the send (a packet thread that timed its send
    // after the answer was read) gives 0, never a negative round trip.
    EXPECT_EQ(UdpRoundTripNs(sent, std::nullopt, sent - 1'000), 0);
}
