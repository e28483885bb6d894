#include "SummaryTable.h"

#include <algorithm>

TSummaryTable::TSummaryTable(int ColumnCount, int RowCount)
    : FColumnCount(std::max(ColumnCount, 0)), FRowCount(std::max(RowCount, 0))
{
    FRows.resize(static_cast<size_t>(FRowCount));
}

void TSummaryTable::SetColumnCount(int Value)
{
    FColumnCount = std::max(Value, 0);
    for (QStringList &row : FRows)
        if (row.size() > FColumnCount)
            row.resize(FColumnCount);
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
    const QStringList &row = FRows[static_cast<size_t>(Row)];
    return Column < row.size() ? row[Column] : QString();
}

QStringList &TSummaryTable::StoredRow(int Row)
{
    if (static_cast<size_t>(Row) >= FRows.size())
        FRows.resize(static_cast<size_t>(Row) + 1);
    return FRows[static_cast<size_t>(Row)];
}

void TSummaryTable::SetCell(int Column, int Row, const QString &Text)
{
    if (Row < 0 || Column < 0 || Column >= FColumnCount)
        return;
    QStringList &row = StoredRow(Row);
    if (row.size() <= Column)
        row.resize(Column + 1);
    row[Column] = Text;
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
    QStringList &row = StoredRow(Row);
    row = Cells.mid(0, FColumnCount);
}

QStringList SummaryHeader()
{
    return {QStringLiteral("Time"),  QStringLiteral("PL%"),   QStringLiteral("Avg"),  QStringLiteral("Min"),
            QStringLiteral("Max"),   QStringLiteral("Count"), QStringLiteral("Lost"), QStringLiteral("Jitter")};
}
