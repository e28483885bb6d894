#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>
#include <span>

class TCellFormat;

// One period of a summary in numbers. A value the period does not have (no
// counted sample, no received sample) is empty, which is not the same as 0.
struct TSummaryRow
{
    // Period start, day count (local time of the trace).
    double Time = 0;
    // Lost / count x 100; empty without a counted sample.
    std::optional<double> LossPercent;
    // Mean round trip of the received samples; empty without one.
    std::optional<double> Average;
    std::optional<double> Minimum;
    std::optional<double> Maximum;
    qint64 Count = 0;
    qint64 Lost = 0;
    // Mean absolute difference of consecutive round trips; 0 with fewer
    // than two received samples.
    double Jitter = 0;
};

// What a column holds: the period start, or a number written with a fixed
// count of decimals (0 for whole numbers).
enum class TSummaryValueKind {
    Time,
    Number,
};

// One column of the summary. Every output reads the columns from this one
// table: the header and cell texts of the window and of the comma and tab
// export, the member names and numbers of the JSON export, the chart's values.
struct TSummaryColumn
{
    // Member name in the JSON export.
    const char *Key;
    // Header cell.
    const char *Title;
    TSummaryValueKind Kind;
    // Decimals of the cell text (Number columns).
    int Decimals;
    // The column's value of a row; empty when the row has none.
    std::optional<double> (*Value)(const TSummaryRow &Row);

    // The cell text of a row: the formatted value, or a single blank when
    // the row has none.
    QString Text(const TSummaryRow &Row, const TCellFormat &Format) const;
};

// Positions of the columns in SummaryColumns() and in a summary table's rows.
namespace SummaryColumn {
enum : int { Time, LossPercent, Average, Minimum, Maximum, Count, Lost, Jitter, ColumnCount };
}

// The columns of a summary, in table order.
std::span<const TSummaryColumn> SummaryColumns();
