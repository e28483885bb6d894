#pragma once

#include "CellFormat.h"
#include "SummaryColumns.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// What a summary table summarises, for the outputs that name it.
struct TSummaryInfo
{
    // Target address of the batch; empty when no summary ran.
    QString Target;
    // The summarised host as the window's host label names it (the hop's
    // full description with a host filter, else the target's description);
    // empty when no file had samples.
    QString Host;
    // Period length in minutes.
    double PeriodMinutes = 0;
    // Periods aligned to whole multiples of their length.
    bool Normalized = false;
};

// The summary table, row 0 being the header row. A data row holds the
// numbers of one period (TSummaryRow); its cell texts are made from the
// column table (SummaryColumns()) in the table's cell format when they are
// read. A row can also hold plain cell texts, as the header row and the
// empty rows of the window's grid before any summary do.
//
// Like the window's string grid the table has a visible row count of its
// own: a summary writes its rows first and sets the count once at the end,
// so rows written past the count are held but not counted until then.
class TSummaryTable
{
public:
    // The window's grid before any summary: 7 columns, 5 empty rows.
    explicit TSummaryTable(int ColumnCount = 7, int RowCount = 5);

    int ColumnCount() const noexcept { return FColumnCount; }
    // Cells past a smaller count are dropped; new ones are empty.
    void SetColumnCount(int Value);
    // Visible rows, the header row included.
    int RowCount() const noexcept { return FRowCount; }
    // Rows past a smaller count are dropped; new rows are empty.
    void SetRowCount(int Value);

    // How data rows are written as text.
    const TCellFormat &CellFormat() const noexcept { return FCellFormat; }
    void SetCellFormat(const TCellFormat &Format) { FCellFormat = Format; }

    const TSummaryInfo &Info() const noexcept { return FInfo; }
    void SetInfo(const TSummaryInfo &Info) { FInfo = Info; }

    // Text of a cell; "" outside the table.
    QString Cell(int Column, int Row) const;
    // Sets a cell; the row storage grows as needed (not the visible count).
    // Columns outside 0..ColumnCount-1 are ignored. A data row becomes a row
    // of texts.
    void SetCell(int Column, int Row, const QString &Text);
    // The cells of a row, exactly ColumnCount of them.
    QStringList Row(int Row) const;
    // Writes a whole row of texts (ColumnCount cells; missing ones empty).
    void SetRow(int Row, const QStringList &Cells);
    // Writes a data row.
    void SetRow(int Row, const TSummaryRow &Data);
    // The numbers of a data row; null for a row of texts or outside the
    // stored rows.
    const TSummaryRow *DataRow(int Row) const;

private:
    struct TStoredRow
    {
        QStringList Texts;
        std::optional<TSummaryRow> Data;
    };

    TStoredRow &StoredRow(int Row);

    int FColumnCount;
    int FRowCount;
    std::vector<TStoredRow> FRows;
    TCellFormat FCellFormat;
    TSummaryInfo FInfo;
};

// The column names of a summary's header row.
QStringList SummaryHeader();
