// GUI tests run with a QApplication on the offscreen platform.

#include "SystemColors.h"

#include <QApplication>
#include <QStandardPaths>

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Trevalon MultiFile Export"));
    // The window's settings go to a test folder, not the user's.
    QStandardPaths::setTestModeEnabled(true);
    InstallPaletteColorResolver();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
