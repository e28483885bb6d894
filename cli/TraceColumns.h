#pragma once

// A trace as hops, and the one column table that writes them: a line of
// text per hop and a JSON object per hop are both made from the columns
// (key, title, value, text format, JSON format), so every command that
// prints hops prints them alike.

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>
#include <span>
#include <variant>
#include <vector>

// What a query's answer was, as far as the hop's markers need it.
enum class TTraceAnswer {
    None, // no answer, or a plain one (echo reply, time exceeded)
    NetUnreachable,
    HostUnreachable,
    ProtocolUnreachable,
    PortUnreachable, // from a node other than the target
    Prohibited,
    FragmentationNeeded,
    OtherUnreachable,
};

// The marker that follows a query's round trip, as the common tracing tools
// write it: "!N" net, "!H" host, "!P" protocol unreachable, "!X"
// administratively prohibited, "!F-1280" fragmentation needed with its MTU
// ("!F" without one), "!" port unreachable from a router, "!<code>" other
// unreachable codes; empty for None.
QString TraceAnswerMarker(TTraceAnswer Answer, int Code, int Mtu);

// One hop of a trace: what its queries got.
struct TTraceHop
{
    // Time-to-live, from 1.
    int Hop = 0;
    // The address that answered first; empty when none did.
    QString Address;
    // Its name; empty when unknown or not looked up.
    QString Name;
    // Per query: the round trip in milliseconds, empty without an answer.
    std::vector<std::optional<double>> RoundTrips;
    // Per query: the reply kind (-1 for no reply).
    std::vector<int> Kinds;
    // The first status text of a reply that was not a plain answer.
    QString Status;
    // Per query: its marker (TraceAnswerMarker), written after its round
    // trip; missing entries have none.
    std::vector<QString> Markers = {};
    // Per query: what its answer reported (missing entries: None).
    std::vector<TTraceAnswer> Answers = {};
    // Every address that answered a query, in query order, each once (a
    // hop of several paths has several).
    std::vector<QString> Addresses = {};
};

// The status of a hop as one name: the first unreachable report of its
// queries ("net-unreachable", "host-unreachable", "protocol-unreachable",
// "port-unreachable", "prohibited", "frag-needed", "unreachable"), else
// "reply" when the target answered, "ttl-expired" when a router did,
// "no-reply" when nothing answered.
QString TraceHopStatus(const TTraceHop &Hop);

// Statistics of a hop's round trips, in milliseconds; empty when no query
// was answered (LossPercent: when none was sent). Stdev is the sample
// standard deviation, 0 for a single answer.
struct TTraceStatistics
{
    int Sent = 0;
    std::optional<double> LossPercent;
    std::optional<double> Last, Average, Best, Worst, Stdev;
};
TTraceStatistics TraceHopStatistics(const TTraceHop &Hop);

// Per query: a whole number or milliseconds (empty: none).
using TTraceNumbers = std::vector<std::optional<int>>;
using TTraceMilliseconds = std::vector<std::optional<double>>;

// A column's value of a hop: a number, a text (empty: none) or one value per
// query.
using TTraceTexts = std::vector<QString>;
using TTraceValue = std::variant<int, QString, TTraceNumbers, TTraceMilliseconds, TTraceTexts, std::optional<double>>;

// How a value goes into the text line of a hop.
enum class TTraceTextFormat {
    // Not in the text.
    None,
    // Right-aligned in two places and a blank: " 3 ".
    HopNumber,
    // After a blank: " 10.0.0.1"; nothing for an empty text.
    Spaced,
    // After a blank in parentheses: " (router.example)"; nothing for an empty
    // text.
    Parenthesised,
    // Each after two blanks, in milliseconds to the microsecond, or "*",
    // followed by the query's marker after a blank: "  12.034 ms !H  *".
    RoundTrips,
    // After two blanks: "  Host unreachable"; nothing for an empty text.
    Trailing,
};

// How a value goes into the JSON object of a hop.
enum class TTraceJsonFormat {
    // A number.
    Number,
    // A string, null for an empty text.
    TextOrNull,
    // An array of whole numbers, null for an empty entry.
    Numbers,
    // An array of milliseconds to the microsecond, null for an empty entry.
    Milliseconds,
    // One number of milliseconds to the microsecond (also a percentage),
    // null for none.
    Millisecond,
    // An array of strings.
    Texts,
};

struct TTraceColumn
{
    // Member name in JSON.
    const char *Key;
    // Heading of a table of hops.
    const char *Title;
    TTraceValue (*Value)(const TTraceHop &Hop);
    TTraceTextFormat TextFormat;
    TTraceJsonFormat JsonFormat;
    // Only when names were looked up.
    bool NamesOnly;

    // The column's piece of a hop's text line.
    QString Text(const TTraceHop &Hop) const;
    nlohmann::ordered_json Json(const TTraceHop &Hop) const;
};

// The columns of a hop, in the order of the text line and the JSON object:
// hop, address, name, rtt_ms, kinds, status, message, addresses, sent,
// loss_pct, last, avg, best, worst, stdev.
std::span<const TTraceColumn> TraceColumns();

// Milliseconds as JSON writes them: rounded to the microsecond.
double MillisecondsJson(double Ms);

// A hop's text line without its line end; the name only when `names` (the
// names were looked up).
QString TraceHopText(const TTraceHop &Hop, bool Names);
// A hop's JSON object; the member "name" only when `names`.
nlohmann::ordered_json TraceHopJson(const TTraceHop &Hop, bool Names);
