#include "AverageFrame.h"
#include "UserDialogs.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

// The window's dialog settings as the Qt dialogs take them (the dialogs are
// set up, never run).
TEST(UserDialogs, OpenDialogTakesTheWindowsSettings)
{
    TframeAverages *window = new TframeAverages;
    QFileDialog dialog;
    SetUpOpenDialog(dialog, window->OpenDialog);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Multi-Select Trevalon Files..."));
    EXPECT_EQ(dialog.nameFilters(), (QStringList{"Trevalon Files (*.tv2)", "All Files (*)"}));
    EXPECT_EQ(dialog.fileMode(), QFileDialog::ExistingFiles);
    EXPECT_EQ(dialog.acceptMode(), QFileDialog::AcceptOpen);
    EXPECT_EQ(dialog.defaultSuffix(), QStringLiteral("tv2"));
    EXPECT_TRUE(dialog.testOption(QFileDialog::DontUseNativeDialog));
    EXPECT_TRUE(dialog.isSizeGripEnabled());
    delete window;
}

// The default extension is added to a name typed without one, whatever the
// filter; the chosen filter comes back by its 1-based index. Folders of the
// typed names in the working directory make no difference, and the overwrite
// prompt asks about the file with the extension.
TEST(UserDialogs, SaveDialogAddsTheDefaultExtensionAndReportsTheFilter)
{
    QTemporaryDir dir;
    QTemporaryDir workingDir;
    ASSERT_TRUE(dir.isValid() && workingDir.isValid());
    const QString previousWorkingDir = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(workingDir.path()));
    const auto restoreWorkingDir = qScopeGuard([&] { QDir::setCurrent(previousWorkingDir); });
    TframeAverages *window = new TframeAverages;
    struct Case
    {
        const char *typed;
        int filter;
        const char *saved;
    };
    const Case cases[] = {{"summary", 2, "summary.csv"}, {"summary.txt", 1, "summary.txt"}, {"s", 1, "s.csv"}};
    for (const Case &c : cases) {
        ASSERT_TRUE(QDir(workingDir.path()).mkpath(QString::fromLatin1(c.typed)));
        QFileDialog dialog;
        SetUpSaveDialog(dialog, window->SaveDialog, {dir.filePath(QString::fromLatin1(c.typed)), c.filter});
        EXPECT_EQ(dialog.acceptMode(), QFileDialog::AcceptSave);
        EXPECT_FALSE(dialog.testOption(QFileDialog::DontConfirmOverwrite));
        EXPECT_EQ(dialog.nameFilters(), (QStringList{"Comma Separated (*.csv)", "Tab Delimited (*.txt)"}));
        const TSaveDialogResult result = SaveDialogResult(dialog);
        EXPECT_EQ(result.FileName.toStdString(), dir.filePath(QString::fromLatin1(c.saved)).toStdString());
        EXPECT_EQ(result.FilterIndex, c.filter) << c.typed;
    }

    QFile existing(dir.filePath(QStringLiteral("summary.csv")));
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.close();
    TSaveFileDialog dialog;
    SetUpSaveDialog(dialog, window->SaveDialog, {dir.filePath(QStringLiteral("summary")), 1});
    QString prompt;
    QTimer::singleShot(0, [&prompt] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            prompt = box->text();
            box->button(QMessageBox::No)->click();
        }
    });
    dialog.accept();
    EXPECT_TRUE(prompt.startsWith(QLatin1String("summary.csv "))) << prompt.toStdString();
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    delete window;
}
