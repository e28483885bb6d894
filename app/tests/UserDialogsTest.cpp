#include "AverageFrame.h"
#include "UserDialogs.h"

#include <QFileDialog>
#include <QTemporaryDir>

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
// filter; the chosen filter comes back by its 1-based index.
TEST(UserDialogs, SaveDialogAddsTheDefaultExtensionAndReportsTheFilter)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    TframeAverages *window = new TframeAverages;
    struct Case
    {
        const char *typed;
        int filter;
        const char *saved;
    };
    const Case cases[] = {{"summary", 2, "summary.csv"}, {"summary.txt", 1, "summary.txt"}, {"s", 1, "s.csv"}};
    for (const Case &c : cases) {
        QFileDialog dialog;
        SetUpSaveDialog(dialog, window->SaveDialog, {dir.filePath(QString::fromLatin1(c.typed)), c.filter});
        EXPECT_EQ(dialog.acceptMode(), QFileDialog::AcceptSave);
        EXPECT_FALSE(dialog.testOption(QFileDialog::DontConfirmOverwrite));
        EXPECT_EQ(dialog.nameFilters(), (QStringList{"Comma Separated (*.csv)", "Tab Delimited (*.txt)"}));
        const TSaveDialogResult result = SaveDialogResult(dialog);
        EXPECT_EQ(result.FileName.toStdString(), dir.filePath(QString::fromLatin1(c.saved)).toStdString());
        EXPECT_EQ(result.FilterIndex, c.filter) << c.typed;
    }
    delete window;
}
