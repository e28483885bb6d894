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

// The kind of export SaveSummaryToFile writes: "csv" (any case) is
// comma-separated, every other text tab-delimited.
bool IsTabDelimitedKind(const QString &Kind);

// Writes rows 0 to RowCount() - 1 of the table (all ColumnCount() cells of
// each) as UTF-8 lines ending in CR LF.
void WriteSummary(const TSummaryTable &Table, const QString &Kind, QIODevice &Device);

// Writes the table to a file. The file is replaced only when the whole text
// has been written: a failed save leaves the previous file as it was. Raises
// EFCreateError naming the file and the system's reason.
void SaveSummaryToFile(const TSummaryTable &Table, const QString &FileName, const QString &Kind);
