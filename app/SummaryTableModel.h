#pragma once

#include <QAbstractTableModel>

class TSummaryTable;

// A Qt model over a summary table: row 0 of the table is the horizontal
// header, table row r + 1 is model row r, and the cells show the table's
// texts (a data row's texts are its numbers written by the column table in
// the table's cell format). The model reports the
// counts it read at the last Refresh(), so the table may change behind it (a
// summary writes its rows first and sets the row count when it ends);
// Refresh() then announces the change by inserting or removing rows and
// columns, which keeps the view's column widths and row height, and repaints
// the cells. Cells are read from the table when they are drawn.
class TSummaryTableModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    explicit TSummaryTableModel(QObject *parent = nullptr);

    // The source must outlive the model or be replaced first; null empties it.
    void SetTable(const TSummaryTable *source);
    const TSummaryTable *Table() const { return FSource; }
    void Refresh();

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    const TSummaryTable *FSource = nullptr;
    int FRows = 0;    // data rows reported (source rows - 1)
    int FColumns = 0; // columns reported
};
