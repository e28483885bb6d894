/*
 * Stores the summary grid as one entry per row. Each entry is either a list of cell texts or a
 * TSummaryRow, whose texts are made on reading from the column table and the cell format.
 * SetRowCount resizes both the visible count and the storage. The setters grow only the storage,
 * through StoredRow, so rows written past the count wait for the next SetRowCount. Cell and Row
 * read both kinds of row the same way.
 */
#include "SummaryTable.h"

#include <algorithm>

// Negative counts clamp to 0.
TSummaryTable::TSummaryTable(int ColumnCount, int RowCount)
    : FColumnCount(std::max(ColumnCount, 0)), FRowCount(std::max(RowCount, 0))
{
    FRows.resize(static_cast<size_t>(FRowCount));
}

void TSummaryTable::SetColumnCount(int Value)
{
    FColumnCount = std::max(Value, 0);
    // Shrinking trims stored texts. Growing leaves them short, and Cell reads the missing cells as
    // empty. Data rows are not touched.
    for (TStoredRow &row : FRows)
        if (row.Texts.size() > FColumnCount)
            row.Texts.resize(FColumnCount);
}

void TSummaryTable::SetRowCount(int Value)
{
    FRowCount = std::max(Value, 0);
    FRows.resize(static_cast<size_t>(FRowCount));
}

QString TSummaryTable::Cell(int Column, int Row) const
{
    if (Row < 0 || static_cast<size_t>(Row) >= FRows.size() || Column < 0 || Column >= FColumnCount)
        return QString();
    const TStoredRow &row = FRows[static_cast<size_t>(Row)];
    if (row.Data) {
        const std::span<const TSummaryColumn> columns = SummaryColumns();
        // Columns past the column table read empty. With the default 7 columns, position 7
        // (Jitter) is never reached, because the ColumnCount check above comes first.
        if (static_cast<size_t>(Column) >= columns.size())
            return QString();
        return columns[static_cast<size_t>(Column)].Text(*row.Data, FCellFormat);
    }
    // A text row shorter than ColumnCount reads empty past its end.
    return Column < row.Texts.size() ? row.Texts[Column] : QString();
}

TSummaryTable::TStoredRow &TSummaryTable::StoredRow(int Row)
{
    // Storage grows to reach Row while FRowCount stays as it is. Callers have already rejected a
    // negative Row.
    if (static_cast<size_t>(Row) >= FRows.size())
        FRows.resize(static_cast<size_t>(Row) + 1);
    return FRows[static_cast<size_t>(Row)];
}

void TSummaryTable::SetCell(int Column, int Row, const QString &Text)
{
    if (Row < 0 || Column < 0 || Column >= FColumnCount)
        return;
    TStoredRow &row = StoredRow(Row);
    if (row.Data) {
        // The data row's current texts are taken before Data is reset, so the other cells keep
        // what they showed. Reversing the two steps would blank them.
        row.Texts = this->Row(Row);
        row.Data.reset();
    }
    if (row.Texts.size() <= Column)
        row.Texts.resize(Column + 1);
    row.Texts[Column] = Text;
}

QStringList TSummaryTable::Row(int Row) const
{
    QStringList cells;
    cells.reserve(FColumnCount);
    for (int c = 0; c < FColumnCount; ++c)
        cells.append(Cell(c, Row));
    return cells;
}

void TSummaryTable::SetRow(int Row, const QStringList &Cells)
{
    if (Row < 0)
        return;
    TStoredRow &row = StoredRow(Row);
    // Cells past ColumnCount are dropped; a shorter list stays short and reads back empty.
    row.Texts = Cells.mid(0, FColumnCount);
    row.Data.reset();
}

void TSummaryTable::SetRow(int Row, const TSummaryRow &Data)
{
    if (Row < 0)
        return;
    TStoredRow &row = StoredRow(Row);
    // Clearing the texts keeps the rule that a row holds either texts or data, never both.
    row.Texts.clear();
    row.Data = Data;
}

const TSummaryRow *TSummaryTable::DataRow(int Row) const
{
    if (Row < 0 || static_cast<size_t>(Row) >= FRows.size())
        return nullptr;
    const TStoredRow &row = FRows[static_cast<size_t>(Row)];
    return row.Data ? &*row.Data : nullptr;
}

QStringList SummaryHeader()
{
    QStringList header;
    for (const TSummaryColumn &column : SummaryColumns())
        header.append(QString::fromLatin1(column.Title));
    return header;
}
