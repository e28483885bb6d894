#pragma once

#include <QDialog>
#include <QString>

#include <memory>

class QAction;
class TDataCollector;
class TObject;
class TTrevalonGrid;

// The hop-selection window of "Open for hop...": one save file in a trace
// grid; a double-click (or closing the window) picks the current hop.
//
// The window owns its collector and the grid bound to it. ChooseHop makes
// one for a single choice and frees it afterwards, so that no data set
// outlives the choice.
class TformSelectHop : public QDialog
{
    Q_OBJECT
public:
    explicit TformSelectHop(QWidget *parent = nullptr);
    ~TformSelectHop() override;

    std::unique_ptr<TDataCollector> DataCollector1;
    TTrevalonGrid *TrevalonGrid1 = nullptr;
    // Context menu of the grid: the text report with and without samples.
    QAction *actCopyAsTextSummary = nullptr;
    QAction *actCopyAsText = nullptr;

    // Closes the window: the current hop is the choice.
    void TrevalonGrid1DblClick(TObject *Sender);

    // The address of the hop chosen (empty when no host is selected when
    // the window closes, e.g. with the round-trip row current).
    QString ChosenHostAddress() const;

    // Loads `fileName` (errors are raised; the window is then not shown),
    // shows it modally and returns whether a host was chosen; its address
    // goes to `hostAddress`. The window is freed before returning.
    static bool ChooseHop(QWidget *owner, const QString &fileName, QString &hostAddress);
};
