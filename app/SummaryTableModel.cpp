/*
 * Exposes a summary table to Qt views and keeps its own row and column counts in FRows and
 * FColumns, so views see a change only when Refresh() announces it. SetTable stores the source and
 * refreshes. data and headerData read the cells from the source on each call, checked against the
 * reported counts.
 */
#include "SummaryTableModel.h"

#include "SummaryTable.h"

#include <algorithm>

TSummaryTableModel::TSummaryTableModel(QObject *parent) : QAbstractTableModel(parent) {}

void TSummaryTableModel::SetTable(const TSummaryTable *source)
{
    FSource = source;
    Refresh();
}

void TSummaryTableModel::Refresh()
{
    // Source row 0 is the header, so a one-row table gives 0 model rows; the max keeps an empty
    // table from giving -1.
    const int rows = FSource ? std::max(0, FSource->RowCount() - 1) : 0;
    const int columns = FSource ? std::max(0, FSource->ColumnCount()) : 0;

    // Each branch sets the count between begin and end, so the view reads the new count only
    // inside the announced change; for example, FColumns 3 and columns 5 inserts columns 3 to 4.
    if (columns > FColumns) {
        beginInsertColumns(QModelIndex(), FColumns, columns - 1);
        FColumns = columns;
        endInsertColumns();
    } else if (columns < FColumns) {
        beginRemoveColumns(QModelIndex(), columns, FColumns - 1);
        FColumns = columns;
        endRemoveColumns();
    }
    if (rows > FRows) {
        beginInsertRows(QModelIndex(), FRows, rows - 1);
        FRows = rows;
        endInsertRows();
    } else if (rows < FRows) {
        beginRemoveRows(QModelIndex(), rows, FRows - 1);
        FRows = rows;
        endRemoveRows();
    }
    // Texts can change while the counts stay the same, so every header and cell is repainted; with
    // either count at 0 there is no valid range, so dataChanged is skipped.
    if (FColumns > 0) {
        emit headerDataChanged(Qt::Horizontal, 0, FColumns - 1);
        if (FRows > 0)
            emit dataChanged(index(0, 0), index(FRows - 1, FColumns - 1), {Qt::DisplayRole});
    }
}

int TSummaryTableModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : FRows;
}

int TSummaryTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : FColumns;
}

QVariant TSummaryTableModel::data(const QModelIndex &index, int role) const
{
    // Rows the source gained since the last Refresh() fail this check and show nothing until the
    // next one.
    if (role != Qt::DisplayRole || !FSource || !index.isValid() || index.row() >= FRows || index.column() >= FColumns)
        return QVariant();
    return FSource->Cell(index.column(), index.row() + 1);
}

QVariant TSummaryTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal || !FSource || section < 0 || section >= FColumns)
        return QVariant();
    return FSource->Cell(section, 0);
}
