/*
 * Builds each hop's output from one table of fifteen columns. Each column pulls a value variant
 * from a hop, and its Text and Json methods render that value by the column's text and JSON
 * formats. TraceHopText joins the text pieces in table order, and TraceHopJson fills an ordered
 * JSON object keyed by column key, so both follow the same order. Both skip the name column unless
 * names are asked for. TraceHopStatus and TraceHopStatistics derive the computed columns from a
 * hop's answers, kinds and round trips, afresh on each call.
 */
#include "TraceColumns.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace {

using json = nlohmann::ordered_json;

// A value that holds no QString reads as empty, so the text formats print nothing for it.
QString TextOf(const TTraceValue &Value)
{
    const QString *text = std::get_if<QString>(&Value);
    return text ? *text : QString();
}

// A pointer to member picks one optional field, so the six statistic columns share one accessor;
// each call recomputes all the statistics.
TTraceValue Stat(std::optional<double> TTraceStatistics::*member, const TTraceHop &hop)
{
    return TTraceValue(TraceHopStatistics(hop).*member);
}

// Only hop, address, name, rtt_ms and message have a text format; the rest appear in JSON only.
// Name is the only NamesOnly column. loss_pct uses the Millisecond JSON format, so the percentage
// is rounded to three decimals.
const std::array<TTraceColumn, 15> Columns = {{
    {"hop", "Hop", [](const TTraceHop &hop) { return TTraceValue(hop.Hop); }, TTraceTextFormat::HopNumber,
     TTraceJsonFormat::Number, false},
    {"address", "Address", [](const TTraceHop &hop) { return TTraceValue(hop.Address); }, TTraceTextFormat::Spaced,
     TTraceJsonFormat::TextOrNull, false},
    {"name", "Name", [](const TTraceHop &hop) { return TTraceValue(hop.Name); }, TTraceTextFormat::Parenthesised,
     TTraceJsonFormat::TextOrNull, true},
    {"rtt_ms", "Round trips (ms)", [](const TTraceHop &hop) { return TTraceValue(hop.RoundTrips); },
     TTraceTextFormat::RoundTrips, TTraceJsonFormat::Milliseconds, false},
    {"kinds", "Reply kinds",
     [](const TTraceHop &hop) { return TTraceValue(TTraceNumbers(hop.Kinds.begin(), hop.Kinds.end())); },
     TTraceTextFormat::None, TTraceJsonFormat::Numbers, false},
    {"status", "Status", [](const TTraceHop &hop) { return TTraceValue(TraceHopStatus(hop)); }, TTraceTextFormat::None,
     TTraceJsonFormat::TextOrNull, false},
    {"message", "Message", [](const TTraceHop &hop) { return TTraceValue(hop.Status); }, TTraceTextFormat::Trailing,
     TTraceJsonFormat::TextOrNull, false},
    {"addresses", "Addresses", [](const TTraceHop &hop) { return TTraceValue(hop.Addresses); }, TTraceTextFormat::None,
     TTraceJsonFormat::Texts, false},
    {"sent", "Sent", [](const TTraceHop &hop) { return TTraceValue(TraceHopStatistics(hop).Sent); },
     TTraceTextFormat::None, TTraceJsonFormat::Number, false},
    {"loss_pct", "Loss (%)", [](const TTraceHop &hop) { return Stat(&TTraceStatistics::LossPercent, hop); },
     TTraceTextFormat::None, TTraceJsonFormat::Millisecond, false},
    {"last", "Last (ms)", [](const TTraceHop &hop) { return Stat(&TTraceStatistics::Last, hop); },
     TTraceTextFormat::None, TTraceJsonFormat::Millisecond, false},
    {"avg", "Average (ms)", [](const TTraceHop &hop) { return Stat(&TTraceStatistics::Average, hop); },
     TTraceTextFormat::None, TTraceJsonFormat::Millisecond, false},
    {"best", "Best (ms)", [](const TTraceHop &hop) { return Stat(&TTraceStatistics::Best, hop); },
     TTraceTextFormat::None, TTraceJsonFormat::Millisecond, false},
    {"worst", "Worst (ms)", [](const TTraceHop &hop) { return Stat(&TTraceStatistics::Worst, hop); },
     TTraceTextFormat::None, TTraceJsonFormat::Millisecond, false},
    {"stdev", "Standard deviation (ms)", [](const TTraceHop &hop) { return Stat(&TTraceStatistics::Stdev, hop); },
     TTraceTextFormat::None, TTraceJsonFormat::Millisecond, false},
}};

} // namespace

// Code matters only for OtherUnreachable and Mtu only for FragmentationNeeded: an Mtu of 1280
// gives "!F-1280", an Mtu of 0 gives "!F". None breaks out to an empty marker.
QString TraceAnswerMarker(TTraceAnswer Answer, int Code, int Mtu)
{
    switch (Answer) {
    case TTraceAnswer::None:
        break;
    case TTraceAnswer::NetUnreachable:
        return QStringLiteral("!N");
    case TTraceAnswer::HostUnreachable:
        return QStringLiteral("!H");
    case TTraceAnswer::ProtocolUnreachable:
        return QStringLiteral("!P");
    case TTraceAnswer::PortUnreachable:
        return QStringLiteral("!");
    case TTraceAnswer::Prohibited:
        return QStringLiteral("!X");
    case TTraceAnswer::FragmentationNeeded:
        return Mtu > 0 ? QStringLiteral("!F-%1").arg(Mtu) : QStringLiteral("!F");
    case TTraceAnswer::OtherUnreachable:
        return QStringLiteral("!%1").arg(Code);
    }
    return {};
}

QString TraceHopStatus(const TTraceHop &Hop)
{
    // The first non-None answer in query order decides: [None, HostUnreachable, NetUnreachable]
    // gives "host-unreachable". Only the entries present are scanned.
    for (const TTraceAnswer answer : Hop.Answers) {
        switch (answer) {
        case TTraceAnswer::None:
            continue;
        case TTraceAnswer::NetUnreachable:
            return QStringLiteral("net-unreachable");
        case TTraceAnswer::HostUnreachable:
            return QStringLiteral("host-unreachable");
        case TTraceAnswer::ProtocolUnreachable:
            return QStringLiteral("protocol-unreachable");
        case TTraceAnswer::PortUnreachable:
            return QStringLiteral("port-unreachable");
        case TTraceAnswer::Prohibited:
            return QStringLiteral("prohibited");
        case TTraceAnswer::FragmentationNeeded:
            return QStringLiteral("frag-needed");
        case TTraceAnswer::OtherUnreachable:
            return QStringLiteral("unreachable");
        }
    }
    // Kinds as the engine gives them: 1 the target, 3 a router on the way.
    if (std::find(Hop.Kinds.begin(), Hop.Kinds.end(), 1) != Hop.Kinds.end())
        return QStringLiteral("reply");
    // Reached only when no kind is 1, so a hop where both the target and a router answered reports
    // "reply".
    if (std::find(Hop.Kinds.begin(), Hop.Kinds.end(), 3) != Hop.Kinds.end())
        return QStringLiteral("ttl-expired");
    return QStringLiteral("no-reply");
}

// Sent counts every query, answered or not; the other figures use answered ones only. With round
// trips 10, empty, 14: Sent 3, loss 33.3, mean 12, squares 8, stdev sqrt(8/1) ≈ 2.83. Last is the
// last answered query, not the last query.
TTraceStatistics TraceHopStatistics(const TTraceHop &Hop)
{
    TTraceStatistics stats;
    stats.Sent = static_cast<int>(Hop.RoundTrips.size());
    std::vector<double> answered;
    for (const std::optional<double> &rtt : Hop.RoundTrips) {
        if (rtt)
            answered.push_back(*rtt);
    }
    // With no queries sent, LossPercent stays empty rather than dividing by zero.
    if (stats.Sent > 0)
        stats.LossPercent = 100.0 * static_cast<double>(stats.Sent - static_cast<int>(answered.size())) / stats.Sent;
    if (answered.empty())
        return stats;
    const auto n = static_cast<double>(answered.size());
    double sum = 0;
    for (const double rtt : answered)
        sum += rtt;
    const double mean = sum / n;
    double squares = 0;
    for (const double rtt : answered)
        squares += (rtt - mean) * (rtt - mean);
    stats.Last = answered.back();
    stats.Average = mean;
    stats.Best = *std::min_element(answered.begin(), answered.end());
    stats.Worst = *std::max_element(answered.begin(), answered.end());
    // A single answer would divide by n-1 = 0, so it gets 0.
    stats.Stdev = answered.size() > 1 ? std::sqrt(squares / (n - 1)) : 0.0;
    return stats;
}

double MillisecondsJson(double Ms)
{
    // 12.03449 ms becomes 12034.49, rounds to 12034, and is written as 12.034.
    return std::round(Ms * 1000.0) / 1000.0;
}

QString TTraceColumn::Text(const TTraceHop &Hop) const
{
    // Each format checks the variant's alternative; on a mismatch or an empty text it breaks out
    // to an empty piece.
    const TTraceValue value = Value(Hop);
    switch (TextFormat) {
    case TTraceTextFormat::None:
        break;
    case TTraceTextFormat::HopNumber:
        if (const int *number = std::get_if<int>(&value))
            return QStringLiteral("%1 ").arg(*number, 2);
        break;
    case TTraceTextFormat::Spaced:
        if (const QString text = TextOf(value); !text.isEmpty())
            return QLatin1Char(' ') + text;
        break;
    case TTraceTextFormat::Parenthesised:
        if (const QString text = TextOf(value); !text.isEmpty())
            return QStringLiteral(" (%1)").arg(text);
        break;
    case TTraceTextFormat::RoundTrips:
        if (const auto *list = std::get_if<TTraceMilliseconds>(&value)) {
            QString text;
            for (std::size_t query = 0; query < list->size(); ++query) {
                const std::optional<double> &rtt = (*list)[query];
                // Three decimals give microseconds: 12.0344 is written "  12.034 ms". A query
                // beyond Markers' size gets no marker.
                text += rtt ? QStringLiteral("  %1 ms").arg(QString::number(*rtt, 'f', 3)) : QStringLiteral("  *");
                if (query < Hop.Markers.size() && !Hop.Markers[query].isEmpty())
                    text += QLatin1Char(' ') + Hop.Markers[query];
            }
            return text;
        }
        break;
    case TTraceTextFormat::Trailing:
        if (const QString text = TextOf(value); !text.isEmpty())
            return QStringLiteral("  ") + text;
        break;
    }
    return {};
}

json TTraceColumn::Json(const TTraceHop &Hop) const
{
    // JSON counterpart of Text: a mismatch or an empty text yields null, while Texts and the
    // arrays keep empty entries as they are.
    const TTraceValue value = Value(Hop);
    switch (JsonFormat) {
    case TTraceJsonFormat::Number:
        if (const int *number = std::get_if<int>(&value))
            return *number;
        break;
    case TTraceJsonFormat::TextOrNull:
        if (const QString text = TextOf(value); !text.isEmpty())
            return text.toStdString();
        break;
    case TTraceJsonFormat::Numbers:
        if (const auto *list = std::get_if<TTraceNumbers>(&value)) {
            json numbers = json::array();
            for (const std::optional<int> &number : *list)
                numbers.push_back(number ? json(*number) : json(nullptr));
            return numbers;
        }
        break;
    case TTraceJsonFormat::Millisecond:
        // The optional must be found and also hold a value; otherwise null.
        if (const auto *ms = std::get_if<std::optional<double>>(&value); ms && *ms)
            return MillisecondsJson(**ms);
        break;
    case TTraceJsonFormat::Texts:
        if (const auto *list = std::get_if<TTraceTexts>(&value)) {
            json texts = json::array();
            for (const QString &text : *list)
                texts.push_back(text.toStdString());
            return texts;
        }
        break;
    case TTraceJsonFormat::Milliseconds:
        if (const auto *list = std::get_if<TTraceMilliseconds>(&value)) {
            json numbers = json::array();
            for (const std::optional<double> &ms : *list)
                numbers.push_back(ms ? json(MillisecondsJson(*ms)) : json(nullptr));
            return numbers;
        }
        break;
    }
    return nullptr;
}

std::span<const TTraceColumn> TraceColumns()
{
    // A span over the static table, valid for the whole run.
    return Columns;
}

QString TraceHopText(const TTraceHop &Hop, bool Names)
{
    QString text;
    for (const TTraceColumn &column : TraceColumns()) {
        // Without names, only the name column is left out.
        if (Names || !column.NamesOnly)
            text += column.Text(Hop);
    }
    return text;
}

json TraceHopJson(const TTraceHop &Hop, bool Names)
{
    json object = json::object();
    for (const TTraceColumn &column : TraceColumns()) {
        if (Names || !column.NamesOnly)
            object[column.Key] = column.Json(Hop);
    }
    return object;
}
