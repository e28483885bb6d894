// TV_MultiFileExport: the desktop program. Save files named on the command
// line are opened at start as if chosen in the open dialog.

#include "AverageFrame.h"
#include "ErrorHandler.h"
#include "SystemColors.h"

#include <QApplication>
#include <QStringList>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Trevalon MultiFile Export"));
    QApplication::setApplicationVersion(QStringLiteral(TV_VERSION));
    InstallPaletteColorResolver();
    // Errors of handlers and posted messages from here on show in a message box.
    InstallMessageBoxErrorSink();

    auto *window = new TframeAverages; // deletes itself when it closes
    window->show();

    const QStringList files = QApplication::arguments().mid(1);
    if (!files.isEmpty())
        window->OpenFilesLater(files);

    return QApplication::exec();
}
