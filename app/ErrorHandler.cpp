/*
 * Routes reported errors to a message box over the active window, captioned with the application
 * name.
 */
#include "ErrorHandler.h"

#include "UserDialogs.h"

#include <QApplication>
#include <QWidget>

namespace {

void ShowErrorBox(const QString &message)
{
    UserDialogs().ShowError(QApplication::activeWindow(), QCoreApplication::applicationName(), message);
}

} // namespace

TErrorSink InstallMessageBoxErrorSink()
{
    return SetErrorSink(&ShowErrorBox);
}
