#pragma once

#include "SummaryTable.h"

#include <QString>
#include <QStringList>

class QIODevice;

// One cell as the export writes it: enclosed in double quotes (inner double
// quotes doubled) when it holds a character from code 1 to the blank, a
// double quote or a comma; otherwise as it is (an empty cell stays empty).
QString QuoteSummaryCell(const QString &Cell);

// One exported line without its line end: the quoted cells joined by a
// comma for "csv", by a tab for "txt".
QString SummaryLine(const QStringList &Cells, bool TabDelimited);

// The kinds of export: comma-separated or tab-delimited text, or one JSON
// document.
enum class TSummaryExportKind {
    Comma,
    Tab,
    Json,
};

// The kind named by an export kind text: "csv" (any case) is comma-separated,
// "json" (any case) JSON, every other text tab-delimited.
TSummaryExportKind SummaryExportKind(const QString &Kind);
bool IsTabDelimitedKind(const QString &Kind);

// Writes the table in the kind of export named by Kind.
//
// Text: rows 0 to RowCount() - 1 of the table (all ColumnCount() cells of
// each) as UTF-8 lines ending in CR LF.
//
// JSON: one object with the table's Info() (target, host, period_minutes,
// normalized) and its data rows as "rows", each an object with a member per
// column of SummaryColumns(): "time" the period start as ISO 8601 local time,
// the others numbers at full precision (whole numbers as integers), null
// where the cell text is a blank. Rows of plain texts are left out. One row
// a line; the document ends with a line feed.
void WriteSummary(const TSummaryTable &Table, const QString &Kind, QIODevice &Device);

// Writes the table to a file. The file is replaced only when the whole text
// has been written: a failed save leaves the previous file as it was. Raises
// EFCreateError naming the file and the system's reason.
void SaveSummaryToFile(const TSummaryTable &Table, const QString &FileName, const QString &Kind);
