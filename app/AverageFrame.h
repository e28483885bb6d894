#pragma once

#include "PeriodSummary.h"
#include "SaveFileProbe.h"
#include "SummaryChart.h"
#include "SummaryTable.h"
#include "UserDialogs.h"

#include "Exceptions.h"

#include <QMainWindow>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <memory>

class QAction;
class QCheckBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QSplitter;
class QTableView;
class TDataCollector;
class TGlobalData;
class TMemoStatusLog;
class TSummaryTableModel;

// The main window: period field, open and save actions, the summary table and
// the status log. An open operation probes and sorts the chosen save files and
// summarises them per period into gridSummary; "Save &As..." writes the table
// as comma-separated or tab-delimited text.
//
// The window deletes itself when it closes (Qt::WA_DeleteOnClose); create it
// with new. A close request while a summary runs only sets ForceDone: the
// summary stops at its next check, and the window closes once it has returned.
class TframeAverages : public QMainWindow
{
    Q_OBJECT
public:
    explicit TframeAverages(QWidget *parent = nullptr);
    ~TframeAverages() override;

    // The period summary with its settings; the window's Period, ForceDone
    // and StartRange are its fields.
    TPeriodSummary Summary;
    // Period length in minutes; only editPeriodExit changes it.
    double &Period = Summary.Period;
    // Stop request for a running summary: set by the close handler.
    bool &ForceDone = Summary.ForceDone;
    // Row-emission threshold of the summary.
    qint32 &StartRange = Summary.StartRange;

    // The probed batch, sorted after a successful probe.
    TSaveFileList Files;
    // The collector the summary loads each file into.
    std::unique_ptr<TDataCollector> DataCollector;
    // The application's settings, read from the settings INI when the window
    // is made; what could not be read as stored (a sealed password that
    // cannot be opened, a value out of range) is told in the status log.
    std::unique_ptr<TGlobalData> GlobalData;
    // The summary table shown by gridSummary: row 0 the header row, then one
    // data row per period, written as text in the locale the summary ran in.
    TSummaryTable Table;

    // Controls and actions.
    QWidget *pnlSettings = nullptr;
    QLabel *lblHostName = nullptr;
    QLabel *editPeriodLabel = nullptr;
    QLineEdit *editPeriod = nullptr;
    QCheckBox *cbNormalizeToHour = nullptr;
    QPushButton *btnRegenerateData = nullptr;
    QPushButton *btnSaveToFile = nullptr;
    QProgressBar *progressBatch = nullptr;
    QTableView *gridSummary = nullptr;
    QPlainTextEdit *memoStatusLog = nullptr;
    // Holds gridSummary above memoStatusLog.
    QSplitter *splitterLog = nullptr;

    QAction *actGenerateData = nullptr;
    QAction *actGenerateForIntermediateHop = nullptr;
    QAction *actFileSaveAs = nullptr;
    QAction *actShowChart = nullptr;
    QAction *actSummariseAgain = nullptr;
    // Picks another hop of the files already chosen and summarises it.
    QAction *actChooseHop = nullptr;
    // Ctrl+C in the table.
    QAction *actCopyRows = nullptr;
    // "Copy log" in the status log's context menu: every line of the log.
    QAction *actCopyLog = nullptr;
    QAction *Exit1 = nullptr;
    QAction *About1 = nullptr;
    QMenu *File1 = nullptr;
    QMenu *View1 = nullptr;
    QMenu *Help1 = nullptr;

    // Dialog settings of "Open..." and of the save action.
    TOpenDialogSettings OpenDialog;
    TSaveDialogSettings SaveDialog;

    // Handlers. They raise errors; the Qt slots that call them pass them to
    // the application's error handler.
    void FormCreate();
    void FormClose();
    void editPeriodExit();
    void btnRegenerateDataClick(QObject *sender);
    void actFileSaveAsAccept(const TSaveDialogResult &dialog);
    void Exit1Click();

    // Summarises the files already probed again with the current period,
    // normalisation and host (F5). During a run: once the run is over.
    void SummariseAgain();
    // Summarises the files already probed again for another host (an IP
    // address text, empty for the final destination).
    void SummariseHost(const QString &hostFilter);
    // Reads the period field: a valid period is stored and written back in
    // its own form (true when it changed Period); a text that is no positive
    // period leaves Period, stays as typed and marks the field.
    bool ApplyPeriodText();
    // The header line and the selected rows (every row when none is
    // selected) as the tab-delimited export writes them, CR LF after each.
    QString SelectedRowsText() const;
    // The text of Help > About: name, version and library versions.
    static QString AboutText();
    // What the period field accepts (its tool tip while rejected).
    static QString PeriodHint();

    // The open action after its dialog: probes, sorts and summarises `fileNames`
    // (also used for files named on the command line and dropped files). Does
    // nothing while another open operation runs.
    void OpenFiles(const QStringList &fileNames);

    // Runs OpenFiles from the event loop, errors to the error handler.
    void OpenFilesLater(const QStringList &fileNames);

    // gridSummary's model over Table.
    TSummaryTableModel *SummaryModel() const { return FModel; }
    // True while an open operation (probe and summary) runs.
    bool IsBusy() const { return LBusy; }
    // True when the last summary stopped before its last file (an error or a
    // close request): the table holds only the rows it wrote.
    bool IsIncomplete() const { return LIncomplete; }
    // The chart window, created by actShowChart (null until then).
    TSummaryChartWindow *ChartWindow() const { return FChartWindow; }
    void ShowChart();

    // Save files among `fileNames` (extension .tv2, any case).
    static QStringList SaveFilesOf(const QStringList &fileNames);

protected:
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    void CreateActions();
    void CreateMenus();
    void CreateControls();
    void UpdateActions();
    void UpdateChart();
    void SetGridRowHeight(int height);
    void RestoreSettings();
    void LoadGlobalSettings();
    void ShowWrittenRows();
    void ShowTableRows();
    // The window's text of the batch's error about a file (EBatchFileError):
    // the file's name alone before what went wrong, unless that names the
    // file itself (a load error does); the row limit, no fault of the file,
    // stands alone. Other errors keep their message.
    static void NameTheFile(Exception &error);
    void ShowLogMenu(const QPoint &position);
    void StoreSettings() const;
    void ShowProgress(const QString &format, int value, int maximum);
    void RunBatch(const QStringList &fileNames, const QString &hostFilter);
    void RunBusy(const std::function<void()> &work);
    void ProbeAndSummarise(const QStringList &fileNames, const QString &hostFilter);
    void SummariseAgainLater();
    void Summarise();
    int WrittenRows() const;

    std::unique_ptr<TMemoStatusLog> FStatusLog;
    TSummaryTableModel *FModel = nullptr;
    QPointer<TSummaryChartWindow> FChartWindow;
    TSaveDialogResult LLastSave;
    bool LBusy = false;
    bool LCloseRequested = false;
    // The host filter of the batch in Files.
    QString LHostFilter;
    bool LIncomplete = false;
    bool LAgainPending = false;
    bool LCaptionSet = false;
    int LFileIndex = 0;
    int LFileCount = 0;
    // Data rows shown while a summary runs.
    int LShownRows = 0;
};
