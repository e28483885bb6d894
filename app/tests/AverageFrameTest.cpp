#include "AppTestSupport.h"

#include "GlobalData.h"
#include "SecretBox.h"
#include "SummaryTableModel.h"
#include "WindowSettings.h"

#include <QChart>
#include <QCheckBox>
#include <QClipboard>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScrollBar>
#include <QSplitter>
#include <QStatusBar>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numeric>
#include <utility>
#include <vector>

namespace {

QStringList MenuTexts(QMenu *menu)
{
    QStringList texts;
    for (QAction *action : menu->actions())
        texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
    return texts;
}

QStringList ReadLines(const QString &fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QString text = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(text.endsWith(QLatin1String("\r\n")));
    text.chop(2);
    return text.split(QStringLiteral("\r\n"));
}

// The rectangle of `widget` in the coordinates of the window's client area.
QRect ClientRect(const TframeAverages &window, const QWidget *widget)
{
    return QRect(widget->mapTo(window.centralWidget(), QPoint(0, 0)), widget->size());
}

// The controls that the Tab key visits from `first` until it comes back.
QList<QWidget *> TabOrder(QWidget *first)
{
    QList<QWidget *> order;
    QWidget *widget = first;
    do {
        if ((widget->focusPolicy() & Qt::TabFocus) && widget->isVisible() && widget->isEnabled())
            order << widget;
        widget = widget->nextInFocusChain();
    } while (widget != first && order.size() < 50);
    return order;
}

// Expects the grid's columns to hold the texts of the table: the headers, and
// the period starts of the Time column.
void ExpectColumnsHoldTheirTexts(const TframeAverages &window)
{
    const QTableView *grid = window.gridSummary;
    const QFontMetrics headerFont(grid->horizontalHeader()->font());
    const QFontMetrics cellFont(grid->font());
    for (int c = 0; c < window.Table.ColumnCount(); ++c)
        EXPECT_GE(grid->columnWidth(c), headerFont.horizontalAdvance(window.Table.Cell(c, 0))) << c;
    for (int row = 1; row < window.Table.RowCount(); ++row)
        EXPECT_GE(grid->columnWidth(0), cellFont.horizontalAdvance(window.Table.Cell(0, row))) << row;
}

// Counted samples (received and lost) of the target across the files.
qint64 CountedSamples(const QStringList &names)
{
    qint64 counted = 0;
    for (const QString &name : names) {
        TDataCollector collector;
        collector.LoadFromFile(name);
        const TCustomHostInfo *target =
            collector.Routes()->AllHosts()->Entry(collector.Routes()->AllHosts()->Count() - 1);
        for (qint32 s = 0; s < collector.SampleCount(); ++s) {
            const TSample v = target->Items(s);
            if (v >= 0 || v == SAMPLE_LOST)
                ++counted;
        }
    }
    return counted;
}

} // namespace

TEST_F(TWindowTest, StartsWithItsTextsAndSettings)
{
    TframeAverages &w = *Window;
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Trevalon Save File Analyzer V4.00"));
    EXPECT_EQ(w.editPeriod->text(), QStringLiteral("60 minutes"));
    EXPECT_EQ(w.Period, 60.0);
    EXPECT_FALSE(w.ForceDone);
    EXPECT_EQ(w.StartRange, 0);
    EXPECT_EQ(w.lblHostName->text(), QStringLiteral("-- no files loaded --"));
    EXPECT_TRUE(w.cbNormalizeToHour->isChecked());
    EXPECT_EQ(w.btnRegenerateData->text(), QStringLiteral("Open..."));
    EXPECT_EQ(w.btnSaveToFile->text(), QStringLiteral("Save &As..."));
    EXPECT_FALSE(w.progressBatch->isVisible());
    EXPECT_EQ(w.editPeriodLabel->text(), QStringLiteral("Period to average"));
    EXPECT_EQ(w.editPeriodLabel->buddy(), w.editPeriod);
    EXPECT_EQ(w.cbNormalizeToHour->text(), QStringLiteral("Normalize time to nearest interval"));

    EXPECT_EQ(w.font().family(), QStringLiteral("Tahoma"));
    EXPECT_EQ(w.font().pointSize(), 8);
    // The host caption: centred, in the tooltip colours.
    EXPECT_EQ(w.lblHostName->alignment(), Qt::AlignCenter);
    EXPECT_EQ(w.lblHostName->font().family(), QStringLiteral("Arial"));
    EXPECT_EQ(w.lblHostName->font().pointSize(), 10);
    EXPECT_TRUE(w.lblHostName->font().bold());
    EXPECT_TRUE(w.lblHostName->autoFillBackground());
    EXPECT_EQ(w.lblHostName->palette().color(QPalette::Window), QApplication::palette().color(QPalette::ToolTipBase));
    EXPECT_EQ(w.lblHostName->palette().color(QPalette::WindowText),
              QApplication::palette().color(QPalette::ToolTipText));

    EXPECT_EQ(MenuTexts(w.File1),
              (QStringList{"Open...", "Open for hop...", "Summarise a&gain", "Choose &hop...", "-", "E&xit"}));
    EXPECT_EQ(MenuTexts(w.Help1), (QStringList{"&About..."}));
    for (QAction *action : {w.actGenerateData, w.actGenerateForIntermediateHop, w.actFileSaveAs})
        EXPECT_EQ(action->property("Category").toString(), QStringLiteral("File"))
            << action->objectName().toStdString();
    EXPECT_EQ(w.actGenerateData->shortcut(), QKeySequence(QStringLiteral("Ctrl+O")));
    EXPECT_EQ(w.actFileSaveAs->shortcuts(), (QList<QKeySequence>{QKeySequence(QStringLiteral("Ctrl+S")),
                                                                 QKeySequence(QStringLiteral("Ctrl+Shift+S"))}));
    EXPECT_EQ(w.actSummariseAgain->shortcut(), QKeySequence(Qt::Key_F5));
    // "&About..." names the program, its version and the libraries.
    w.About1->trigger();
    ASSERT_EQ(Dialogs->Informations.size(), 1);
    for (const char *part : {"Trevalon MultiFile Export", "Qt ", "zlib ", "libsodium "})
        EXPECT_TRUE(Dialogs->Informations[0].contains(QLatin1String(part))) << part;
    EXPECT_TRUE(Dialogs->Informations[0].contains(QLatin1String(qVersion())));
    EXPECT_EQ(w.actFileSaveAs->toolTip(), QStringLiteral("Save As"));
    EXPECT_EQ(w.actFileSaveAs->statusTip(), QStringLiteral("Saves the active file with a new name"));

    // The table: header row and four empty rows of seven columns.
    EXPECT_EQ(w.Table.ColumnCount(), 7);
    EXPECT_EQ(w.Table.RowCount(), 5);
    QAbstractItemModel *model = w.gridSummary->model();
    EXPECT_EQ(model->columnCount(), 7);
    EXPECT_EQ(model->rowCount(), 4);
    EXPECT_EQ(w.gridSummary->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_FALSE(w.gridSummary->verticalHeader()->isVisible());
}

// The client area keeps its design size; the panel, the grid and the log are
// stacked in it, and the panel's controls sit in two rows inside the panel,
// apart from each other and large enough for their texts in their fonts.
TEST_F(TWindowTest, ControlsSitInRowsAndHoldTheirTexts)
{
    TframeAverages &w = *Window;
    const QRect client = w.centralWidget()->rect();
    EXPECT_EQ(client.size(), QSize(570, 412));
    const QRect panel = ClientRect(w, w.pnlSettings);
    const QRect grid = ClientRect(w, w.gridSummary);
    const QRect log = ClientRect(w, w.memoStatusLog);
    for (const QRect &r : {panel, grid, log}) {
        EXPECT_EQ(r.left(), client.left());
        EXPECT_EQ(r.right(), client.right());
    }
    EXPECT_EQ(panel.top(), client.top());
    EXPECT_EQ(grid.top(), panel.bottom() + 1);
    // Between them the handle that moves the split.
    EXPECT_EQ(log.top(), grid.bottom() + 1 + w.splitterLog->handleWidth());
    EXPECT_EQ(log.bottom(), client.bottom());
    // The log shows three lines at least, the grid its header and the four
    // empty rows of a fresh table.
    EXPECT_GE(w.memoStatusLog->viewport()->height(), 3 * QFontMetrics(w.memoStatusLog->font()).lineSpacing());
    EXPECT_GE(w.gridSummary->viewport()->height(), 4 * w.gridSummary->rowHeight(0));
    EXPECT_GE(w.gridSummary->rowHeight(0), QFontMetrics(w.gridSummary->font()).height());

    const QRect host = ClientRect(w, w.lblHostName);
    const QRect caption = ClientRect(w, w.editPeriodLabel);
    const QRect field = ClientRect(w, w.editPeriod);
    const QRect check = ClientRect(w, w.cbNormalizeToHour);
    const QRect open = ClientRect(w, w.btnRegenerateData);
    const QRect save = ClientRect(w, w.btnSaveToFile);
    const QRect progress = ClientRect(w, w.progressBatch); // placed, though hidden until a batch runs
    const std::vector<std::pair<const char *, QRect>> controls = {
        {"host", host}, {"caption", caption}, {"field", field},       {"check box", check},
        {"open", open}, {"save", save},       {"progress", progress},
    };
    for (size_t i = 0; i < controls.size(); ++i) {
        EXPECT_TRUE(panel.contains(controls[i].second)) << controls[i].first;
        for (size_t j = i + 1; j < controls.size(); ++j)
            EXPECT_FALSE(controls[i].second.intersects(controls[j].second))
                << controls[i].first << " " << controls[j].first;
    }

    // The host caption spans the panel's top.
    EXPECT_EQ(host.topLeft(), panel.topLeft());
    EXPECT_EQ(host.width(), panel.width());
    // First row: the caption just left of the field and centred on it, then
    // the check box.
    EXPECT_GT(field.top(), host.bottom());
    const QFontMetrics captionFont(w.editPeriodLabel->font());
    EXPECT_GT(field.left() - caption.right(), 1);
    EXPECT_LE(field.left() - caption.right(), captionFont.averageCharWidth());
    EXPECT_LE(std::abs(caption.center().y() - field.center().y()), 1);
    EXPECT_EQ(check.top(), field.top());
    EXPECT_GT(check.left(), field.right());
    // Second row: the two buttons, alike, then the progress bar centred on them.
    EXPECT_GT(open.top(), std::max({caption.bottom(), field.bottom(), check.bottom()}));
    EXPECT_EQ(save.top(), open.top());
    EXPECT_EQ(save.size(), open.size());
    EXPECT_GT(save.left(), open.right());
    EXPECT_GT(progress.left(), save.right());
    EXPECT_LE(std::abs(progress.center().y() - open.center().y()), 1);

    // Texts in their fonts: the whole caption, the period text, the check
    // box's and the buttons' captions.
    EXPECT_GE(caption.width(), captionFont.horizontalAdvance(w.editPeriodLabel->text()));
    EXPECT_GE(caption.height(), captionFont.height());
    const QFontMetrics fieldFont(w.editPeriod->font());
    EXPECT_GT(field.width(), fieldFont.horizontalAdvance(w.editPeriod->text()));
    EXPECT_GT(field.height(), fieldFont.height());
    EXPECT_GE(host.height(), QFontMetrics(w.lblHostName->font()).height());
    EXPECT_GE(check.width(), w.cbNormalizeToHour->sizeHint().width());
    EXPECT_GE(check.height(), w.cbNormalizeToHour->sizeHint().height());
    for (QPushButton *button : {w.btnRegenerateData, w.btnSaveToFile}) {
        EXPECT_GE(button->width(), button->sizeHint().width()) << button->objectName().toStdString();
        EXPECT_GT(button->height(), button->fontMetrics().height()) << button->objectName().toStdString();
    }

    // The grid's Time column, which holds a date and time, is wider than the
    // number columns.
    ASSERT_EQ(w.gridSummary->model()->columnCount(), 7);
    for (int c = 1; c < 7; ++c)
        EXPECT_GT(w.gridSummary->columnWidth(0), w.gridSummary->columnWidth(c)) << c;
}

// The Tab key visits the controls in reading order.
TEST_F(TWindowTest, TabOrderFollowsTheLayout)
{
    TframeAverages &w = *Window;
    const QList<QWidget *> expected = {w.editPeriod,    w.cbNormalizeToHour, w.btnRegenerateData,
                                       w.btnSaveToFile, w.gridSummary,       w.memoStatusLog};
    EXPECT_EQ(TabOrder(w.editPeriod), expected);
}

TEST_F(TWindowTest, DialogsGetTheirSettings)
{
    Window->actGenerateData->trigger();
    EXPECT_EQ(Dialogs->LastOpenSettings.Title, QStringLiteral("Multi-Select Trevalon Files..."));
    EXPECT_EQ(Dialogs->LastOpenSettings.Filter, QStringLiteral("Trevalon Files|*.tv2|All Files|*.*"));
    EXPECT_EQ(Dialogs->LastOpenSettings.DefaultExt, QStringLiteral("*.tv2"));
    EXPECT_TRUE(Dialogs->LastOpenSettings.AllowMultiSelect);

    Window->actFileSaveAs->trigger();
    EXPECT_EQ(Dialogs->LastSaveSettings.Filter, QStringLiteral("Comma Separated|*.csv|Tab Delimited|*.txt"));
    EXPECT_EQ(Dialogs->LastSaveSettings.DefaultExt, QStringLiteral("csv"));
    EXPECT_TRUE(Dialogs->LastSaveSettings.OverwritePrompt);
}

// The period field is read when the focus leaves it; a text that is no
// positive period stays as typed, marked, and Period keeps its value.
TEST_F(TWindowTest, PeriodFieldKeepsOnlyPositiveDurations)
{
    struct Case
    {
        const char *typed;
        const char *shown;
        double period;
        bool rejected;
    };
    const Case cases[] = {
        {"0", "0", 60, true},
        {"abc", "abc", 60, true},
        {"-5 minutes", "-5 minutes", 60, true},
        {"30", "30 seconds", 0.5, false},
        {"abc", "abc", 0.5, true},
        {"90 minutes", "90 minutes", 90, false},
        {"3 hours", "3 hours", 180, false},
        {"2 d", "48 hours", 2880, false},
        {"", "", 2880, true},
        {"1.5 hours", "90 minutes", 90, false},
    };
    Window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Window));
    for (const Case &c : cases) {
        Window->editPeriod->setFocus();
        ASSERT_TRUE(Window->editPeriod->hasFocus());
        Window->editPeriod->setText(QString::fromUtf8(c.typed));
        Window->cbNormalizeToHour->setFocus();
        EXPECT_EQ(Window->editPeriod->text(), QString::fromUtf8(c.shown)) << c.typed;
        EXPECT_EQ(Window->Period, c.period) << c.typed;
        EXPECT_EQ(Window->editPeriod->property("rejected").toBool(), c.rejected) << c.typed;
        EXPECT_EQ(Window->editPeriod->toolTip().contains(QLatin1String("\"1.5 hours\"")), c.rejected) << c.typed;
    }

    // The menu bar entered with Alt takes the focus without leaving the field.
    Window->editPeriod->setFocus();
    Window->editPeriod->setText(QStringLiteral("45 minutes"));
    Window->menuBar()->setFocus(Qt::MenuBarFocusReason);
    EXPECT_EQ(Window->editPeriod->text(), QStringLiteral("45 minutes"));
    EXPECT_EQ(Window->Period, 90);
}

// Changing the period (Enter or leaving the field), the normalisation, or
// pressing F5 summarises the chosen files again; the open action from the
// menu applies a period still being typed.
TEST_F(TWindowTest, ChangedSettingsSummariseAgain)
{
    const QStringList names = WriteBatch();
    Window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Window));
    EXPECT_FALSE(Window->actSummariseAgain->isEnabled());

    // Typed but not left: the menu path still applies it.
    Window->editPeriod->setFocus();
    Window->editPeriod->setText(QStringLiteral("30 minutes"));
    Open(names);
    EXPECT_EQ(Window->Period, 30);
    const int halfHours = Window->Table.RowCount();
    EXPECT_EQ(Window->Table.Info().PeriodMinutes, 30);
    EXPECT_EQ(Dialogs->OpenCalls, 1);

    Window->editPeriod->setFocus();
    Window->editPeriod->selectAll();
    QTest::keyClicks(Window->editPeriod, QStringLiteral("10 minutes"));
    QTest::keyClick(Window->editPeriod, Qt::Key_Return);
    EXPECT_TRUE(QTest::qWaitFor([&] { return Window->Table.Info().PeriodMinutes == 10 && !Window->IsBusy(); }));
    const int tenMinutes = Window->Table.RowCount();
    EXPECT_GT(tenMinutes, halfHours);
    EXPECT_EQ(Window->SummaryModel()->rowCount(), tenMinutes - 1);

    // Leaving the field with a new period.
    Window->editPeriod->setText(QStringLiteral("1 hour"));
    Window->cbNormalizeToHour->setFocus();
    EXPECT_TRUE(QTest::qWaitFor([&] { return Window->Table.Info().PeriodMinutes == 60 && !Window->IsBusy(); }));
    EXPECT_LT(Window->Table.RowCount(), halfHours);

    // The normalisation.
    QTest::mouseClick(Window->cbNormalizeToHour, Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !Window->Table.Info().Normalized && !Window->IsBusy(); }));

    // F5 runs the same files again, with the field's period, without the
    // open dialog; the status log shows the run.
    Window->memoStatusLog->clear();
    Window->gridSummary->setFocus();
    Window->editPeriod->setText(QStringLiteral("20 minutes"));
    QTest::keyClick(Window->gridSummary, Qt::Key_F5);
    EXPECT_EQ(Window->Table.Info().PeriodMinutes, 20);
    EXPECT_EQ(Dialogs->OpenCalls, 1);
    EXPECT_TRUE(Dialogs->Errors.isEmpty()) << Dialogs->Errors.join('\n').toStdString();
    EXPECT_TRUE(Window->memoStatusLog->toPlainText().contains(names[2]));

    // A rejected period changes nothing.
    const int rows = Window->Table.RowCount();
    Window->editPeriod->setFocus();
    Window->editPeriod->setText(QStringLiteral("soon"));
    QTest::keyClick(Window->editPeriod, Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_EQ(Window->Table.RowCount(), rows);
    EXPECT_EQ(Window->Period, 20);
}

TEST_F(TWindowTest, SummaryOfABatchFillsTheTable)
{
    const QStringList names = WriteBatch();
    // Chosen out of order: the probe sorts them by start time.
    Open({names[2], names[0], names[1]});

    EXPECT_TRUE(Dialogs->Errors.isEmpty()) << Dialogs->Errors.join('\n').toStdString();
    ASSERT_EQ(Window->Files.size(), 3u);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(Window->Files[i]->FileName, names[static_cast<int>(i)]);
    EXPECT_EQ(LogLines(), (QStringList{"Loading collected data times / count.", "Loading 3 of 3", "Sorting...",
                                       "1 of 3: " + names[0], "2 of 3: " + names[1], "3 of 3: " + names[2]}));

    // From just before the first sample (10:20:10 and a little) to 11:00, then
    // 11:00, 12:00 and 13:00.
    const TSummaryTable &table = Window->Table;
    ASSERT_EQ(table.ColumnCount(), 8);
    ASSERT_EQ(table.RowCount(), 5);
    EXPECT_EQ(table.Row(0), (QStringList{"Time", "PL%", "Avg", "Min", "Max", "Count", "Lost", "Jitter"}));
    const char *const starts[] = {" 10:20:", " 11:00:00", " 12:00:00", " 13:00:00"};
    for (int row = 1; row <= 4; ++row)
        EXPECT_TRUE(table.Cell(0, row).contains(QLatin1String(starts[row - 1]))) << table.Cell(0, row).toStdString();
    qint64 counted = 0;
    for (int row = 1; row < table.RowCount(); ++row)
        counted += table.Cell(5, row).toLongLong();
    EXPECT_EQ(counted, CountedSamples(names));

    // The view shows the table: header row from row 0, rows below it.
    QAbstractItemModel *model = Window->gridSummary->model();
    ASSERT_EQ(model->columnCount(), 8);
    ASSERT_EQ(model->rowCount(), 4);
    for (int c = 0; c < 8; ++c) {
        EXPECT_EQ(model->headerData(c, Qt::Horizontal).toString(), table.Cell(c, 0));
        EXPECT_EQ(model->index(3, c).data().toString(), table.Cell(c, 4));
    }
    // The widths of the first seven columns stay; the eighth gets the default.
    ExpectColumnsHoldTheirTexts(*Window);
    for (int c = 1; c < 8; ++c)
        EXPECT_GT(Window->gridSummary->columnWidth(0), Window->gridSummary->columnWidth(c)) << c;
    EXPECT_EQ(Window->gridSummary->columnWidth(7), Window->gridSummary->horizontalHeader()->defaultSectionSize());
    EXPECT_EQ(Window->gridSummary->rowHeight(0), QFontMetrics(Window->gridSummary->font()).height() + 4);

    EXPECT_NE(Window->lblHostName->text(), QStringLiteral("-- no files loaded --"));
    EXPECT_TRUE(Window->lblHostName->text().contains(QLatin1String("target-1.example")))
        << Window->lblHostName->text().toStdString();
    EXPECT_EQ(Window->DataCollector->SampleCount(), 0);
    EXPECT_FALSE(Window->progressBatch->isVisible());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(Window->actGenerateData->isEnabled());
    EXPECT_TRUE(Window->actFileSaveAs->isEnabled());
}

TEST_F(TWindowTest, CancellingTheOpenDialogChangesNothing)
{
    const QStringList names = WriteBatch();
    Open(names);
    const QString log = Window->memoStatusLog->toPlainText();
    const QStringList lastRow = Window->Table.Row(Window->Table.RowCount() - 1);
    const int rows = Window->Table.RowCount();
    const QString caption = Window->lblHostName->text();

    Window->actGenerateData->trigger(); // no answer queued: cancelled
    EXPECT_EQ(Dialogs->OpenCalls, 2);
    EXPECT_EQ(Window->memoStatusLog->toPlainText(), log);
    EXPECT_EQ(Window->Table.RowCount(), rows);
    EXPECT_EQ(Window->Table.Row(rows - 1), lastRow);
    EXPECT_EQ(Window->Files.size(), 3u);
    EXPECT_EQ(Window->lblHostName->text(), caption);
    EXPECT_TRUE(Dialogs->Errors.isEmpty());
}

// The delimiter follows the chosen filter, not the typed extension.
TEST_F(TWindowTest, SaveAsWritesTheChosenKind)
{
    Open(WriteBatch());
    struct Case
    {
        const char *name;
        int filter;
        QChar delimiter;
    };
    const Case cases[] = {
        {"a.csv", 1, QLatin1Char(',')},
        {"b.txt", 2, QLatin1Char('\t')},
        {"c.csv", 2, QLatin1Char('\t')},
        {"d.txt", 1, QLatin1Char(',')},
    };
    for (const Case &c : cases) {
        const QString fileName = Path(QString::fromLatin1(c.name));
        Dialogs->SaveAnswers.push_back({fileName, c.filter});
        Window->btnSaveToFile->click();
        const QStringList lines = ReadLines(fileName);
        ASSERT_EQ(lines.size(), Window->Table.RowCount()) << c.name;
        EXPECT_EQ(lines[0],
                  QStringList({"Time", "PL%", "Avg", "Min", "Max", "Count", "Lost", "Jitter"}).join(c.delimiter))
            << c.name;
        // Every data line starts with the quoted period start.
        EXPECT_TRUE(lines[1].startsWith('"' + Window->Table.Cell(0, 1) + '"' + c.delimiter)) << c.name;
    }
    EXPECT_TRUE(Dialogs->Errors.isEmpty());
}

// Before any summary the export holds the empty header row and four empty
// rows of seven cells.
TEST_F(TWindowTest, SaveBeforeAnySummaryWritesTheEmptyTable)
{
    const QString fileName = Path(QStringLiteral("empty.csv"));
    Dialogs->SaveAnswers.push_back({fileName, 1});
    Window->actFileSaveAs->trigger();
    EXPECT_EQ(ReadLines(fileName), QStringList(5, QStringLiteral(",,,,,,")));
}

// Errors reach the message box; the window stays usable.
TEST_F(TWindowTest, ErrorsAreShownAndTheWindowStaysUsable)
{
    const QString notASaveFile = Path(QStringLiteral("plain.tv2"));
    {
        QFile file(notASaveFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("hello");
    }
    const QStringList names = WriteBatch();
    const QString otherTarget = Path(QStringLiteral("other.tv2"));
    WriteDemoFile(otherTarget, TDemoFile{7, 100, DayCount::Encode(2024, 3, 1, 9, 0, 0), 10.0});

    Open({notASaveFile});
    // The refusal names the two files it concerns (the first and the middle
    // file, the ordering's first comparison), and no other one (not the file
    // probed last).
    Open({names[0], otherTarget, names[1]});
    Dialogs->SaveAnswers.push_back({Path(QStringLiteral("no/such/folder/x.csv")), 1});
    Window->actFileSaveAs->trigger();

    ASSERT_EQ(Dialogs->Errors.size(), 3);
    EXPECT_EQ(Dialogs->Errors[0], QStringLiteral("plain.tv2: That is not a valid Trevalon file"));
    EXPECT_EQ(Dialogs->Errors[1], QStringLiteral("File %1 is a different target than %2").arg(names[0], otherTarget));
    EXPECT_EQ(LogLines().constLast(), Dialogs->Errors[1]);
    EXPECT_TRUE(Dialogs->Errors[2].contains(QLatin1String("x.csv"))) << Dialogs->Errors[2].toStdString();
    EXPECT_EQ(Dialogs->ErrorCaptions[0], QStringLiteral("Trevalon MultiFile Export"));
    EXPECT_EQ(Window->Table.ColumnCount(), 7); // no summary ran

    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_FALSE(Window->progressBatch->isVisible());
    EXPECT_TRUE(Window->actGenerateData->isEnabled());
    Open(names);
    EXPECT_EQ(Dialogs->Errors.size(), 3);
    EXPECT_EQ(Window->Table.ColumnCount(), 8);

    // The row limit is no fault of the file the walk was in: it stands alone.
    Window->Summary.RowLimit = 2;
    Open(names);
    ASSERT_EQ(Dialogs->Errors.size(), 4);
    EXPECT_EQ(Dialogs->Errors[3], TPeriodSummary::RowLimitMessage());
}

// A close request while the summary lets events run stops the summary; the
// window closes (and is deleted) after the summary has returned. Meanwhile
// nothing can start another open or save.
TEST_F(TWindowTest, CloseDuringSummaryWaitsForTheSummary)
{
    const QStringList names = WriteBatch();
    bool ran = false;
    QTimer::singleShot(0, Window, [this, names, &ran] {
        // Runs in the summary's event pumping between the first two files.
        ran = true;
        EXPECT_TRUE(Window->IsBusy());
        EXPECT_FALSE(Window->actGenerateData->isEnabled());
        EXPECT_FALSE(Window->actFileSaveAs->isEnabled());
        EXPECT_FALSE(Window->btnSaveToFile->isEnabled());
        ASSERT_NE(QApplication::overrideCursor(), nullptr);
        EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
        EXPECT_TRUE(Window->progressBatch->isVisible());

        Dialogs->OpenAnswers.push_back(names);
        Window->actGenerateData->trigger();
        Window->btnSaveToFile->click();
        EXPECT_EQ(Dialogs->OpenCalls, 1);
        EXPECT_EQ(Dialogs->SaveCalls, 0);
        Dialogs->OpenAnswers.clear();

        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(names[0])});
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(Window, &enter);
        EXPECT_FALSE(enter.isAccepted());

        EXPECT_FALSE(Window->close());
        EXPECT_TRUE(Window->ForceDone);
        EXPECT_TRUE(Window->isVisible());
    });
    Open(names);
    ASSERT_TRUE(ran);

    // The summary stopped before the last file and still finished its rows.
    ASSERT_FALSE(Window.isNull());
    const QStringList log = LogLines();
    EXPECT_TRUE(log.contains("1 of 3: " + names[0]));
    EXPECT_FALSE(log.contains("3 of 3: " + names[2]));
    EXPECT_EQ(Window->Table.ColumnCount(), 8);
    EXPECT_GE(Window->Table.RowCount(), 2);
    EXPECT_FALSE(Window->isVisible());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(Window.isNull());
    EXPECT_TRUE(Dialogs->Errors.isEmpty());
}

TEST_F(TWindowTest, ExitWhileIdleClosesAndDeletesTheWindow)
{
    Window->Exit1->trigger();
    EXPECT_TRUE(Window->ForceDone || Window.isNull());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(Window.isNull());
}

// Dropped save files are opened as if chosen in the open dialog; other files
// are left out.
TEST_F(TWindowTest, DroppedSaveFilesAreOpened)
{
    const QStringList names = WriteBatch();
    const QString other = Path(QStringLiteral("notes.txt"));
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(names[1]), QUrl::fromLocalFile(other), QUrl::fromLocalFile(names[0])});

    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(Window, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(Window, &drop);
    EXPECT_TRUE(drop.isAccepted());
    QCoreApplication::processEvents();

    EXPECT_TRUE(Dialogs->Errors.isEmpty()) << Dialogs->Errors.join('\n').toStdString();
    EXPECT_EQ(Dialogs->OpenCalls, 0);
    ASSERT_EQ(Window->Files.size(), 2u);
    EXPECT_EQ(Window->Files[0]->FileName, names[0]);
    EXPECT_EQ(Window->Files[1]->FileName, names[1]);
    EXPECT_EQ(Window->Table.ColumnCount(), 8);

    QMimeData textOnly;
    textOnly.setUrls({QUrl::fromLocalFile(other)});
    QDragEnterEvent rejected(QPoint(10, 10), Qt::CopyAction, &textOnly, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(Window, &rejected);
    EXPECT_FALSE(rejected.isAccepted());
}

TEST_F(TWindowTest, ChartFollowsTheSummary)
{
    Window->actShowChart->trigger();
    TSummaryChartWindow *chart = Window->ChartWindow();
    ASSERT_NE(chart, nullptr);
    EXPECT_TRUE(chart->isVisible());
    EXPECT_EQ(chart->PeriodCount(), 0);

    const QStringList names = WriteBatch();
    Open(names);
    EXPECT_EQ(chart->PeriodCount(), Window->Table.RowCount() - 1);
    Open({names[0]});
    const qsizetype oneFile = Window->Table.RowCount() - 1;
    EXPECT_EQ(chart->PeriodCount(), oneFile);
    EXPECT_EQ(chart->Chart()->title(), Window->lblHostName->text());

    // A closed chart catches up when it is shown again.
    chart->close();
    Open(names);
    ASSERT_NE(Window->Table.RowCount() - 1, oneFile);
    Window->actShowChart->trigger();
    EXPECT_EQ(Window->ChartWindow(), chart);
    EXPECT_EQ(chart->PeriodCount(), Window->Table.RowCount() - 1);
}

// Half a million rows of eight cells: the model hands the view what it draws,
// and the view reaches the last row.
TEST_F(TWindowTest, TableOfHalfAMillionRowsScrollsToTheEnd)
{
    constexpr int Rows = 500000;
    TSummaryTable &table = Window->Table;
    table.SetColumnCount(8);
    table.SetRow(0, {"Time", "PL%", "Avg", "Min", "Max", "Count", "Lost", "Jitter"});
    for (int row = 1; row <= Rows; ++row)
        table.SetRow(row, {QString::number(row), "0.00", "1.0", "1", "1", "1", "0", "0.00"});
    table.SetRowCount(Rows + 1);
    Window->SummaryModel()->Refresh();

    QTableView *grid = Window->gridSummary;
    ASSERT_EQ(grid->model()->rowCount(), Rows);
    grid->scrollToBottom();
    QCoreApplication::processEvents();
    const int lastShown = grid->rowAt(grid->viewport()->height() - 1);
    EXPECT_EQ(lastShown, Rows - 1);
    EXPECT_EQ(grid->model()->index(lastShown, 0).data().toString(), QString::number(Rows));
    grid->verticalScrollBar()->setValue(grid->verticalScrollBar()->maximum() / 2);
    QCoreApplication::processEvents();
    const int middle = grid->rowAt(0);
    EXPECT_GT(middle, Rows / 2 - 100);
    EXPECT_LT(middle, Rows / 2 + 100);
    EXPECT_EQ(grid->model()->index(middle, 0).data().toString(), QString::number(middle + 1));
}

// A batch that stops on a damaged file keeps exactly the rows it wrote, says
// where it stopped, and Save As asks before writing them. A refused batch
// leaves the previous one whole.
TEST_F(TWindowTest, AFailedBatchShowsOnlyItsOwnRows)
{
    const QStringList first = WriteBatch();
    Window->editPeriod->setText(QStringLiteral("10 minutes"));
    Window->editPeriodExit();

    // Another target a day later; its second file is cut short, as the last
    // file of a batch and in the middle of one.
    const QString good = Path(QStringLiteral("next0.tv2"));
    const QString cut = Path(QStringLiteral("next1.tv2"));
    const QString after = Path(QStringLiteral("next2.tv2"));
    WriteDemoFile(good, TDemoFile{7, 360, DayCount::Encode(2024, 3, 2, 10, 0, 0), 10.0});
    WriteDemoFile(cut, TDemoFile{207, 360, DayCount::Encode(2024, 3, 2, 11, 0, 0), 10.0});
    WriteDemoFile(after, TDemoFile{407, 360, DayCount::Encode(2024, 3, 2, 12, 0, 0), 10.0});
    {
        QFile file(cut);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.resize(file.size() * 2 / 3));
    }
    struct Case
    {
        QStringList batch;
        QString stoppedAt;
    };
    const Case cases[] = {
        {{good, cut}, QStringLiteral("file 2 of 2")},
        {{good, cut, after}, QStringLiteral("file 2 of 3")},
    };
    const TSummaryTable &table = Window->Table;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stoppedAt.toStdString());
        Open(first);
        ASSERT_TRUE(Dialogs->Errors.isEmpty()) << Dialogs->Errors.join('\n').toStdString();
        ASSERT_GT(table.RowCount(), 10);

        Open(c.batch);
        ASSERT_EQ(Dialogs->Errors.size(), 1);
        EXPECT_TRUE(Dialogs->Errors[0].contains(QLatin1String("next1.tv2"))) << Dialogs->Errors[0].toStdString();
        const QString lastLogLine = LogLines().constLast();
        EXPECT_TRUE(!lastLogLine.isEmpty() && Dialogs->Errors[0].trimmed().endsWith(lastLogLine.trimmed()))
            << lastLogLine.toStdString();
        EXPECT_TRUE(Window->IsIncomplete());
        EXPECT_TRUE(Window->statusBar()->currentMessage().contains(c.stoppedAt))
            << Window->statusBar()->currentMessage().toStdString();
        // Rows of this batch only, none of the earlier one nor of the files
        // after the one at fault.
        ASSERT_GT(table.RowCount(), 1);
        EXPECT_EQ(Window->gridSummary->model()->rowCount(), table.RowCount() - 1);
        const double nextDay = DayCount::Encode(2024, 3, 2, 0, 0, 0);
        const double afterStart = DayCount::Encode(2024, 3, 2, 12, 0, 0);
        for (int row = 1; row < table.RowCount(); ++row) {
            ASSERT_NE(table.DataRow(row), nullptr) << row;
            EXPECT_GT(table.DataRow(row)->Time, nextDay) << row;
            EXPECT_LT(table.DataRow(row)->Time, afterStart) << row;
        }

        // Save As asks first: No writes nothing, Yes writes these rows only.
        const QString fileName = Path(QStringLiteral("partial%1.csv").arg(c.batch.size()));
        Dialogs->Questions.clear();
        Dialogs->SaveCalls = 0;
        Dialogs->SaveAnswers.push_back({fileName, 1});
        Window->actFileSaveAs->trigger();
        EXPECT_EQ(Dialogs->Questions.size(), 1);
        EXPECT_EQ(Dialogs->SaveCalls, 0);
        EXPECT_FALSE(QFile::exists(fileName));
        Dialogs->ConfirmAnswers.push_back(true);
        Window->actFileSaveAs->trigger();
        EXPECT_EQ(Dialogs->Questions.size(), 2);
        EXPECT_EQ(ReadLines(fileName).size(), table.RowCount());
        Dialogs->Errors.clear();
    }

    // Refused batches: a file that is no save file, and two targets.
    Open(first);
    ASSERT_TRUE(Dialogs->Errors.isEmpty());
    EXPECT_FALSE(Window->IsIncomplete());
    const int rows = table.RowCount();
    const QStringList lastRow = table.Row(rows - 1);
    const QString caption = Window->lblHostName->text();
    const QString plain = Path(QStringLiteral("plain.tv2"));
    {
        QFile file(plain);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("hello");
    }
    Open({first[0], plain});
    Open({first[0], good});
    ASSERT_EQ(Dialogs->Errors.size(), 2);
    EXPECT_EQ(table.RowCount(), rows);
    EXPECT_EQ(table.Row(rows - 1), lastRow);
    EXPECT_EQ(Window->lblHostName->text(), caption);
    ASSERT_EQ(Window->Files.size(), 3u);
    EXPECT_EQ(Window->Files[2]->FileName, first[2]);
    const QString saved = Path(QStringLiteral("after-refusal.csv"));
    Dialogs->Questions.clear();
    Dialogs->SaveAnswers.push_back({saved, 1});
    Window->actFileSaveAs->trigger();
    EXPECT_TRUE(Dialogs->Questions.isEmpty()); // the summary is whole
    EXPECT_EQ(ReadLines(saved).size(), rows);
}

// Tab leaves the table; Ctrl+C copies the header line and the selected rows
// (all rows when none is selected) as the tab-delimited export writes them.
TEST_F(TWindowTest, TableKeysCopyRowsAndLetTheFocusGo)
{
    Open(WriteBatch());
    ASSERT_EQ(Window->Table.RowCount(), 5);
    Window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Window));
    QTableView *grid = Window->gridSummary;
    grid->setFocus();
    QTest::keyClick(grid, Qt::Key_Tab);
    EXPECT_FALSE(grid->hasFocus());
    EXPECT_EQ(QApplication::focusWidget(), Window->memoStatusLog);

    const QString exported = Path(QStringLiteral("all.txt"));
    Dialogs->SaveAnswers.push_back({exported, 2});
    Window->actFileSaveAs->trigger();
    const QStringList lines = ReadLines(exported);
    ASSERT_EQ(lines.size(), 5);

    grid->setFocus();
    grid->clearSelection();
    QTest::keyClick(grid, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n"));

    // Rows 3 and 1 of the view (table rows 4 and 2), chosen with Ctrl+click.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::NoModifier,
                      grid->visualRect(grid->model()->index(2, 0)).center());
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::ControlModifier,
                      grid->visualRect(grid->model()->index(0, 0)).center());
    QTest::keyClick(grid, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(),
              QStringList({lines[0], lines[1], lines[3]}).join(QStringLiteral("\r\n")) + QStringLiteral("\r\n"));
}

// The window's size, split and last folder come back in the next window.
TEST_F(TWindowTest, WindowRemembersSizeSplitAndFolder)
{
    const QString ini = Path(QStringLiteral("settings.ini"));
    TWindowSettings::SetFileName(ini);
    const auto restore = qScopeGuard([] { TWindowSettings::SetFileName(QString()); });
    delete Window.data();
    Window = new TframeAverages;
    Window->show();
    const QStringList names = WriteBatch();
    Open(names);
    Window->resize(700, 600);
    Window->splitterLog->setSizes({300, 150});
    const QList<int> sizes = Window->splitterLog->sizes();
    Window->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(Window.isNull());
    ASSERT_TRUE(QFile::exists(ini));

    Window = new TframeAverages;
    Window->show();
    EXPECT_EQ(Window->size(), QSize(700, 600));
    EXPECT_EQ(Window->splitterLog->sizes(), sizes);
    EXPECT_EQ(Window->OpenDialog.Folder, QFileInfo(names[0]).absolutePath());
    Window->actGenerateData->trigger();
    EXPECT_EQ(Dialogs->LastOpenSettings.Folder, QFileInfo(names[0]).absolutePath());
}

// At start the window reads the application's settings from its INI; what
// could not be read as stored is told in the status log, naming the file.
TEST_F(TWindowTest, StartUpLogsWhatTheSettingsCouldNotRead)
{
    const QString ini = Path(QStringLiteral("settings.ini"));
    TWindowSettings::SetFileName(ini);
    // No key file: a sealed password cannot be opened.
    TSecretBox::SetKeyFileName(Path(QStringLiteral("no-such.key")));
    const auto restore = qScopeGuard([] {
        TWindowSettings::SetFileName(QString());
        TSecretBox::SetKeyFileName(QString());
    });
    struct Case
    {
        QByteArray text;
        QString logged; // a part of the one line logged; empty: nothing
    };
    const Case cases[] = {
        {"[Internet]\nProxyServer=proxy.example\nProxyPassword=" + TSecretBox::Prefix.toLatin1()
             + "c2VhbGVkIGJ5IGFub3RoZXIga2V5IGxvbmcgZW5vdWdoIHRvIGJlIHJlYWQ=\n",
         QStringLiteral("The password [Internet] ProxyPassword cannot be opened")},
        {"[Internet]\nProxyServer=proxy.example\n[TimeGraphIntervals]\nCount=-1\n",
         QStringLiteral("Time graph interval count -1 is out of range")},
        {"[Internet]\nProxyServer=proxy.example\nProxyPassword=\n", QString()},
    };
    for (const Case &c : cases) {
        {
            QFile file(ini);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(c.text);
        }
        delete Window.data();
        Window = new TframeAverages;
        Window->show();
        // The settings were read, up to the value that stopped them.
        EXPECT_EQ(Window->GlobalData->ProxyServer(), QStringLiteral("proxy.example"));
        const QString log = Window->memoStatusLog->toPlainText();
        if (c.logged.isEmpty()) {
            EXPECT_FALSE(log.contains(ini)) << log.toStdString();
            continue;
        }
        ASSERT_EQ(log.count(ini), 1) << log.toStdString();
        const QString line = LogLines().constFirst();
        EXPECT_TRUE(line.startsWith(ini + QStringLiteral(": ")) && line.contains(c.logged)) << line.toStdString();
        // The password loads as empty, the log line says so.
        EXPECT_TRUE(Window->GlobalData->ProxyPassword().isEmpty());
    }
}

// While a month of daily files is summarised, the rows of the files walked
// so far are in the view, which follows them, and the status bar names the
// file; F5 after a change of the period gives the rows of the new period.
TEST_F(TWindowTest, RowsAppearWhileTheBatchRuns)
{
    QStringList names;
    for (int i = 0; i < 30; ++i) {
        const QString name = Path(QStringLiteral("day%1.tv2").arg(i, 2, 10, QLatin1Char('0')));
        WriteDemoFile(
            name, TDemoFile{1 + 200 * static_cast<quint32>(i), 1000, DayCount::Encode(2024, 3, 1, 0, 0, 0) + i, 60.0});
        names << name;
    }
    const QString count = QString::number(names.size());
    Window->editPeriod->setText(QStringLiteral("10 minutes"));
    Window->editPeriodExit();
    struct Seen
    {
        int rows;
        bool atEnd;
        QString status;
    };
    std::vector<Seen> seen;
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, Window, [&] {
        if (!Window->IsBusy())
            return;
        QScrollBar *bar = Window->gridSummary->verticalScrollBar();
        seen.push_back({Window->SummaryModel()->rowCount(), bar->value() == bar->maximum(),
                        Window->statusBar()->currentMessage()});
    });
    probe.start(0);
    Open(names);
    probe.stop();
    ASSERT_TRUE(Dialogs->Errors.isEmpty()) << Dialogs->Errors.join('\n').toStdString();
    const int total = Window->SummaryModel()->rowCount();
    ASSERT_GE(seen.size(), 3u);
    const auto shown = std::find_if(seen.begin(), seen.end(), [&](const Seen &s) { return s.rows > 0; });
    ASSERT_NE(shown, seen.end());
    EXPECT_LT(shown->rows, total);
    EXPECT_TRUE(shown->atEnd);
    // The rows written as the summary ended are followed too.
    const auto lastRowShown = [this] {
        QTableView *grid = Window->gridSummary;
        const QRect last = grid->visualRect(grid->model()->index(grid->model()->rowCount() - 1, 0));
        return !last.isEmpty() && grid->viewport()->rect().contains(last);
    };
    EXPECT_TRUE(lastRowShown());
    // The first rows are there while most files are still to be read.
    const QRegularExpressionMatch file =
        QRegularExpression(QStringLiteral("^File (\\d+) of (\\d+): ")).match(shown->status);
    ASSERT_TRUE(file.hasMatch()) << shown->status.toStdString();
    EXPECT_EQ(file.captured(2), count);
    EXPECT_LE(file.captured(1).toInt(), 2) << shown->status.toStdString();
    // Events run between files, so the last file seen is the one before the last.
    EXPECT_EQ(seen.back().status,
              QStringLiteral("File %1 of %2: ").arg(names.size() - 1).arg(count) + names[names.size() - 2]);

    // "Copy log" puts every line of the log on the clipboard.
    Window->actCopyLog->trigger();
    EXPECT_EQ(QApplication::clipboard()->text(), Window->memoStatusLog->toPlainText());
    EXPECT_TRUE(QApplication::clipboard()->text().contains(QStringLiteral("%1 of %1: ").arg(count) + names.last()));

    // A day a row, one for each file, after F5 with the new period.
    Window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Window));
    Window->editPeriod->setText(QStringLiteral("1 day"));
    Window->gridSummary->setFocus();
    QTest::keyClick(Window->gridSummary, Qt::Key_F5);
    EXPECT_TRUE(QTest::qWaitFor([&] { return Window->Table.Info().PeriodMinutes == 1440 && !Window->IsBusy(); }));
    EXPECT_EQ(Window->SummaryModel()->rowCount(), names.size());
    EXPECT_EQ(Dialogs->OpenCalls, 1);
    EXPECT_GT(Window->gridSummary->rowAt(0), 0); // more rows than the view holds
    EXPECT_TRUE(lastRowShown());
    for (int row = 1; row < Window->Table.RowCount(); ++row)
        EXPECT_EQ(std::floor(Window->Table.DataRow(row)->Time), DayCount::Encode(2024, 3, 1, 0, 0, 0) + row - 1) << row;
}
