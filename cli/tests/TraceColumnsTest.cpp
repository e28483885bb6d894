// The hop lines and hop objects of a trace, as the column table writes them
// (tvexport traceroute prints these; the network tests see only some).

#include "TraceColumns.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using json = nlohmann::ordered_json;

TEST(TraceColumns, WriteEachHopAsTextAndJson)
{
    struct TCase
    {
        const char *Name;
        TTraceHop Hop;
        bool Names;
        const char *Text;
        const char *Json;
    };
    const TCase cases[] = {
        {"answered, names not looked up",
         {2, QStringLiteral("10.77.2.2"), QString(), {1, std::nullopt, 13}, {3, -1, 3}, QString()},
         false,
         " 2  10.77.2.2  1.000 ms  *  13.000 ms",
         R"({"hop":2,"address":"10.77.2.2","rtt_ms":[1.0,null,13.0],"kinds":[3,-1,3],"status":null})"},
        // Microseconds: three decimals in the text and the JSON, the rest
        // rounded off.
        {"sub-millisecond",
         {1, QStringLiteral("10.77.1.1"), QString(), {0.045, 0.0454, 1.2346, 0.0006}, {3, 3, 3, 3}, QString()},
         false,
         " 1  10.77.1.1  0.045 ms  0.045 ms  1.235 ms  0.001 ms",
         R"({"hop":1,"address":"10.77.1.1","rtt_ms":[0.045,0.045,1.235,0.001],"kinds":[3,3,3,3],"status":null})"},
        {"with its name",
         {12, QStringLiteral("2001:db8::1"), QStringLiteral("r1.example"), {140}, {1}, QString()},
         true,
         "12  2001:db8::1 (r1.example)  140.000 ms",
         R"({"hop":12,"address":"2001:db8::1","name":"r1.example","rtt_ms":[140.0],"kinds":[1],"status":null})"},
        {"looked up, no name",
         {1, QStringLiteral("10.77.1.1"), QString(), {0}, {3}, QString()},
         true,
         " 1  10.77.1.1  0.000 ms",
         R"({"hop":1,"address":"10.77.1.1","name":null,"rtt_ms":[0.0],"kinds":[3],"status":null})"},
        {"silent",
         {3, QString(), QString(), {std::nullopt, std::nullopt}, {-1, -1}, QString()},
         true,
         " 3   *  *",
         R"({"hop":3,"address":null,"name":null,"rtt_ms":[null,null],"kinds":[-1,-1],"status":null})"},
        {"unreachable",
         {3, QString(), QString(), {std::nullopt}, {0}, QStringLiteral("Host unreachable to 10.77.4.2")},
         false,
         " 3   *  Host unreachable to 10.77.4.2",
         R"({"hop":3,"address":null,"rtt_ms":[null],"kinds":[0],"status":"Host unreachable to 10.77.4.2"})"},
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
         R"("status":"Host unreachable to 10.77.4.2"})"},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(TraceHopText(c.Hop, c.Names).toStdString(), c.Text);
        EXPECT_EQ(TraceHopJson(c.Hop, c.Names).dump(), c.Json);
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
