// tv_screenshots: opens save files in the main window, then renders the main
// window and the chart window into PNG files.
//
//   tv_screenshots MAIN.png CHART.png FILE.tv2...

#include "AverageFrame.h"
#include "ErrorHandler.h"
#include "SummaryChart.h"
#include "SystemColors.h"

#include <QApplication>
#include <QPixmap>
#include <QPointer>
#include <QTextStream>

#include <cstdio>

namespace {

void Settle()
{
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
}

bool Save(QWidget *widget, const QString &fileName)
{
    Settle();
    const QPixmap pixmap = widget->grab();
    if (pixmap.isNull() || !pixmap.save(fileName, "PNG")) {
        std::fprintf(stderr, "tv_screenshots: cannot write %s\n", qPrintable(fileName));
        return false;
    }
    std::printf("%s (%dx%d)\n", qPrintable(fileName), pixmap.width(), pixmap.height());
    std::fflush(stdout);
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Trevalon MultiFile Export"));
    InstallPaletteColorResolver();

    const QStringList args = QApplication::arguments().mid(1);
    if (args.size() < 3) {
        std::fprintf(stderr, "Usage: tv_screenshots MAIN.png CHART.png FILE.tv2...\n");
        return 2;
    }
    bool failed = false;
    SetErrorSink([&failed](const QString &message) {
        std::fprintf(stderr, "tv_screenshots: %s\n", qPrintable(message));
        failed = true;
    });

    QPointer<TframeAverages> window = new TframeAverages;
    window->show();
    Settle();
    window->OpenFiles(args.mid(2));
    if (failed)
        return 1;
    if (!Save(window, args[0]))
        return 1;
    window->ShowChart();
    if (!Save(window->ChartWindow(), args[1]))
        return 1;
    window->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return window ? 1 : 0;
}
