// "Open for hop...": the hop window shows the first file chosen; the hop
// current when it closes becomes the summary's host.

#include "AppTestSupport.h"

#include "SelectHopForm.h"
#include "TrevalonGrid.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QTest>
#include <QTimer>

#include <functional>

namespace {

// Acts on the hop window once it shows, from inside its modal loop. The
// action must close the window. Gives up after about five seconds.
class THopWindowDriver
{
public:
    // Polls every 10 ms from a timer, so the check runs inside the hop window's modal loop. The
    // call that opens that window does not return until the window closes, so Arm must come before
    // that call. When the active modal widget is a visible hop window, the timer is stopped and
    // act runs once.
    void Arm(std::function<void(TformSelectHop &)> act)
    {
        auto *timer = new QTimer(&FOwner); // gone with the driver, fired or not
        timer->setInterval(10);
        // The lambda is not mutable, so a shared counter is the way each timeout can count its
        // try.
        auto tries = std::make_shared<int>(0);
        QObject::connect(timer, &QTimer::timeout, [this, timer, tries, act] {
            auto *form = qobject_cast<TformSelectHop *>(QApplication::activeModalWidget());
            if (form && form->isVisible()) {
                timer->stop();
                // The timer is still emitting the signal that runs this lambda, so it is deleted
                // later rather than at once.
                timer->deleteLater();
                ++Shown;
                // Laid out and shown before anything is clicked.
                EXPECT_TRUE(QTest::qWaitForWindowExposed(form));
                // Handles pending layout and paint events so that cell rectangles are final before
                // act clicks on them.
                QCoreApplication::processEvents();
                act(*form);
            } else if (++*tries > 500) {
                timer->stop();
                timer->deleteLater();
            }
        });
        timer->start();
    }

    // Counts the hop windows that act ran on; the tests compare it with how many windows they
    // expect.
    int Shown = 0;

private:
    // Parent of every timer, so a timer that never fired goes with the driver and cannot act in a
    // later test.
    QObject FOwner;
};

QPoint RowCentre(TformSelectHop &form, int row)
{
    // Column 2 of the row; an empty rectangle means the row has no visible cell, which would make
    // the click miss.
    const QRect cell = form.TrevalonGrid1->CellRect(2, row);
    EXPECT_FALSE(cell.isEmpty()) << row;
    return cell.center();
}

void DoubleClick(TformSelectHop &form, int row)
{
    QTest::mouseDClick(form.TrevalonGrid1->viewport(), Qt::LeftButton, {}, RowCentre(form, row));
}

class TSelectHopTest : public TWindowTest
{
protected:
    // Chooses the files and runs "Open for hop...".
    void OpenForHop(const QStringList &names)
    {
        // Queued before the trigger, since the action asks for its files while it runs.
        Dialogs->OpenAnswers.push_back(names);
        Window->actGenerateForIntermediateHop->trigger();
    }

    THopWindowDriver Driver;
};

// The demo files trace hop 1 (10.11.0.1), an empty hop entry, hop 3
// (10.11.2.1) and the target.
TEST_F(TSelectHopTest, DoubleClickOnTheThirdHopSummarisesThatHop)
{
    const QStringList names = WriteBatch();
    int rows = 0;
    QString caption;
    // Captured by reference: the values are read inside the modal loop and checked after
    // OpenForHop returns.
    Driver.Arm([&](TformSelectHop &form) {
        caption = form.windowTitle();
        rows = form.TrevalonGrid1->RowCount();
        DoubleClick(form, 3);
    });
    OpenForHop(names);

    EXPECT_EQ(Driver.Shown, 1);
    EXPECT_EQ(caption, QStringLiteral("Double-click hop to summarize."));
    EXPECT_EQ(rows, 6); // header, four hops, round trip
    EXPECT_TRUE(Dialogs->Errors.isEmpty()) << Dialogs->Errors.join('\n').toStdString();
    EXPECT_TRUE(Window->lblHostName->text().contains(QLatin1String("10.11.2.1")))
        << Window->lblHostName->text().toStdString();
    // All three files are loaded, though the window shows only the first.
    EXPECT_EQ(Window->Files.size(), 3u);
    EXPECT_GT(Window->Table.RowCount(), 1);
}

TEST_F(TSelectHopTest, ChooseHopSummarisesAnotherHopOfTheFilesAlreadyChosen)
{
    const QStringList names = WriteBatch();
    Open(names);
    ASSERT_TRUE(Dialogs->Errors.isEmpty()) << Dialogs->Errors.join('\n').toStdString();
    // Asserted so that a disabled action cannot pass by never opening a window.
    ASSERT_TRUE(Window->actChooseHop->isEnabled());
    Driver.Arm([](TformSelectHop &form) { DoubleClick(form, 3); });
    Window->actChooseHop->trigger();
    EXPECT_EQ(Driver.Shown, 1);
    EXPECT_TRUE(Window->lblHostName->text().contains(QLatin1String("10.11.2.1")))
        << Window->lblHostName->text().toStdString();
    EXPECT_EQ(Window->Files.size(), 3u);
    EXPECT_GT(Window->Table.RowCount(), 1);
}

TEST_F(TSelectHopTest, CloseBoxAfterOneClickSummarisesTheClickedHop)
{
    Driver.Arm([](TformSelectHop &form) {
        QTest::mouseClick(form.TrevalonGrid1->viewport(), Qt::LeftButton, {}, RowCentre(form, 1));
        form.close();
    });
    OpenForHop(WriteBatch());
    EXPECT_EQ(Driver.Shown, 1);
    EXPECT_TRUE(Window->lblHostName->text().contains(QLatin1String("10.11.0.1")))
        << Window->lblHostName->text().toStdString();
}

TEST_F(TSelectHopTest, RoundTripRowChoosesNothingAndChangesNothing)
{
    const QStringList names = WriteBatch();
    Open(names);
    const QString log = Window->memoStatusLog->toPlainText();
    const int tableRows = Window->Table.RowCount();
    const QString caption = Window->lblHostName->text();

    // The last row is the round trip; the log, table, files and caption must match the snapshots
    // taken above.
    Driver.Arm([](TformSelectHop &form) { DoubleClick(form, form.TrevalonGrid1->RowCount() - 1); });
    // Only the second file is chosen, yet Files stays at 3, so the earlier choice is kept.
    OpenForHop({names[1]});
    EXPECT_EQ(Driver.Shown, 1);
    EXPECT_EQ(Window->memoStatusLog->toPlainText(), log);
    EXPECT_EQ(Window->Table.RowCount(), tableRows);
    EXPECT_EQ(Window->Files.size(), 3u);
    EXPECT_EQ(Window->lblHostName->text(), caption);
}

// Every use had a window of its own that lived, with its data set, as long
// as the main window: now none outlives its choice.
TEST_F(TSelectHopTest, NoHopWindowOutlivesItsChoice)
{
    const QStringList names = WriteBatch();
    for (int i = 0; i < 3; ++i) {
        Driver.Arm([](TformSelectHop &form) { form.close(); });
        OpenForHop(names);
    }
    EXPECT_EQ(Driver.Shown, 3);
    // Checked both as children of the main window and as top-level widgets.
    EXPECT_TRUE(Window->findChildren<TformSelectHop *>().isEmpty());
    for (QWidget *widget : QApplication::topLevelWidgets())
        EXPECT_EQ(qobject_cast<TformSelectHop *>(widget), nullptr);
}

TEST_F(TSelectHopTest, AFileThatCannotBeLoadedShowsTheErrorAndNoWindow)
{
    const QString bad = Path(QStringLiteral("broken.tv2"));
    QFile file(bad);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a save file");
    file.close();
    // Armed so that a window, if one showed, would be closed and counted rather than block the
    // test.
    Driver.Arm([](TformSelectHop &form) { form.close(); });
    OpenForHop({bad});
    // Gives queued handling time to run before the counts are checked.
    QTest::qWait(50);
    EXPECT_EQ(Driver.Shown, 0);
    EXPECT_EQ(Dialogs->Errors.size(), 1);
    EXPECT_TRUE(Window->Files.empty());
}

TEST_F(TSelectHopTest, ContextMenuCopiesTheGridAsText)
{
    const QStringList names = WriteBatch();
    QString summary;
    QString samples;
    QStringList menu;
    Driver.Arm([&](TformSelectHop &form) {
        for (QAction *action : form.TrevalonGrid1->actions())
            menu << action->text();
        // Each copy overwrites the clipboard, so it is read right after each trigger.
        form.actCopyAsTextSummary->trigger();
        summary = QGuiApplication::clipboard()->text();
        form.actCopyAsText->trigger();
        samples = QGuiApplication::clipboard()->text();
        form.close();
    });
    OpenForHop({names[0]});
    EXPECT_EQ(menu, (QStringList{"Copy as text (summary)", "Copy as text (all samples)"}));
    EXPECT_TRUE(summary.startsWith(QLatin1String("Target Name: target-1.example\r\n"))) << summary.toStdString();
    EXPECT_TRUE(summary.contains(QLatin1String("Host Name / [IP]")));
    EXPECT_TRUE(samples.contains(QLatin1String("Ping statistics for "))) << samples.toStdString();
}

} // namespace
