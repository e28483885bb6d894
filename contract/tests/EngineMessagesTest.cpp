/*
 * Tests the message helpers. They check that RoundTripToSample rounds and clamps into 0..32767 and
 * that ShortString cuts text at 255 characters. They also check that NotificationRecord returns
 * the record carried by a message and raises Exception with exact texts on mismatches, and that
 * TakeNotificationRecord moves the record out of the message.
 */
#include "EngineMessages.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

namespace {

TEST(RoundTripToSample, StaysWithinTheRoundTripRange)
{
    struct TCase
    {
        double Ms;
        TSample Expected;
    };
    const TCase cases[] = {
        {0, 0},         {2.5, 2},         {3.5, 4},       {12.49, 12},    {32766.6, 32767},
        {32767, 32767}, {32767.5, 32767}, {32768, 32767}, {40000, 32767}, {65535, 32767},
        {65536, 32767}, {1e12, 32767},    {-0.4, 0},      {-5, 0},
    };
    for (const TCase &c : cases)
        EXPECT_EQ(RoundTripToSample(c.Ms), c.Expected) << c.Ms;
    // NaN is the only input here that maps to SAMPLE_LOST, while infinity clamps like any large
    // value.
    EXPECT_EQ(RoundTripToSample(std::nan("")), SAMPLE_LOST);
    EXPECT_EQ(RoundTripToSample(std::numeric_limits<double>::infinity()), 32767);
    EXPECT_EQ(RoundTripToSample(qint64(32768)), 32767);
    // The 64-bit overload must clamp before narrowing: 65541 cut to 16 bits would give 5.
    EXPECT_EQ(RoundTripToSample(qint64(65536 + 5)), 32767); // not 5 after a cut to 16 bits
    EXPECT_EQ(RoundTripToSample(qint64(-32768)), 0);
    EXPECT_EQ(RoundTripToSample(qint64(250)), 250);
}

TEST(ShortString, CutsAt255Characters)
{
    EXPECT_EQ(ShortString(QString(300, QLatin1Char('a'))).size(), 255);
    EXPECT_EQ(ShortString(QStringLiteral("abc")), "abc");
}

TEST(NotificationRecord, GivesTheRecordItsNumberPromisesAndNothingElse)
{
    auto reply = std::make_unique<TPingReply>();
    reply->Hop = 7;
    TMessage message;
    message.Msg = WM_PING_REPLY;
    message.LParam = std::move(reply);
    EXPECT_EQ(NotificationRecord<TPingReply>(message).Hop, 7);

    struct TCase
    {
        quint32 Msg;
        bool WithLookup;
        const char *Expected;
    };
    // A reply read from a lookup message, a message of the right number
    // carrying the wrong record, and one carrying none.
    const TCase cases[] = {
        {WM_NAME_LOOKUP_DONE, true, "Message 1327 read as the record of message 1328 (program bug!)"},
        {WM_PING_REPLY, true, "Message 1328 carries a record of another kind (program bug!)"},
        {WM_PING_REPLY, false, "Message 1328 carries no record (program bug!)"},
    };
    for (const TCase &c : cases) {
        TMessage wrong;
        wrong.Msg = c.Msg;
        if (c.WithLookup)
            wrong.LParam = std::make_unique<TNameLookup>();
        try {
            NotificationRecord<TPingReply>(wrong);
            ADD_FAILURE() << c.Expected;
        } catch (const Exception &error) {
            EXPECT_EQ(error.Message(), QString::fromLatin1(c.Expected));
        }
    }
}

TEST(NotificationRecord, TakeMovesTheRecordOut)
{
    TMessage message;
    message.Msg = WM_NAME_LOOKUP_DONE;
    auto lookup = std::make_unique<TNameLookup>();
    lookup->HostName = QStringLiteral("router.example");
    message.LParam = std::move(lookup);
    const std::unique_ptr<TNameLookup> taken = TakeNotificationRecord<TNameLookup>(message);
    EXPECT_EQ(taken->HostName, QStringLiteral("router.example"));
    // After the take the message holds no record.
    EXPECT_EQ(message.LParam, nullptr);
}

} // namespace
