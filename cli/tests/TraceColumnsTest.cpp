// The hop lines and hop objects of a trace, as the column table writes them
// (tvexport traceroute prints these; the network tests see only some).

#include "TraceColumns.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using json = nlohmann::ordered_json;

// The members of a hop object named by `keys` that it has, in its order.
json Pick(const json &object, std::initializer_list<const char *> keys)
{
    // Pick walks the object's own members, so the picked keys keep the object's order rather than
    // the order of keys. ordered_json keeps insertion order, and a key the object lacks is simply
    // absent.
    json picked = json::object();
    for (const auto &[key, value] : object.items()) {
        for (const char *wanted : keys) {
            if (key == wanted)
                picked[key] = value;
        }
    }
    return picked;
}

TEST(TraceColumns, WriteEachHopAsTextAndJson)
{
    // Names chooses whether a name column exists. The cases with false have no "name" key at all.
    // The cases with true write the name or null.
    struct TCase
    {
        const char *Name;
        TTraceHop Hop;
        bool Names;
        const char *Text;
        const char *Json;
    };
    // The hop is brace-built in the order used throughout: hop number, address, name, round trips,
    // kinds, message, and optionally per-query markers. Sub-millisecond values round to three
    // decimals: 0.0454 gives 0.045, 1.2346 gives 1.235, 0.0006 gives 0.001.
    const TCase cases[] = {
        {"answered, names not looked up",
         {2, QStringLiteral("10.77.2.2"), QString(), {1, std::nullopt, 13}, {3, -1, 3}, QString()},
         false,
         " 2  10.77.2.2  1.000 ms  *  13.000 ms",
         R"({"hop":2,"address":"10.77.2.2","rtt_ms":[1.0,null,13.0],"kinds":[3,-1,3],"message":null})"},
        // Microseconds: three decimals in the text and the JSON, the rest
        // rounded off.
        {"sub-millisecond",
         {1, QStringLiteral("10.77.1.1"), QString(), {0.045, 0.0454, 1.2346, 0.0006}, {3, 3, 3, 3}, QString()},
         false,
         " 1  10.77.1.1  0.045 ms  0.045 ms  1.235 ms  0.001 ms",
         R"({"hop":1,"address":"10.77.1.1","rtt_ms":[0.045,0.045,1.235,0.001],"kinds":[3,3,3,3],"message":null})"},
        {"with its name",
         {12, QStringLiteral("2001:db8::1"), QStringLiteral("r1.example"), {140}, {1}, QString()},
         true,
         "12  2001:db8::1 (r1.example)  140.000 ms",
         R"({"hop":12,"address":"2001:db8::1","name":"r1.example","rtt_ms":[140.0],"kinds":[1],"message":null})"},
        {"looked up, no name",
         {1, QStringLiteral("10.77.1.1"), QString(), {0}, {3}, QString()},
         true,
         " 1  10.77.1.1  0.000 ms",
         R"({"hop":1,"address":"10.77.1.1","name":null,"rtt_ms":[0.0],"kinds":[3],"message":null})"},
        {"silent",
         {3, QString(), QString(), {std::nullopt, std::nullopt}, {-1, -1}, QString()},
         true,
         " 3   *  *",
         R"({"hop":3,"address":null,"name":null,"rtt_ms":[null,null],"kinds":[-1,-1],"message":null})"},
        {"unreachable",
         {3, QString(), QString(), {std::nullopt}, {0}, QStringLiteral("Host unreachable to 10.77.4.2")},
         false,
         " 3   *  Host unreachable to 10.77.4.2",
         R"({"hop":3,"address":null,"rtt_ms":[null],"kinds":[0],"message":"Host unreachable to 10.77.4.2"})"},
        // Markers follow their own query's round trip; a query without an
        // answer keeps its star.
        {"reported unreachable",
         {3,
          QStringLiteral("10.77.3.2"),
          QString(),
          {0.25, std::nullopt, 1.5},
          {2, -1, 2},
          QStringLiteral("Host unreachable to 10.77.4.2"),
          {QStringLiteral("!H"), QString(), QStringLiteral("!F-1280")}},
         false,
         " 3  10.77.3.2  0.250 ms !H  *  1.500 ms !F-1280  Host unreachable to 10.77.4.2",
         R"({"hop":3,"address":"10.77.3.2","rtt_ms":[0.25,null,1.5],"kinds":[2,-1,2],)"
         R"("message":"Host unreachable to 10.77.4.2"})"},
    };
    // Each case compares the text line exactly, but compares the JSON only through Pick. Status,
    // addresses and statistics are checked by the next test.
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(TraceHopText(c.Hop, c.Names).toStdString(), c.Text);
        EXPECT_EQ(Pick(TraceHopJson(c.Hop, c.Names), {"hop", "address", "name", "rtt_ms", "kinds", "message"}).dump(),
                  c.Json);
    }
}

TEST(TraceColumns, AHopsJsonHasItsStatusAddressesAndStatistics)
{
    // Four queries with one unanswered give sent 4 and loss_pct 25. The last answered trip, 4.0,
    // is "last". The deviation sqrt(39) is written to three decimals as 6.245.
    TTraceHop hop{3,
                  QStringLiteral("10.77.3.2"),
                  QString(),
                  {1, std::nullopt, 13, 4},
                  {3, -1, 2, 2},
                  QStringLiteral("Host unreachable to 10.77.4.2")};
    hop.Answers = {TTraceAnswer::None, TTraceAnswer::None, TTraceAnswer::HostUnreachable,
                   TTraceAnswer::HostUnreachable};
    hop.Addresses = {QStringLiteral("10.77.3.2"), QStringLiteral("10.77.6.2")};
    // Mean 6, sample deviation sqrt((25 + 49 + 4) / 2).
    EXPECT_EQ(TraceHopJson(hop, false).dump(),
              R"({"hop":3,"address":"10.77.3.2","rtt_ms":[1.0,null,13.0,4.0],"kinds":[3,-1,2,2],)"
              R"("status":"host-unreachable","message":"Host unreachable to 10.77.4.2",)"
              R"("addresses":["10.77.3.2","10.77.6.2"],"sent":4,"loss_pct":25.0,"last":4.0,"avg":6.0,"best":1.0,)"
              R"("worst":13.0,"stdev":6.245})");

    // With no answer at all, the statistics are null rather than 0, loss is 100, and addresses is
    // an empty array.
    const TTraceHop silent{4, QString(), QString(), {std::nullopt, std::nullopt}, {-1, -1}, QString()};
    EXPECT_EQ(TraceHopJson(silent, false).dump(),
              R"({"hop":4,"address":null,"rtt_ms":[null,null],"kinds":[-1,-1],"status":"no-reply","message":null,)"
              R"("addresses":[],"sent":2,"loss_pct":100.0,"last":null,"avg":null,"best":null,"worst":null,)"
              R"("stdev":null})");
}

TEST(TraceColumns, StatusOfAHop)
{
    using A = TTraceAnswer;
    struct TCase
    {
        std::vector<int> Kinds;
        std::vector<TTraceAnswer> Answers;
        const char *Status;
    };
    // With empty Answers the status comes from the kinds alone. Once answers are given, the first
    // unreachable answer decides the status. In the last case, the Prohibited answer at index 1
    // wins over the later HostUnreachable and the earlier reply.
    const TCase cases[] = {
        {{}, {}, "no-reply"},
        {{-1, 0, -1}, {}, "no-reply"},
        {{3, 3, -1}, {}, "ttl-expired"},
        {{3, 1, 1}, {}, "reply"}, // the target answers beyond a route change
        {{1, -1}, {A::None, A::None}, "reply"},
        {{2, 2}, {A::NetUnreachable, A::NetUnreachable}, "net-unreachable"},
        {{-1, 2}, {A::None, A::HostUnreachable}, "host-unreachable"},
        {{2}, {A::ProtocolUnreachable}, "protocol-unreachable"},
        {{2}, {A::PortUnreachable}, "port-unreachable"},
        {{2}, {A::Prohibited}, "prohibited"},
        {{0}, {A::FragmentationNeeded}, "frag-needed"},
        {{2}, {A::OtherUnreachable}, "unreachable"},
        // The first report wins, also over a reply of another query.
        {{1, 2, 2}, {A::None, A::Prohibited, A::HostUnreachable}, "prohibited"},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Status);
        TTraceHop hop;
        hop.Kinds = c.Kinds;
        hop.Answers = c.Answers;
        EXPECT_EQ(TraceHopStatus(hop).toStdString(), c.Status);
    }
}

TEST(TraceColumns, StatisticsOfTheRoundTrips)
{
    // An unanswered query is an empty optional in RoundTrips. It counts toward Sent but not toward
    // the times.
    struct TCase
    {
        const char *Name;
        TTraceMilliseconds RoundTrips;
        int Sent;
        std::optional<double> Loss, Last, Average, Best, Worst, Stdev;
    };
    const std::optional<double> none;
    // "last answered": {3, 1, none} gives loss 1/3 of 100, mean 2, and sample deviation
    // sqrt((1+1)/1). "all answered": mean 40/8 = 5 and squared deviations summing to 32, divided
    // by 7. With nothing sent, loss is absent rather than 0.
    const TCase cases[] = {
        {"nothing sent", {}, 0, none, none, none, none, none, none},
        {"nothing answered", {none, none}, 2, 100.0, none, none, none, none, none},
        {"one answer", {none, 2.5}, 2, 50.0, 2.5, 2.5, 2.5, 2.5, 0.0},
        // The last answered, not the last sent.
        {"last answered", {3.0, 1.0, none}, 3, 100.0 / 3, 1.0, 2.0, 1.0, 3.0, std::sqrt(2.0)},
        {"all answered", {2.0, 4.0, 4.0, 4.0, 5.0, 5.0, 7.0, 9.0}, 8, 0.0, 9.0, 5.0, 2.0, 9.0, std::sqrt(32.0 / 7)},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        TTraceHop hop;
        hop.RoundTrips = c.RoundTrips;
        const TTraceStatistics stats = TraceHopStatistics(hop);
        EXPECT_EQ(stats.Sent, c.Sent);
        const std::pair<std::optional<double>, std::optional<double>> pairs[] = {
            {stats.LossPercent, c.Loss}, {stats.Last, c.Last},   {stats.Average, c.Average},
            {stats.Best, c.Best},        {stats.Worst, c.Worst}, {stats.Stdev, c.Stdev}};
        for (const auto &[got, wanted] : pairs) {
            // Presence must match before *got is read. ASSERT stops the case instead of
            // dereferencing an empty optional.
            ASSERT_EQ(got.has_value(), wanted.has_value());
            if (wanted) {
                // A tolerance of 1e-9 absorbs rounding in values such as 100/3 and the square
                // roots.
                EXPECT_NEAR(*got, *wanted, 1e-9);
            }
        }
    }
}

TEST(TraceColumns, MarkersOfUnreachableAnswers)
{
    struct TCase
    {
        TTraceAnswer Answer;
        int Code;
        int Mtu;
        const char *Marker;
    };
    // None gives no marker whatever the code and MTU. FragmentationNeeded appends "-" and the MTU
    // only when the MTU is nonzero. OtherUnreachable writes "!" followed by its code, as in "!15".
    const TCase cases[] = {
        {TTraceAnswer::None, 0, 0, ""},
        {TTraceAnswer::None, 3, 1500, ""},
        {TTraceAnswer::NetUnreachable, 0, 0, "!N"},
        {TTraceAnswer::HostUnreachable, 1, 0, "!H"},
        {TTraceAnswer::ProtocolUnreachable, 2, 0, "!P"},
        {TTraceAnswer::PortUnreachable, 3, 0, "!"},
        {TTraceAnswer::Prohibited, 13, 0, "!X"},
        {TTraceAnswer::FragmentationNeeded, 4, 1280, "!F-1280"},
        {TTraceAnswer::FragmentationNeeded, 4, 0, "!F"},
        {TTraceAnswer::OtherUnreachable, 5, 0, "!5"},
        {TTraceAnswer::OtherUnreachable, 15, 0, "!15"},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Marker);
        EXPECT_EQ(TraceAnswerMarker(c.Answer, c.Code, c.Mtu).toStdString(), c.Marker);
    }
}

TEST(TraceColumns, KeysAndTitlesAreUniqueAndNamed)
{
    std::vector<std::string> keys, titles;
    // Each column is compared against all earlier keys and titles, so any duplicate pair fails at
    // its second occurrence. An empty key or title fails on its own.
    for (const TTraceColumn &column : TraceColumns()) {
        EXPECT_NE(std::string(column.Key), "");
        EXPECT_NE(std::string(column.Title), "");
        for (const std::string &key : keys)
            EXPECT_NE(key, column.Key);
        for (const std::string &title : titles)
            EXPECT_NE(title, column.Title);
        keys.emplace_back(column.Key);
        titles.emplace_back(column.Title);
    }
}

} // namespace
