// tv_screenshots: opens save files in the main window, then renders the main
// window and the chart window into PNG files; with --hop, also the hop window
// of "Open for hop..." showing the first file, its third hop current; with
// --period, the period typed into the field before the files are opened;
// with --svg, the chart saved as SVG by "Save chart as PNG/SVG...".
//
//   tv_screenshots MAIN.png CHART.png [--hop HOP.png] [--period TEXT]
//                  [--svg CHART.svg] FILE.tv2...
//   tv_screenshots --month DIR [SECONDS]
//
// --month writes a month-long demo batch into DIR (made when missing): 30
// files of one day each, a sample every SECONDS (default 30), with a gap of
// most of a day after the twelfth, and prints their names.

#include "AverageFrame.h"
#include "DataCollector.h"
#include "DemoBatch.h"
#include "ErrorHandler.h"
#include "GridFileView.h"
#include "SelectHopForm.h"
#include "SummaryChart.h"
#include "SystemColors.h"
#include "TrevalonGrid.h"
#include "WindowSettings.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPixmap>
#include <QPointer>
#include <QTemporaryDir>
#include <QTextStream>

#include <cstdio>
#include <cstdlib>
#include <cstring>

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

int WriteMonth(const QString &folder, int seconds)
{
    if (seconds < 1 || seconds > 3600) {
        std::fprintf(stderr, "tv_screenshots: the sample interval is 1 to 3600 seconds\n");
        return 2;
    }
    if (!QDir().mkpath(folder)) {
        std::fprintf(stderr, "tv_screenshots: cannot create %s\n", qPrintable(folder));
        return 1;
    }
    TDemoBatchOptions options;
    options.Files = 30;
    options.IntervalSeconds = seconds;
    options.SamplesPerFile = 24 * 3600 / seconds;
    options.StartTime = DayCount::Encode(2024, 5, 1, 0, 0, 0);
    options.GapAfterFile = 11;
    options.GapHours = 18;
    options.FilePrefix = QStringLiteral("day-");
    for (const QString &name : WriteDemoBatch(folder, options))
        std::printf("%s\n", qPrintable(name));
    return 0;
}

// Takes "--name VALUE" out of `args`; empty when it is not there.
QString TakeOption(QStringList &args, const QString &name)
{
    const qsizetype at = args.indexOf(name);
    if (at < 0 || at + 1 >= args.size())
        return QString();
    const QString value = args[at + 1];
    args.remove(at, 2);
    return value;
}

} // namespace

int main(int argc, char *argv[])
{
    // Writing files needs no display.
    if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "--month") == 0) {
        QCoreApplication app(argc, argv);
        return WriteMonth(QCoreApplication::arguments().at(2), argc == 4 ? std::atoi(argv[3]) : 30);
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Trevalon MultiFile Export"));
    InstallPaletteColorResolver();

    QStringList args = QApplication::arguments().mid(1);
    const QString hopShot = TakeOption(args, QStringLiteral("--hop"));
    const QString period = TakeOption(args, QStringLiteral("--period"));
    const QString svg = TakeOption(args, QStringLiteral("--svg"));
    if (args.size() < 3) {
        std::fprintf(stderr, "Usage: tv_screenshots MAIN.png CHART.png [--hop HOP.png] [--period TEXT] "
                             "[--svg CHART.svg] FILE.tv2...\n"
                             "       tv_screenshots --month DIR [SECONDS]\n");
        return 2;
    }
    // The window's remembered size and split come from a settings file of
    // its own, so that the user's settings do not change the pictures.
    QTemporaryDir settingsFolder;
    TWindowSettings::SetFileName(settingsFolder.filePath(QStringLiteral("settings.ini")));
    bool failed = false;
    SetErrorSink([&failed](const QString &message) {
        std::fprintf(stderr, "tv_screenshots: %s\n", qPrintable(message));
        failed = true;
    });

    QPointer<TframeAverages> window = new TframeAverages;
    window->show();
    Settle();
    if (!period.isEmpty())
        window->editPeriod->setText(period);
    window->OpenFiles(args.mid(2));
    if (failed)
        return 1;
    if (!Save(window, args[0]))
        return 1;
    window->ShowChart();
    if (!Save(window->ChartWindow(), args[1]))
        return 1;
    if (!svg.isEmpty()) {
        if (!Guarded([&] { window->ChartWindow()->SaveImage(svg); }))
            return 1;
        std::printf("%s\n", qPrintable(svg));
    }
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
