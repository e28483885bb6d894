/*
 * Defines the one table of summary columns that every output reads, and the cell text of a column
 * for a row. Entries sit in the order of the SummaryColumn positions. Text takes the column's
 * value, then formats it either as a date and time or as a number with the column's count of
 * decimals.
 */
#include "SummaryColumns.h"

#include "CellFormat.h"

#include <array>

namespace {

// The entries must follow the SummaryColumn enum, since callers index this array by those
// positions. Count and Lost are integers and so always give a value.
const std::array<TSummaryColumn, SummaryColumn::ColumnCount> Columns = {{
    {"time", "Time", TSummaryValueKind::Time, 0, [](const TSummaryRow &r) -> std::optional<double> { return r.Time; }},
    {"pl", "PL%", TSummaryValueKind::Number, 2, [](const TSummaryRow &r) { return r.LossPercent; }},
    {"avg", "Avg", TSummaryValueKind::Number, 1, [](const TSummaryRow &r) { return r.Average; }},
    {"min", "Min", TSummaryValueKind::Number, 0, [](const TSummaryRow &r) { return r.Minimum; }},
    {"max", "Max", TSummaryValueKind::Number, 0, [](const TSummaryRow &r) { return r.Maximum; }},
    {"count", "Count", TSummaryValueKind::Number, 0,
     [](const TSummaryRow &r) -> std::optional<double> { return static_cast<double>(r.Count); }},
    {"lost", "Lost", TSummaryValueKind::Number, 0,
     [](const TSummaryRow &r) -> std::optional<double> { return static_cast<double>(r.Lost); }},
    {"jitter", "Jitter", TSummaryValueKind::Number, 2,
     [](const TSummaryRow &r) -> std::optional<double> { return r.Jitter; }},
}};

} // namespace

std::span<const TSummaryColumn> SummaryColumns()
{
    return Columns;
}

QString TSummaryColumn::Text(const TSummaryRow &Row, const TCellFormat &Format) const
{
    const std::optional<double> value = Value(Row);
    // An empty value gives a single blank rather than "". The export then quotes it as " ", which
    // keeps it apart from a 0.
    if (!value)
        return QStringLiteral(" ");
    if (Kind == TSummaryValueKind::Time)
        return Format.DateTimeText(*value);
    // Whole-number columns truncate toward zero through qint64. A minimum of 12.9 would read "12".
    if (Decimals == 0)
        return QString::number(static_cast<qint64>(*value));
    return Format.DecimalText(*value, Decimals);
}
