#pragma once

#include <QString>
#include <QStringList>

#include <vector>

// The summary table: rows of cell texts, row 0 being the header row. Like
// the window's string grid it has a visible row count of its own: a summary
// writes its rows first and sets the count once at the end, so rows written
// past the count are held but not counted until then.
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

    // Text of a cell; "" outside the table.
    QString Cell(int Column, int Row) const;
    // Sets a cell; the row storage grows as needed (not the visible count).
    // Columns outside 0..ColumnCount-1 are ignored.
    void SetCell(int Column, int Row, const QString &Text);
    // The cells of a row, exactly ColumnCount of them.
    QStringList Row(int Row) const;
    // Writes a whole row (ColumnCount cells; missing ones empty).
    void SetRow(int Row, const QStringList &Cells);

private:
    QStringList &StoredRow(int Row);

    int FColumnCount;
    int FRowCount;
    std::vector<QStringList> FRows;
};

// The column names of a summary's header row.
QStringList SummaryHeader();
