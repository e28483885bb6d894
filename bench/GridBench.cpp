// The trace grid with live data: a grid 1000 pixels wide bound to a
// collector that traces 35 hops, each trace cycle bringing one sample per
// hop (as a 100 ms live trace does ten times a second).
//
//   BM_LiveSamplePaint    one new sample: the grid's notification handling
//                         and the paint of the region it invalidated (its
//                         row strip and the neighbouring graph cells),
//                         per sample.
//   BM_FullRepaint        a paint of the whole grid: header, 35 hop rows and
//                         the round-trip row.
//   BM_LiveCycleRegion    the share of the grid a whole cycle of 35 samples
//                         invalidates (counter "area_share"; 1 = everything).
//   BM_RenderImage        every cell drawn for an image 1000 pixels wide
//                         (ForImage, as tvexport render does).
//
// Cells are painted by the grid's DrawCell hook, whatever it draws; hosts
// start with HISTORY samples so that statistics cost what they cost in a
// long trace. Runs on the offscreen platform unless QT_QPA_PLATFORM is set.

#include "DataCollector.h"
#include "DayCount.h"
#include "HostInfo.h"
#include "HostList.h"
#include "Routes.h"
#include "TrevalonGrid.h"

#include <QApplication>
#include <QImage>
#include <QRegion>
#include <QWindow>

#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

namespace {

constexpr int Hops = 35;
constexpr int History = 3000;

// Collects what the grid invalidates instead of scheduling a paint, so that
// the benchmark paints exactly that region, synchronously.
class BenchGrid : public TTrevalonGrid
{
public:
    QRegion Dirty;
    int Invalidations = 0;
    qint64 CellsDrawn = 0;

    void DrawCell(QPainter &Canvas, qint32 ACol, qint32 ARow, const QRect &ARect, TGridDrawState AState) override
    {
        ++CellsDrawn;
        TTrevalonGrid::DrawCell(Canvas, ACol, ARow, ARect, AState);
    }

protected:
    void InvalidateRect(const QRect &rect) override
    {
        ++Invalidations;
        Dirty += rect;
    }
    bool IsShowingWindow() const override { return true; }
};

struct LiveTrace
{
    LiveTrace()
    {
        const QString target = QStringLiteral("192.0.2.35");
        collector.AssignTargetFields(target, QStringLiteral("target.example"));
        THostList *route = collector.Routes()->First();
        route->SetDestinationAddress(target);
        for (int h = 0; h < Hops; ++h) {
            TCustomHostInfo *host = collector.CreateHostInfo().release();
            host->SetIPAddress(h == Hops - 1 ? target : QStringLiteral("10.0.%1.1").arg(h));
            host->SetHostName(QStringLiteral("hop%1.example").arg(h + 1));
            for (int i = 0; i < History; ++i)
                host->AddSample(Sample(h));
            collector.Routes()->AllHosts()->Add(host);
            route->Add(host);
            hosts.push_back(host);
        }
        std::vector<double> times;
        for (int i = 0; i < History; ++i)
            times.push_back(DayCount::Encode(2024, 3, 1, 10) + i / 864000.0);
        collector.AppendSampleTimes(times);
        grid.resize(1000, 800);
        grid.SetDataCollector(&collector);
        collector.OnRouteChangeComplete()->Notify(&collector, true);
        grid.show();
        // Paints reach a window only once the platform has exposed it.
        for (int i = 0; i < 50 && !grid.windowHandle()->isExposed(); ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QCoreApplication::processEvents();
        grid.Dirty = QRegion();
    }

    TSample Sample(int hop) { return static_cast<TSample>(5 + hop * 3 + static_cast<int>(random() % 9)); }

    // One sample of one hop, as the live cycle reports it.
    void Collect(int hop)
    {
        TCustomHostInfo *host = hosts[static_cast<size_t>(hop)];
        const TSample sample = Sample(hop);
        host->AddSample(sample);
        collector.OnAddSample()->Notify(&collector, host, sample, hop + 1, host->SampleCount() - 1);
        if (hop == Hops - 1)
            collector.AppendSampleTimes(std::vector<double>{DayCount::Now()});
    }

    std::mt19937 random{3};
    TDataCollector collector;
    BenchGrid grid;
    std::vector<TCustomHostInfo *> hosts;
};

LiveTrace &Trace()
{
    static LiveTrace *trace = new LiveTrace;
    return *trace;
}

void BM_LiveSamplePaint(benchmark::State &state)
{
    LiveTrace &trace = Trace();
    trace.grid.CellsDrawn = 0;
    int hop = 0;
    for (auto _ : state) {
        trace.Collect(hop);
        trace.grid.viewport()->repaint(trace.grid.Dirty);
        trace.grid.Dirty = QRegion();
        hop = (hop + 1) % Hops;
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["cells_per_sample"] =
        benchmark::Counter(double(trace.grid.CellsDrawn), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_LiveSamplePaint)->Unit(benchmark::kMicrosecond);

void BM_FullRepaint(benchmark::State &state)
{
    LiveTrace &trace = Trace();
    trace.grid.CellsDrawn = 0;
    for (auto _ : state)
        trace.grid.viewport()->repaint();
    state.counters["cells"] = benchmark::Counter(double(trace.grid.CellsDrawn), benchmark::Counter::kAvgIterations);
    state.counters["rows"] = trace.grid.RowCount();
    state.counters["width"] = trace.grid.viewport()->width();
}
BENCHMARK(BM_FullRepaint)->Unit(benchmark::kMicrosecond);

void BM_LiveCycleRegion(benchmark::State &state)
{
    LiveTrace &trace = Trace();
    double share = 0;
    for (auto _ : state) {
        trace.grid.Dirty = QRegion();
        for (int hop = 0; hop < Hops; ++hop)
            trace.Collect(hop);
        qint64 area = 0;
        for (const QRect &r : trace.grid.Dirty)
            area += qint64(r.width()) * r.height();
        const QRect all = trace.grid.viewport()->rect();
        share = double(area) / (double(all.width()) * all.height());
        trace.grid.viewport()->repaint(trace.grid.Dirty);
    }
    state.counters["area_share"] = share;
}
BENCHMARK(BM_LiveCycleRegion)->Unit(benchmark::kMicrosecond);

void BM_RenderImage(benchmark::State &state)
{
    LiveTrace &trace = Trace();
    QSize size;
    for (auto _ : state) {
        const QImage image = trace.grid.RenderImage(1000);
        size = image.size();
        benchmark::DoNotOptimize(image.constBits());
    }
    state.counters["height"] = size.height();
}
BENCHMARK(BM_RenderImage)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication *app = new QApplication(argc, argv);
    (void)app;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
