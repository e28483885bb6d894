#include "TraceColumns.h"

#include <array>
#include <cmath>

namespace {

using json = nlohmann::ordered_json;

QString TextOf(const TTraceValue &Value)
{
    const QString *text = std::get_if<QString>(&Value);
    return text ? *text : QString();
}

const std::array<TTraceColumn, 6> Columns = {{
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
    {"status", "Status", [](const TTraceHop &hop) { return TTraceValue(hop.Status); }, TTraceTextFormat::Trailing,
     TTraceJsonFormat::TextOrNull, false},
}};

} // namespace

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

double MillisecondsJson(double Ms)
{
    return std::round(Ms * 1000.0) / 1000.0;
}

QString TTraceColumn::Text(const TTraceHop &Hop) const
{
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
    return Columns;
}

QString TraceHopText(const TTraceHop &Hop, bool Names)
{
    QString text;
    for (const TTraceColumn &column : TraceColumns()) {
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
