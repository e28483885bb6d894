#pragma once

#include <QApplication>
#include <QColor>
#include <QPalette>

#include <memory>

// Drawing tests need a QApplication (fonts, palettes, widgets). When the test
// program's main did not create one, a test suite makes its own for its
// duration: call TGuiApplicationScope::Acquire in SetUpTestSuite and Release
// in TearDownTestSuite. (Qt frees its font configuration only when the
// application object is destroyed.)
class TGuiApplicationScope
{
public:
    static void Acquire()
    {
        if (QCoreApplication::instance())
            return;
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "tvtracegrid_tests";
        static char *argv[] = {name, nullptr};
        Owned() = std::make_unique<QApplication>(argc, argv);
    }
    static void Release() { Owned().reset(); }

private:
    static std::unique_ptr<QApplication> &Owned()
    {
        static std::unique_ptr<QApplication> application;
        return application;
    }
};

// The fixed palette of the pixel tests (the classic look's roles).
inline QPalette TestPalette()
{
    QPalette palette;
    palette.setColor(QPalette::Base, QColor(255, 255, 255));
    palette.setColor(QPalette::Text, QColor(0, 0, 0));
    palette.setColor(QPalette::Button, QColor(240, 240, 240));
    palette.setColor(QPalette::ButtonText, QColor(0, 0, 0));
    palette.setColor(QPalette::Dark, QColor(160, 160, 160));
    palette.setColor(QPalette::Light, QColor(255, 255, 255));
    palette.setColor(QPalette::Shadow, QColor(105, 105, 105));
    palette.setColor(QPalette::Highlight, QColor(0, 120, 215));
    palette.setColor(QPalette::HighlightedText, QColor(255, 255, 255));
    palette.setColor(QPalette::Window, QColor(240, 240, 240));
    palette.setColor(QPalette::WindowText, QColor(0, 0, 0));
    return palette;
}
