// tv_screenshots: opens save files in the main window, then renders the main
// window and the chart window into PNG files; with --hop, also the hop window
// of "Open for hop..." showing the first file, its third hop current.
//
//   tv_screenshots MAIN.png CHART.png [--hop HOP.png] FILE.tv2...

#include "AverageFrame.h"
#include "DataCollector.h"
#include "ErrorHandler.h"
#include "GridFileView.h"
#include "SelectHopForm.h"
#include "SummaryChart.h"
#include "SystemColors.h"
#include "TrevalonGrid.h"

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

    QStringList args = QApplication::arguments().mid(1);
    QString hopShot;
    if (args.size() > 3 && args[2] == QLatin1String("--hop")) {
        hopShot = args[3];
        args.remove(2, 2);
    }
    if (args.size() < 3) {
        std::fprintf(stderr, "Usage: tv_screenshots MAIN.png CHART.png [--hop HOP.png] FILE.tv2...\n");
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
    if (!hopShot.isEmpty()) {
        TformSelectHop form(window);
        ShowFileInGrid(*form.TrevalonGrid1, *form.DataCollector1, args[2]);
        form.TrevalonGrid1->SetRow(3);
        form.show();
        form.TrevalonGrid1->setFocus();
        if (!Save(&form, hopShot))
            return 1;
        form.close();
    }
    window->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return window ? 1 : 0;
}
