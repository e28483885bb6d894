/*
 * Builds the main window that summarises a batch of save files per period into a table, and shows
 * that table next to a status log. The table can be saved, copied or charted. Opening through the
 * dialog, through a hop choice or by drag and drop first probes the files; only a batch that
 * passes the probe replaces Files and goes to Summarise, which fills Table through the Summary
 * object while the model and view show the rows written so far. RunBusy brackets every summary:
 * LBusy disables the actions, refuses new opens and drops, defers a close request, and queues one
 * more summary if the settings change mid-run. Work triggered from a drop or a settings change is
 * queued, so it runs outside the event that asked for it.
 */
#include "AverageFrame.h"

#include "BatchFileError.h"
#include "DataCollector.h"
#include "ErrorHandler.h"
#include "Exceptions.h"
#include "GlobalData.h"
#include "IniFile.h"
#include "MemoStatusLog.h"
#include "SelectHopForm.h"
#include "SummaryChart.h"
#include "SummaryChartData.h"
#include "SummaryExport.h"
#include "SummaryTableModel.h"
#include "TVUtils.h"
#include "WindowSettings.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QFocusEvent>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollBar>
#include <QSplitter>
#include <QStatusBar>
#include <QTableView>
#include <QTextBlock>
#include <QTextCursor>
#include <QUrl>
#include <QVBoxLayout>

#include <sodium.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <iterator>

namespace {

const char *const WindowCaption = "Trevalon Save File Analyzer V4.00";

// Initial widths of the summary table's first seven columns.
constexpr int InitialColumnWidths[] = {129, 41, 43, 41, 43, 46, 45};
// Width of every column past the first seven, used as the header's default section size.
constexpr int DefaultColumnWidth = 64;
// Starting row and header height; Summarise replaces it with a height taken from the grid's font.
constexpr int DefaultRowHeight = 18;

// A push button that shows and runs an action: its caption, hint and enabled
// state follow the action.
void BindButtonToAction(QPushButton *button, QAction *action)
{
    // Copies the action's current state onto the button; it runs once now and again on every
    // changed signal, so enabling or disabling the action in UpdateActions also greys the button.
    auto sync = [button, action] {
        button->setText(action->text());
        button->setToolTip(action->toolTip());
        button->setStatusTip(action->statusTip());
        button->setEnabled(action->isEnabled());
    };
    sync();
    QObject::connect(action, &QAction::changed, button, sync);
    // A click triggers the action, so the button, the menu item and the shortcut all run one
    // handler.
    QObject::connect(button, &QPushButton::clicked, action, &QAction::trigger);
}

} // namespace

TframeAverages::TframeAverages(QWidget *parent) : QMainWindow(parent)
{
    // An accepted close destroys the window, which is why closeEvent refuses the close while a
    // summary is still running.
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("frameAverages"));
    setWindowTitle(QString::fromLatin1(WindowCaption));
    setFont(QFont(QStringLiteral("Tahoma"), 8));
    setAcceptDrops(true);

    // Collector settings made once here; the same collector is handed by reference to every
    // GenerateSummary call.
    DataCollector = std::make_unique<TDataCollector>();
    DataCollector->SetStartingHop(1);
    DataCollector->SetThreadHitDelay(25);
    DataCollector->SetMaxSampleCount(0);
    DataCollector->SetMaxStoredSampleCount(0);

    // The actions must exist before the menus and the buttons bound to them.
    CreateActions();
    CreateMenus();
    CreateControls();
    // The shortcuts work wherever the focus is in the window.
    addActions({actGenerateData, actSummariseAgain, actFileSaveAs});
    // Files is still empty, so summarise again and choose hop start disabled.
    UpdateActions();
    statusBar()->setObjectName(QStringLiteral("statusBar"));
    // Client area 570 x 412 between the menu bar and the status bar.
    resize(570, 412 + menuBar()->sizeHint().height() + statusBar()->sizeHint().height());

    // Runs after the default resize so that a saved size replaces it; it also needs splitterLog
    // from CreateControls.
    RestoreSettings();

    // Wraps the memo made in CreateControls, and must exist before LoadGlobalSettings, which
    // appends to it.
    FStatusLog = std::make_unique<TMemoStatusLog>(memoStatusLog);
    LoadGlobalSettings();
    // The model reads Table directly; rows the summary writes show only after a Refresh.
    FModel->SetTable(&Table);
    for (int column = 0; column < static_cast<int>(std::size(InitialColumnWidths)); ++column)
        gridSummary->setColumnWidth(column, InitialColumnWidths[column]);
    Summary.StatusLog = FStatusLog.get();
    Summary.NormalizeToHour = cbNormalizeToHour->isChecked();
    // The summary reads the check box at every period crossing, and the box
    // can change while the summary lets events run.
    connect(cbNormalizeToHour, &QCheckBox::toggled, this, [this](bool checked) {
        Summary.NormalizeToHour = checked;
        if (!LBusy)
            SummariseAgainLater();
    });
    // Enter in the period field applies it the same way as leaving the field.
    connect(editPeriod, &QLineEdit::returnPressed, this, [this] { Guarded([this] { editPeriodExit(); }); });
    // The summary calls this while it works, so menus, drops and closes can arrive mid-run; LBusy
    // is what keeps them from starting another run.
    Summary.ProcessPendingEvents = [] { QCoreApplication::processEvents(); };
    // LCaptionSet tells the stopped handler in Summarise whether this run supplied a caption.
    Summary.OnCaption = [this](const QString &caption) {
        lblHostName->setText(caption);
        LCaptionSet = true;
    };
    // Records the file position that the incomplete-summary message in Summarise quotes.
    Summary.OnProgress = [this](int index, int count, const QString &fileName) {
        LFileIndex = index;
        LFileCount = count;
        ShowProgress(QStringLiteral("Summarising file %v of %m"), index, count);
        statusBar()->showMessage(QStringLiteral("File %1 of %2: %3").arg(index).arg(count).arg(fileName));
        // Shows the header row and the rows written so far.
        ShowWrittenRows();
    };

    // Runs last and replaces the field's initial "10 minutes" with a period of 60 minutes.
    FormCreate();
}

// Members such as Table are destroyed before the QWidget base deletes child widgets. Without this
// explicit delete, the view and its model, which is a child of the view, would outlive the table
// they read.
TframeAverages::~TframeAverages()
{
    // The view and its model go before the table they read.
    delete gridSummary;
    gridSummary = nullptr;
}

// Creates every action with its handler and fills in the open and save dialog descriptions; the
// handlers run their work through Guarded.
void TframeAverages::CreateActions()
{
    // Actions made here carry the File category; the ones created directly with new carry none.
    const auto makeAction = [this](const QString &name, const QString &caption) {
        auto *action = new QAction(caption, this);
        action->setObjectName(name);
        action->setProperty("Category", QStringLiteral("File"));
        return action;
    };

    actGenerateData = makeAction(QStringLiteral("actGenerateData"), QStringLiteral("Open..."));
    actGenerateData->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    // Both open actions share btnRegenerateDataClick, which tells them apart by the action pointer
    // passed in.
    connect(actGenerateData, &QAction::triggered, this,
            [this] { Guarded([this] { btnRegenerateDataClick(actGenerateData); }); });

    actGenerateForIntermediateHop =
        makeAction(QStringLiteral("actGenerateForIntermediateHop"), QStringLiteral("Open for hop..."));
    connect(actGenerateForIntermediateHop, &QAction::triggered, this,
            [this] { Guarded([this] { btnRegenerateDataClick(actGenerateForIntermediateHop); }); });

    actFileSaveAs = makeAction(QStringLiteral("actFileSaveAs"), QStringLiteral("Save &As..."));
    // "Short|Long" hint: the short part is the tool tip, the long one the status tip.
    actFileSaveAs->setToolTip(QStringLiteral("Save As"));
    actFileSaveAs->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_S), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S)});
    actFileSaveAs->setStatusTip(QStringLiteral("Saves the active file with a new name"));
    connect(actFileSaveAs, &QAction::triggered, this, [this] {
        Guarded([this] {
            // An incomplete table is saved only after the user confirms; after a stopped run the
            // status bar message quoted here holds the reason the summary stopped.
            if (LIncomplete
                && !UserDialogs().Confirm(this, QStringLiteral("Save &As...").remove(QLatin1Char('&')),
                                          statusBar()->currentMessage()
                                              + QStringLiteral("\n\nThe table holds only the rows written "
                                                               "before it stopped. Save it anyway?")))
                return;
            // The dialog starts from the last accepted choice, and the choice is stored only on
            // acceptance, so a cancelled dialog leaves the remembered file name and filter
            // unchanged.
            TSaveDialogResult chosen = LLastSave;
            if (UserDialogs().GetSaveFileName(this, SaveDialog, chosen)) {
                LLastSave = chosen;
                actFileSaveAsAccept(chosen);
            }
        });
    });

    actSummariseAgain = makeAction(QStringLiteral("actSummariseAgain"), QStringLiteral("Summarise a&gain"));
    actSummariseAgain->setShortcut(QKeySequence(Qt::Key_F5));
    actSummariseAgain->setStatusTip(QStringLiteral("Summarises the files already chosen with the current settings"));
    connect(actSummariseAgain, &QAction::triggered, this, [this] {
        Guarded([this] {
            // The period field is read first, so F5 uses a period that was typed but not yet
            // applied; rejected text keeps the old Period.
            ApplyPeriodText();
            SummariseAgain();
        });
    });

    actChooseHop = makeAction(QStringLiteral("actChooseHop"), QStringLiteral("Choose &hop..."));
    actChooseHop->setStatusTip(QStringLiteral("Summarises another hop of the files already chosen"));
    connect(actChooseHop, &QAction::triggered, this, [this] {
        Guarded([this] {
            if (LBusy || Files.empty())
                return;
            // The hop is picked in the earliest file of the batch.
            QString hostFilter;
            // A cancelled choice leaves the hop filter and the table as they were.
            if (TformSelectHop::ChooseHop(this, Files.front()->FileName, hostFilter))
                SummariseHost(hostFilter);
        });
    });

    actShowChart = new QAction(QStringLiteral("Summary &Chart..."), this);
    actShowChart->setObjectName(QStringLiteral("actShowChart"));
    connect(actShowChart, &QAction::triggered, this, [this] { Guarded([this] { ShowChart(); }); });

    Exit1 = new QAction(QStringLiteral("E&xit"), this);
    Exit1->setObjectName(QStringLiteral("Exit1"));
    connect(Exit1, &QAction::triggered, this, [this] { Guarded([this] { Exit1Click(); }); });

    About1 = new QAction(QStringLiteral("&About..."), this);
    About1->setObjectName(QStringLiteral("About1"));
    connect(About1, &QAction::triggered, this,
            [this] { Guarded([this] { UserDialogs().ShowInformation(this, QStringLiteral("About"), AboutText()); }); });

    actCopyLog = new QAction(QStringLiteral("Copy log"), this);
    actCopyLog->setObjectName(QStringLiteral("actCopyLog"));
    // Copies the whole log; offered in the log's context menu.
    connect(actCopyLog, &QAction::triggered, this,
            [this] { QApplication::clipboard()->setText(memoStatusLog->toPlainText()); });

    actCopyRows = new QAction(QStringLiteral("&Copy"), this);
    actCopyRows->setObjectName(QStringLiteral("actCopyRows"));
    actCopyRows->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_C));
    // Ctrl+C fires only while the focus is in the grid, so the log and the period field keep their
    // own copy behaviour.
    actCopyRows->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    actCopyRows->setStatusTip(QStringLiteral("Copies the selected rows (all rows when none is selected) as "
                                             "tab-delimited text"));
    connect(actCopyRows, &QAction::triggered, this,
            [this] { Guarded([this] { QApplication::clipboard()->setText(SelectedRowsText()); }); });

    // Folder is restored from the settings and moves to the folder of each accepted batch.
    OpenDialog.Title = QStringLiteral("Multi-Select Trevalon Files...");
    OpenDialog.Filter = QStringLiteral("Trevalon Files|*.tv2|All Files|*.*");
    OpenDialog.DefaultExt = QStringLiteral("*.tv2");
    OpenDialog.AllowMultiSelect = true;
    OpenDialog.HideReadOnly = true;
    OpenDialog.EnableSizing = true;
    OpenDialog.DontAddToRecent = true;

    // The save format follows the chosen filter in actFileSaveAsAccept, not this extension.
    SaveDialog.DefaultExt = QStringLiteral("csv");
    SaveDialog.Filter = QStringLiteral("Comma Separated|*.csv|Tab Delimited|*.txt");
    SaveDialog.OverwritePrompt = true;
    SaveDialog.HideReadOnly = true;
    SaveDialog.EnableSizing = true;
}

// The menus hold the same action objects as the buttons and shortcuts, so UpdateActions enables or
// disables all of them together.
void TframeAverages::CreateMenus()
{
    File1 = menuBar()->addMenu(QStringLiteral("&File"));
    File1->setObjectName(QStringLiteral("File1"));
    File1->addAction(actGenerateData);
    File1->addAction(actGenerateForIntermediateHop);
    File1->addAction(actSummariseAgain);
    File1->addAction(actChooseHop);
    File1->addSeparator();
    File1->addAction(Exit1);

    View1 = menuBar()->addMenu(QStringLiteral("&View"));
    View1->setObjectName(QStringLiteral("View1"));
    View1->addAction(actShowChart);

    Help1 = menuBar()->addMenu(QStringLiteral("&Help"));
    Help1->setObjectName(QStringLiteral("Help1"));
    Help1->addAction(About1);
}

// Builds the settings panel above a splitter that holds the grid and the log. Inside the panel
// only the caption sits in a layout; the other controls use fixed geometry.
void TframeAverages::CreateControls()
{
    auto *client = new QWidget(this);
    auto *clientLayout = new QVBoxLayout(client);
    clientLayout->setContentsMargins(0, 0, 0, 0);
    clientLayout->setSpacing(0);
    setCentralWidget(client);

    pnlSettings = new QWidget(client);
    pnlSettings->setObjectName(QStringLiteral("pnlSettings"));
    // The splitter sizes below subtract this 81-pixel height from the 412-pixel client area.
    pnlSettings->setFixedHeight(81);
    clientLayout->addWidget(pnlSettings);

    // The host caption spans the panel's top; the other controls sit at fixed
    // positions below it.
    auto *panelLayout = new QVBoxLayout(pnlSettings);
    panelLayout->setContentsMargins(0, 0, 0, 0);
    panelLayout->setSpacing(0);
    lblHostName = new QLabel(QStringLiteral("-- no files loaded --"), pnlSettings);
    lblHostName->setObjectName(QStringLiteral("lblHostName"));
    lblHostName->setAlignment(Qt::AlignCenter);
    lblHostName->setFont(QFont(QStringLiteral("Arial"), 10, QFont::Bold));
    // At least 17 pixels, taller if the bold font needs more.
    lblHostName->setFixedHeight(std::max(17, QFontMetrics(lblHostName->font()).height()));
    {
        // Tooltip colours taken from the label's own palette; Summarise sets them again from the
        // application palette.
        QPalette palette = lblHostName->palette();
        palette.setColor(QPalette::Window, palette.color(QPalette::ToolTipBase));
        palette.setColor(QPalette::WindowText, palette.color(QPalette::ToolTipText));
        lblHostName->setPalette(palette);
        lblHostName->setAutoFillBackground(true);
    }
    panelLayout->addWidget(lblHostName);
    panelLayout->addStretch(1);

    editPeriod = new QLineEdit(QStringLiteral("10 minutes"), pnlSettings);
    editPeriod->setObjectName(QStringLiteral("editPeriod"));
    // eventFilter watches this field for focus loss, which applies the period.
    editPeriod->installEventFilter(this);
    editPeriodLabel = new QLabel(QStringLiteral("Period to average"), pnlSettings);
    editPeriodLabel->setObjectName(QStringLiteral("editPeriodLabel"));
    editPeriodLabel->setBuddy(editPeriod);
    {
        // The caption ends 3 pixels left of the field, centred on it. The field
        // sits at 96; a font too wide for the caption to fit there moves the
        // field right rather than cut the caption.
        const QFontMetrics fm(editPeriodLabel->font());
        const int width = fm.horizontalAdvance(editPeriodLabel->text());
        const int height = fm.height();
        // For example, a caption 70 pixels wide gives max(96, 77) = 96, so the caption spans
        // pixels 23 to 93; a 100-pixel caption moves the field to 107 and the caption starts at 4.
        const int editLeft = std::max(96, 4 + width + 3);
        editPeriod->setGeometry(editLeft, 24, 89, 21);
        // (21 - height) / 2 centres the caption on the field: with a 13-pixel font it sits 4
        // pixels below the field's top.
        editPeriodLabel->setGeometry(editLeft - 3 - width, 24 + (21 - height) / 2, width, height);
    }

    cbNormalizeToHour = new QCheckBox(QStringLiteral("Normalize time to nearest interval"), pnlSettings);
    cbNormalizeToHour->setObjectName(QStringLiteral("cbNormalizeToHour"));
    // Checked by default; the constructor and Summarise copy its state into Summary.
    cbNormalizeToHour->setChecked(true);
    cbNormalizeToHour->setGeometry(200, 24, std::max(193, cbNormalizeToHour->sizeHint().width()),
                                   std::max(17, cbNormalizeToHour->sizeHint().height()));

    btnRegenerateData = new QPushButton(pnlSettings);
    btnRegenerateData->setObjectName(QStringLiteral("btnRegenerateData"));
    btnRegenerateData->setGeometry(8, 50, 121, 25);
    BindButtonToAction(btnRegenerateData, actGenerateData);

    btnSaveToFile = new QPushButton(pnlSettings);
    btnSaveToFile->setObjectName(QStringLiteral("btnSaveToFile"));
    btnSaveToFile->setGeometry(136, 50, 121, 25);
    BindButtonToAction(btnSaveToFile, actFileSaveAs);

    progressBatch = new QProgressBar(pnlSettings);
    progressBatch->setObjectName(QStringLiteral("progressBatch"));
    progressBatch->setGeometry(264, 52, 298, 21);
    progressBatch->setTextVisible(true);
    // Hidden until ShowProgress runs; the end of RunBusy hides it again.
    progressBatch->hide();

    // The table and the status log share the space below the panel; the
    // user moves the split.
    splitterLog = new QSplitter(Qt::Vertical, client);
    splitterLog->setObjectName(QStringLiteral("splitterLog"));
    // Neither pane can be dragged to zero height.
    splitterLog->setChildrenCollapsible(false);
    clientLayout->addWidget(splitterLog, 1);

    gridSummary = new QTableView(splitterLog);
    gridSummary->setObjectName(QStringLiteral("gridSummary"));
    // The model is a child of the view, so deleting the view in the destructor deletes the model
    // too.
    FModel = new TSummaryTableModel(gridSummary);
    gridSummary->setModel(FModel);
    gridSummary->setSelectionBehavior(QAbstractItemView::SelectRows);
    gridSummary->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Tab moves on to the next control instead of from cell to cell.
    gridSummary->setTabKeyNavigation(false);
    // With ActionsContextMenu, Copy also appears in the grid's right-click menu.
    gridSummary->addAction(actCopyRows);
    gridSummary->setContextMenuPolicy(Qt::ActionsContextMenu);
    gridSummary->setEditTriggers(QAbstractItemView::NoEditTriggers);
    gridSummary->setShowGrid(true);
    gridSummary->setWordWrap(false);
    gridSummary->setTextElideMode(Qt::ElideNone);
    gridSummary->setCornerButtonEnabled(false);
    gridSummary->verticalScrollBar()->setTracking(true);
    gridSummary->horizontalScrollBar()->setTracking(true);
    // Rows have no header and one fixed height set by SetGridRowHeight; model row r shows table
    // row r + 1, because table row 0 is the header.
    QHeaderView *rows = gridSummary->verticalHeader();
    rows->hide();
    rows->setMinimumSectionSize(1);
    rows->setSectionResizeMode(QHeaderView::Fixed);
    QHeaderView *columns = gridSummary->horizontalHeader();
    columns->setMinimumSectionSize(1);
    columns->setDefaultSectionSize(DefaultColumnWidth);
    columns->setSectionResizeMode(QHeaderView::Interactive);
    columns->setStretchLastSection(false);
    // Clicking a header neither sorts nor selects a column.
    columns->setSectionsClickable(false);
    columns->setHighlightSections(false);
    columns->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Header and data rows share a single height.
    SetGridRowHeight(DefaultRowHeight);
    splitterLog->addWidget(gridSummary);

    memoStatusLog = new QPlainTextEdit(client);
    memoStatusLog->setObjectName(QStringLiteral("memoStatusLog"));
    splitterLog->addWidget(memoStatusLog);
    // Extra height goes to the grid, so the log keeps its size when the window grows.
    splitterLog->setStretchFactor(0, 1);
    splitterLog->setStretchFactor(1, 0);
    // 267 pixels for the grid and 64 for the log fill the client area under the panel;
    // RestoreSettings may replace these sizes.
    splitterLog->setSizes({412 - 81 - 64, 64});
    memoStatusLog->setReadOnly(true);
    memoStatusLog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memoStatusLog->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(memoStatusLog, &QPlainTextEdit::customContextMenuRequested, this,
            [this](const QPoint &position) { ShowLogMenu(position); });
}

// Applies the stored window settings; a missing value leaves the default set in the constructor.
void TframeAverages::RestoreSettings()
{
    const TWindowSettings settings = TWindowSettings::Load();
    if (settings.Size.isValid())
        resize(settings.Size.expandedTo(minimumSizeHint()));
    if (!settings.SplitterState.isEmpty())
        splitterLog->restoreState(settings.SplitterState);
    OpenDialog.Folder = settings.LastFolder;
    // Maximising after the resize keeps the saved size as the normal size the window returns to.
    if (settings.Maximized)
        setWindowState(windowState() | Qt::WindowMaximized);
}

// Reads the global settings from the same file as the window settings and logs each line the
// loader reports, prefixed with the file name.
void TframeAverages::LoadGlobalSettings()
{
    // Replaced before the read, so GlobalData is never null after this call, even when reading
    // fails.
    GlobalData = std::make_unique<TGlobalData>();
    const QString fileName = TWindowSettings::FileName();
    try {
        const TIniFile ini(fileName);
        GlobalData->LoadSettings(ini);
        for (const QString &line : GlobalData->LoadLog())
            FStatusLog->Append(QStringLiteral("%1: %2").arg(fileName, line));
    } catch (const Exception &error) {
        // The window still starts; the settings read before the error stay.
        FStatusLog->Append(QStringLiteral("%1: %2").arg(fileName, error.Message()));
    }
}

void TframeAverages::StoreSettings() const
{
    TWindowSettings settings;
    settings.Maximized = isMaximized();
    // When maximised the normal size is stored, so the maximised size never becomes the saved
    // normal size.
    settings.Size = settings.Maximized ? normalGeometry().size() : size();
    settings.SplitterState = splitterLog->saveState();
    settings.LastFolder = OpenDialog.Folder;
    settings.Save();
}

// Builds copy text: the header row, then the selected rows in table order, each line ended by CR
// LF. With no selection, every data row is copied.
QString TframeAverages::SelectedRowsText() const
{
    QList<int> rows;
    for (const QModelIndex &index : gridSummary->selectionModel()->selectedRows())
        rows << index.row() + 1; // model row r is table row r + 1
    // Sorting puts the copy in table order whatever order the rows were picked in: selecting model
    // rows 4 then 1 copies table rows 2 and 5.
    std::sort(rows.begin(), rows.end());
    // With nothing selected and only the header in the table, the text is just the header line.
    if (rows.isEmpty())
        for (int row = 1; row < Table.RowCount(); ++row)
            rows << row;
    QString text = SummaryLine(Table.Row(0), true) + QStringLiteral("\r\n");
    for (const int row : rows)
        text += SummaryLine(Table.Row(row), true) + QStringLiteral("\r\n");
    return text;
}

// Lists the build version and the Qt, zlib and libsodium versions reported by the libraries at run
// time.
QString TframeAverages::AboutText()
{
    return QStringLiteral("<p><b>Trevalon MultiFile Export</b> %1</p>"
                          "<p>Summarises Trevalon save files per period.</p>"
                          "<p>Qt %2<br>zlib %3<br>libsodium %4</p>")
        .arg(QStringLiteral(TV_VERSION), QString::fromLatin1(qVersion()), QString::fromLatin1(zlibVersion()),
             QString::fromLatin1(sodium_version_string()));
}

// The header is fixed at the row height so the header and data rows match.
void TframeAverages::SetGridRowHeight(int height)
{
    gridSummary->verticalHeader()->setDefaultSectionSize(height);
    gridSummary->horizontalHeader()->setFixedHeight(height);
}

void TframeAverages::FormCreate()
{
    // Period is held in minutes.
    Period = 60;
    editPeriod->setText(QStringLiteral("60 minutes"));
}

void TframeAverages::FormClose()
{
    // Called first in every close attempt, including one refused while a summary runs.
    ForceDone = true;
}

void TframeAverages::Exit1Click()
{
    close();
}

// Parses the period field into Period, in minutes, and rewrites the field in standard form. It
// returns true only when Period changed, so callers summarise again only then.
bool TframeAverages::ApplyPeriodText()
{
    const qint64 milliseconds = TextToDuration(editPeriod->text(), -1);
    // A result of zero or less is rejected.
    if (milliseconds <= 0) {
        // Kept as typed, marked, until the user mends it; Period stays.
        editPeriod->setProperty("rejected", true);
        editPeriod->setStyleSheet(QStringLiteral("QLineEdit { background-color: #ffc8c8; }"));
        editPeriod->setToolTip(PeriodHint());
        statusBar()->showMessage(QStringLiteral("Not a period: %1").arg(PeriodHint()));
        return false;
    }
    editPeriod->setProperty("rejected", false);
    editPeriod->setStyleSheet(QString());
    editPeriod->setToolTip(QString());
    // For example, "1.5 hours" gives 5,400,000 ms, which is 90 minutes; the field is then
    // rewritten from those rounded milliseconds.
    const double minutes = static_cast<double>(milliseconds) / 60000.0;
    // Compared in minutes, so retyping the same period in other units, such as "1 hour" for 60
    // minutes, returns false and starts no new summary.
    const bool changed = minutes != Period;
    Period = minutes;
    editPeriod->setText(DurationToText(std::llround(Period * 60000.0)));
    return changed;
}

QString TframeAverages::PeriodHint()
{
    return QStringLiteral("A period is a positive number with a unit, for example \"10 minutes\", \"1.5 hours\" or "
                          "\"1 day\" (a number alone counts as seconds).");
}

void TframeAverages::editPeriodExit()
{
    // Queued rather than run here, because this is reached from a focus change or Enter while
    // other events are being handled.
    if (ApplyPeriodText())
        SummariseAgainLater();
}

bool TframeAverages::eventFilter(QObject *watched, QEvent *event)
{
    // Leaving the period field for another control of this window; focus lost
    // to another window or to a menu (a popup, or the menu bar entered with
    // Alt, which hands the focus back) is no exit.
    if (watched == editPeriod && event->type() == QEvent::FocusOut) {
        const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
        if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason
            && reason != Qt::MenuBarFocusReason) {
            // Towards the open button the open action applies the period
            // itself, for its own batch.
            if (QApplication::focusWidget() == btnRegenerateData)
                Guarded([this] { ApplyPeriodText(); });
            else
                Guarded([this] { editPeriodExit(); });
        }
    }
    // The event is passed on in every case, so the field still loses focus normally.
    return QMainWindow::eventFilter(watched, event);
}

// While a summary runs the close is refused and LCloseRequested is set; the end of RunBusy then
// calls close again, which comes back here with LBusy false.
void TframeAverages::closeEvent(QCloseEvent *event)
{
    Guarded([this] { FormClose(); });
    if (LBusy) {
        // The summary holds the window's state; close once it has returned.
        LCloseRequested = true;
        event->ignore();
        return;
    }
    // The chart window is closed along with this one.
    if (FChartWindow)
        FChartWindow->close();
    try {
        StoreSettings();
    } catch (const std::exception &) {
        // Settings that cannot be written must not keep the window open.
    }
    event->accept();
}

// Keeps only names ending in .tv2 in any letter case; the drag handlers use it to decide
// acceptance and the drop handler to pick the files to open.
QStringList TframeAverages::SaveFilesOf(const QStringList &fileNames)
{
    QStringList result;
    for (const QString &name : fileNames)
        if (name.endsWith(QLatin1String(".tv2"), Qt::CaseInsensitive))
            result << name;
    return result;
}

namespace {

// Null mime data, or data without URLs, gives an empty list; non-local URLs are skipped.
QStringList LocalFilesOf(const QMimeData *mime)
{
    QStringList names;
    if (!mime || !mime->hasUrls())
        return names;
    for (const QUrl &url : mime->urls())
        if (url.isLocalFile())
            names << url.toLocalFile();
    return names;
}

} // namespace

// Accepted only when no summary is running and the drag holds at least one local .tv2 file;
// dragMoveEvent repeats the same test on every move.
void TframeAverages::dragEnterEvent(QDragEnterEvent *event)
{
    if (!LBusy && !SaveFilesOf(LocalFilesOf(event->mimeData())).isEmpty())
        event->acceptProposedAction();
    else
        event->ignore();
}

void TframeAverages::dragMoveEvent(QDragMoveEvent *event)
{
    if (!LBusy && !SaveFilesOf(LocalFilesOf(event->mimeData())).isEmpty())
        event->acceptProposedAction();
    else
        event->ignore();
}

void TframeAverages::dropEvent(QDropEvent *event)
{
    const QStringList names = SaveFilesOf(LocalFilesOf(event->mimeData()));
    if (LBusy || names.isEmpty()) {
        event->ignore();
        return;
    }
    // Only the .tv2 names are opened; any other dropped files are left out.
    event->acceptProposedAction();
    // Not inside the drop itself: the summary lets events run.
    OpenFilesLater(names);
}

void TframeAverages::OpenFilesLater(const QStringList &fileNames)
{
    // fileNames is captured by value because the caller's list is gone by the time the queued call
    // runs.
    QMetaObject::invokeMethod(
        this, [this, fileNames] { Guarded([&] { OpenFiles(fileNames); }); }, Qt::QueuedConnection);
}

void TframeAverages::UpdateActions()
{
    // Every open and save path is disabled while busy; summarising again or choosing a hop also
    // needs a probed batch in Files.
    actGenerateData->setEnabled(!LBusy);
    actGenerateForIntermediateHop->setEnabled(!LBusy);
    actFileSaveAs->setEnabled(!LBusy);
    actSummariseAgain->setEnabled(!LBusy && !Files.empty());
    actChooseHop->setEnabled(!LBusy && !Files.empty());
}

// format uses QProgressBar's %v and %m placeholders, so "Summarising file %v of %m" with 3 and 10
// reads "Summarising file 3 of 10". repaint draws it at once, because the summary runs on this
// thread.
void TframeAverages::ShowProgress(const QString &format, int value, int maximum)
{
    progressBatch->setRange(0, maximum);
    progressBatch->setValue(value);
    progressBatch->setFormat(format);
    progressBatch->show();
    progressBatch->repaint();
}

void TframeAverages::btnRegenerateDataClick(QObject *sender)
{
    if (LBusy)
        return;
    // A cancelled dialog returns no names, and nothing changes.
    const QStringList fileNames = UserDialogs().GetOpenFileNames(this, OpenDialog);
    if (fileNames.isEmpty())
        return;
    // From the menu or a shortcut the focus may still be in the period field:
    // its text counts as on the button path.
    ApplyPeriodText();
    // Empty: the summary of the final destination.
    QString hostFilter;
    // The hop is chosen in the first file selected; no choice, no summary.
    if (sender == actGenerateForIntermediateHop && !TformSelectHop::ChooseHop(this, fileNames.first(), hostFilter))
        return;
    RunBatch(fileNames, hostFilter);
}

// Path taken by dropped files: always the final destination, with no hop choice.
void TframeAverages::OpenFiles(const QStringList &fileNames)
{
    if (LBusy || fileNames.isEmpty())
        return;
    ApplyPeriodText();
    RunBatch(fileNames, QString());
}

void TframeAverages::RunBusy(const std::function<void()> &work)
{
    // Nothing may start another open or save while the summary lets events
    // run; a close request meanwhile is carried out when the run is over.
    LBusy = true;
    UpdateActions();
    // The guard runs on a normal return and on an exception alike, so LBusy is cleared and a
    // deferred close or summary still happens after a failed run.
    const auto done = qScopeGuard([this] {
        LBusy = false;
        progressBatch->hide();
        UpdateActions();
        FModel->Refresh();
        Guarded([this] { UpdateChart(); });
        // A pending close takes precedence over a pending summary.
        if (LCloseRequested)
            close();
        else if (LAgainPending)
            SummariseAgainLater();
    });
    // Cleared before the work starts, so only requests made during this run count.
    LAgainPending = false;
    work();
}

void TframeAverages::RunBatch(const QStringList &fileNames, const QString &hostFilter)
{
    // The lambda captures by reference; RunBusy calls it before returning.
    RunBusy([&] { ProbeAndSummarise(fileNames, hostFilter); });
}

void TframeAverages::SummariseAgain()
{
    // While busy, the request is remembered and RunBusy queues it when the current run ends, so
    // repeated requests collapse into one.
    if (LBusy) {
        LAgainPending = true;
        return;
    }
    if (Files.empty())
        return;
    RunBusy([this] { Summarise(); });
}

void TframeAverages::SummariseAgainLater()
{
    // Queued so the summary never starts inside the signal handler that asked for it.
    QMetaObject::invokeMethod(
        this, [this] { Guarded([this] { SummariseAgain(); }); }, Qt::QueuedConnection);
}

void TframeAverages::SummariseHost(const QString &hostFilter)
{
    if (LBusy || Files.empty())
        return;
    // Keeps the batch and changes only the hop filter before summarising again.
    LHostFilter = hostFilter;
    RunBusy([this] { Summarise(); });
}

void TframeAverages::ProbeAndSummarise(const QStringList &fileNames, const QString &hostFilter)
{
    // A refused batch leaves the previous one in place: its files, its caption
    // and its rows still belong together.
    TSaveFileList probed;
    try {
        ProbeSaveFiles(fileNames, probed, FStatusLog.get(), [this](int index, int count, const QString &) {
            ShowProgress(QStringLiteral("Probing file %v of %m"), index, count);
        });
    } catch (Exception &error) {
        // The message gains the file's name before it is logged and rethrown to Guarded; Files and
        // the table stay as they were.
        NameTheFile(error);
        FStatusLog->Append(error.Message());
        statusBar()->showMessage(QStringLiteral("Batch refused: the table still shows the previous summary"));
        throw;
    } catch (...) {
        statusBar()->showMessage(QStringLiteral("Batch refused: the table still shows the previous summary"));
        throw;
    }
    // Only a successful probe changes the batch, the hop filter and the folder the next open
    // dialog starts in.
    Files = std::move(probed);
    LHostFilter = hostFilter;
    OpenDialog.Folder = QFileInfo(fileNames.constFirst()).absolutePath();
    Summarise();
}

int TframeAverages::WrittenRows() const
{
    // The table is cut to its header row before a summary, so every data row
    // stored past it was written by that summary.
    int rows = LShownRows;
    // Counts on from LShownRows, so each progress call only probes rows past those already shown.
    // For example, with 5 rows shown and data in rows 6 and 7, the result is 7.
    while (Table.DataRow(rows + 1))
        ++rows;
    return rows;
}

void TframeAverages::ShowWrittenRows()
{
    LShownRows = WrittenRows();
    // The table's row count then covers the header and the written rows, no more.
    Table.SetRowCount(1 + LShownRows);
    ShowTableRows();
}

void TframeAverages::ShowTableRows()
{
    // The view follows new rows unless the user has scrolled away from the
    // end.
    QScrollBar *bar = gridSummary->verticalScrollBar();
    // At the end when value equals maximum; a table that fits without scrolling has maximum 0 and
    // so always follows.
    const bool follow = bar->value() >= bar->maximum();
    FModel->Refresh();
    if (follow)
        gridSummary->scrollToBottom();
}

// Only batch file errors are rewritten; other exceptions keep their message. A detail that already
// names the file, or the row-limit message, is used as it stands; any other detail gets the file's
// bare name in front, as in "a.tv2: detail".
void TframeAverages::NameTheFile(Exception &error)
{
    const auto *file = dynamic_cast<const EBatchFileError *>(&error);
    if (!file)
        return;
    if (file->DetailNamesFile() || file->Detail() == TPeriodSummary::RowLimitMessage())
        error.SetMessage(file->Detail());
    else
        error.SetMessage(QStringLiteral("%1: %2").arg(QFileInfo(file->FileName()).fileName(), file->Detail()));
}

void TframeAverages::ShowLogMenu(const QPoint &position)
{
    // The menu is owned here and deleted when exec returns.
    std::unique_ptr<QMenu> menu(memoStatusLog->createStandardContextMenu(position));
    menu->addSeparator();
    menu->addAction(actCopyLog);
    menu->exec(memoStatusLog->viewport()->mapToGlobal(position));
}

// Runs one summary of Files into Table; callers run it inside RunBusy.
void TframeAverages::Summarise()
{
    // Row height from the grid's font: the height of "Hgqp" plus 4.
    const int rowHeight = QFontMetrics(gridSummary->font()).height() + 4;
    if (rowHeight != gridSummary->verticalHeader()->defaultSectionSize())
        SetGridRowHeight(rowHeight);
    // The host caption is drawn opaque in the tooltip colours.
    {
        QPalette palette = lblHostName->palette();
        palette.setColor(QPalette::Window, QApplication::palette().color(QPalette::ToolTipBase));
        palette.setColor(QPalette::WindowText, QApplication::palette().color(QPalette::ToolTipText));
        lblHostName->setPalette(palette);
        lblHostName->setAutoFillBackground(true);
    }

    // The table's cells follow the locale of the time the summary runs.
    Summary.UseCellFormat(TCellFormat(QLocale()));
    Summary.NormalizeToHour = cbNormalizeToHour->isChecked();

    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The guard restores the cursor on every exit, including an exception.
    const auto normalCursor = qScopeGuard([] { QApplication::restoreOverrideCursor(); });
    // No row of an earlier summary may stay below the rows of this one.
    Table.SetRowCount(1);
    // Per-run state reset before GenerateSummary; the progress callback and the stopped handler
    // read it.
    LIncomplete = false;
    LCaptionSet = false;
    LFileIndex = 0;
    LFileCount = static_cast<int>(Files.size());
    statusBar()->clearMessage();
    LShownRows = 0;
    FModel->Refresh();
    // Marks the table incomplete for the save prompt and shows the rows written so far. If the run
    // set no caption, the first file's target address becomes the caption. The status bar reports
    // the file reached and the reason.
    const auto stopped = [this](const QString &why) {
        LIncomplete = true;
        Table.SetRowCount(1 + WrittenRows());
        ShowTableRows();
        if (!LCaptionSet && !Files.empty())
            lblHostName->setText(Files.front()->TargetIPAddress);
        statusBar()->showMessage(QStringLiteral("Incomplete summary: stopped at file %1 of %2 (%3)")
                                     .arg(LFileIndex)
                                     .arg(LFileCount)
                                     .arg(why));
    };
    try {
        // The summary calls OnProgress, OnCaption and ProcessPendingEvents while it runs, so the
        // window's events, including check box changes and close requests, are handled inside this
        // call.
        Summary.GenerateSummary(Files, LHostFilter, *DataCollector, Table);
    } catch (Exception &error) {
        NameTheFile(error);
        FStatusLog->Append(error.Message());
        stopped(error.Message());
        throw;
    } catch (const std::exception &error) {
        stopped(QString::fromLocal8Bit(error.what()));
        throw;
    }
    // Counts as stopped by the user only when Summary.ForceDone is set and progress has not
    // reached the last file.
    if (Summary.ForceDone && LFileIndex < LFileCount) {
        stopped(QStringLiteral("stopped by the user"));
        return;
    }
    // The rows of the last periods, written as the summary ended.
    ShowTableRows();
    // The count leaves out the header row: a table of 25 rows from 3 files reads "24 rows from 3
    // files".
    statusBar()->showMessage(
        QStringLiteral("%1 rows from %2 files").arg(Table.RowCount() - 1).arg(static_cast<int>(Files.size())));
}

void TframeAverages::actFileSaveAsAccept(const TSaveDialogResult &dialog)
{
    // Refused while a summary is writing Table.
    if (LBusy)
        return;
    // The second filter is "Tab Delimited"; the typed extension does not count.
    const QString kind = dialog.FilterIndex == 2 ? QStringLiteral("txt") : QStringLiteral("csv");
    SaveSummaryToFile(Table, dialog.FileName, kind);
}

void TframeAverages::UpdateChart()
{
    // A hidden chart is brought up to date when it is shown again.
    if (!FChartWindow || !FChartWindow->isVisible())
        return;
    // Rebuilt from the whole Table, with the host caption passed along.
    FChartWindow->SetPeriods(ChartPeriodsOf(Table), lblHostName->text());
}

void TframeAverages::ShowChart()
{
    // Created on first use and then kept; showing a hidden chart refreshes it, because UpdateChart
    // skips hidden windows.
    if (!FChartWindow) {
        FChartWindow = new TSummaryChartWindow(this);
        FChartWindow->setObjectName(QStringLiteral("formSummaryChart"));
    }
    const bool wasHidden = !FChartWindow->isVisible();
    FChartWindow->show();
    if (wasHidden)
        UpdateChart();
    FChartWindow->raise();
    FChartWindow->activateWindow();
}
