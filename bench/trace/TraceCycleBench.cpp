// The trace engine under a tracing application's load, on the namespace test
// network (run it through trace-cycle-bench.sh, which builds the network and
// runs this program inside its client namespace).
//
// Every --interval ms a cycle queues hops 1..--hops for each of --targets
// targets, as data collectors do (negative start delay, so the probes start
// --delay ms apart), for --duration s. Reported: probes sent per second;
// the controller's added latency, from a probe's due time (the cycle start
// plus the pacing of the probes dispatched before it) to its send, split
// into due -> dispatch (controller) and dispatch -> send (trace thread); and
// the round trip per hop against mtr probing the same path meanwhile.

#include "EngineSettings.h"
#include "MessageEndpoints.h"
#include "PingController.h"
#include "TraceThread.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <vector>

namespace {

// Drives a ping controller from one thread in timed cycles, collects every probe record the trace
// threads report, and turns those records into latency and round-trip figures. Command-line pairs
// fill TOptions. A probe observer appends each TProbeRecord to a shared vector under a mutex, and
// each target gets its own message endpoint whose handler counts WM_REQUEST_DONE. The main loop
// queues a whole cycle between PauseNewRequestServicing and ResumeNewRequestServicing, notes the
// cycle's start keyed by cycle number, and spins the event loop. Afterwards it drains, destroys
// the controller, clears the observer, and only then reads the records without the lock.
qint64 NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Defaults for a run; main clamps each value it parses, and no option sets TimeoutMs.
struct TOptions
{
    int Targets = 20;
    int IntervalMs = 2500;
    int DurationS = 30;
    int Hops = 35;
    int DelayMs = 1;
    int TimeoutMs = 2000;
    // Only the value "raw-icmp" selects ptRawSockets; any other --type value falls back to
    // ptICMPStandard.
    TPacketType Type = ptICMPStandard;
    // Must have four dot-separated parts, because TargetAddress rewrites the fourth.
    QString FirstTarget = QStringLiteral("10.77.5.1");
};

// Nearest rank with rounding on a sorted copy; an empty list gives 0. For example, five values at
// p = 0.99 give index 4.46 + 0.5 truncated to 4, the largest. Four values at p = 0.5 give index 2,
// the upper of the middle pair.
double Percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    // The clamp keeps p = 1.0 and rounding inside the vector.
    return values[std::min(index, values.size() - 1)];
}

double Mean(const std::vector<double> &values)
{
    double sum = 0;
    for (double v : values)
        sum += v;
    // An empty list gives 0 instead of dividing by zero.
    return values.empty() ? 0 : sum / static_cast<double>(values.size());
}

QString TargetAddress(const TOptions &options, int index)
{
    QStringList parts = options.FirstTarget.split(QLatin1Char('.'));
    parts[3] = QString::number(parts[3].toInt() + index);
    return parts.join(QLatin1Char('.'));
}

// mtr's average round trip per hop ("  1.|-- 10.77.1.1  0.0%  10  0.1  0.1 ...").
std::map<int, double> MtrAverages(const QByteArray &report)
{
    std::map<int, double> averages;
    // The groups are the hop number and the second number after the sent count, mtr's Avg column
    // in the example above. Header and other lines don't match and are skipped.
    static const QRegularExpression line(
        QStringLiteral("^\\s*(\\d+)\\.\\|--\\s+\\S+\\s+[\\d.]+%\\s+\\d+\\s+[\\d.]+\\s+([\\d.]+)"));
    for (const QString &text : QString::fromUtf8(report).split(QLatin1Char('\n'))) {
        const auto match = line.match(text);
        if (match.hasMatch())
            averages[match.captured(1).toInt()] = match.captured(2).toDouble();
    }
    return averages;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    TOptions options;
    const QStringList args = app.arguments().mid(1);
    // Arguments are read in name/value pairs, and a trailing lone argument is ignored. A value
    // that isn't a number reads as 0 and is clamped to the option's minimum.
    for (qsizetype i = 0; i + 1 < args.size(); i += 2) {
        const QString &name = args[i];
        const QString &value = args[i + 1];
        if (name == QLatin1String("--targets"))
            options.Targets = std::clamp(value.toInt(), 1, 200);
        else if (name == QLatin1String("--interval"))
            options.IntervalMs = std::clamp(value.toInt(), 100, 60000);
        else if (name == QLatin1String("--duration"))
            options.DurationS = std::clamp(value.toInt(), 1, 3600);
        else if (name == QLatin1String("--hops"))
            options.Hops = std::clamp(value.toInt(), 1, 35);
        else if (name == QLatin1String("--delay"))
            options.DelayMs = std::clamp(value.toInt(), 0, 1000);
        else if (name == QLatin1String("--type"))
            options.Type = value == QLatin1String("raw-icmp") ? ptRawSockets : ptICMPStandard;
        else if (name == QLatin1String("--first-target"))
            options.FirstTarget = value;
        else {
            // Exits before any endpoint, controller or mtr is started.
            std::fprintf(stderr, "unknown option %s\n", qPrintable(name));
            return 2;
        }
    }

    std::mutex recordsLock;
    std::vector<TProbeRecord> records;
    // Trace threads report through this observer, hence the lock around the shared vector.
    TTraceThread::SetProbeObserver([&](const TProbeRecord &record) {
        std::lock_guard lock(recordsLock);
        records.push_back(record);
    });

    // One requester per target, as one data collector traces one target
    // (the drops after a destination answer are per requester and sample).
    int done = 0;
    // One per AddPing call; the drain compares it with done, and the report compares it with the
    // records.
    int queued = 0;
    std::vector<THandle> handles;
    for (int target = 0; target < options.Targets; ++target) {
        handles.push_back(MessageEndpoints::Allocate([&done](TMessage &message) {
            if (message.Msg == WM_REQUEST_DONE)
                ++done;
        }));
    }

    TEngineSettings settings;
    settings.SetPacketType(options.Type);
    settings.SetTimeoutTime(options.TimeoutMs);
    // settings is passed by pointer to every AddPing, and the controller is reset before main
    // returns, so the settings outlive every request.
    auto controller = std::make_unique<TPingController>(std::make_unique<TStandardTraceThreadFactory>());

    // mtr probes the path of the first target meanwhile.
    QProcess mtr;
    // At 0.5 s per mtr cycle, twice the duration in seconds covers about the run: 30 s gives 60
    // cycles. At least 2 cycles are run.
    const int mtrCycles = std::max(2, options.DurationS * 2);
    mtr.start(QStringLiteral("mtr"),
              {QStringLiteral("--report"), QStringLiteral("-n"), QStringLiteral("-c"), QString::number(mtrCycles),
               QStringLiteral("-i"), QStringLiteral("0.5"), TargetAddress(options, 0)});

    std::map<qint32, qint64> cycleStart;
    QElapsedTimer run;
    run.start();
    qint32 cycle = 0;
    const qint64 durationMs = static_cast<qint64>(options.DurationS) * 1000;
    qint64 nextCycle = 0;
    // nextCycle advances from 0 by IntervalMs instead of from the current time, so a late cycle
    // doesn't push later ones back. The first cycle fires at once.
    while (run.elapsed() < durationMs) {
        if (run.elapsed() >= nextCycle) {
            controller->PauseNewRequestServicing();
            // Taken before the first AddPing of the cycle, so due times below count from before
            // any of its requests were queued.
            cycleStart[cycle] = NowNs();
            for (int target = 0; target < options.Targets; ++target) {
                for (int hop = 1; hop <= options.Hops; ++hop) {
                    // The cycle number goes in as the sample number, which is how byCycle later
                    // finds this cycle's start. The negative delay is the pacing between probes.
                    controller->AddPing(nullptr, handles[static_cast<std::size_t>(target)],
                                        TargetAddress(options, target), hop, -options.DelayMs, cycle, &settings);
                    ++queued;
                }
            }
            controller->ResumeNewRequestServicing();
            ++cycle;
            nextCycle += options.IntervalMs;
        }
        // Cycle starts can lag nextCycle by up to this 5 ms slice plus whatever the events take.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    QElapsedTimer drain;
    drain.start();
    // Waits until every queued request is reported done, or until the timeout plus 10 s has
    // passed.
    while (done < queued && drain.elapsed() < options.TimeoutMs + 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // The controller goes first, then the observer and the endpoints it could still report to.
    controller.reset();
    TTraceThread::SetProbeObserver(nullptr);
    for (THandle handle : handles)
        MessageEndpoints::Release(handle);
    mtr.waitForFinished(options.DurationS * 1000 + 30000);

    // Figures.
    std::vector<TProbeRecord> sent;
    for (const TProbeRecord &record : records) {
        // A record with SentNs of 0 was never sent, so it is left out of every figure.
        if (record.SentNs != 0)
            sent.push_back(record);
    }
    std::map<qint32, std::vector<const TProbeRecord *>> byCycle;
    for (const TProbeRecord &record : sent)
        byCycle[record.SampleNum].push_back(&record);
    std::vector<double> addedMs, controllerMs, threadMs;
    // Within a cycle, the j-th probe by dispatch time is due DelayMs * (j + 1) after the cycle
    // start. With 1 ms pacing, the third dispatched (j = 2) is due 3 ms after. The controller and
    // thread parts add up to the added latency.
    for (auto &[sample, list] : byCycle) {
        std::sort(list.begin(), list.end(),
                  [](const TProbeRecord *a, const TProbeRecord *b) { return a->DispatchedNs < b->DispatchedNs; });
        const qint64 start = cycleStart[sample];
        for (std::size_t j = 0; j < list.size(); ++j) {
            const qint64 due = start + static_cast<qint64>(options.DelayMs) * 1000000 * static_cast<qint64>(j + 1);
            addedMs.push_back(static_cast<double>(list[j]->SentNs - due) / 1e6);
            controllerMs.push_back(static_cast<double>(list[j]->DispatchedNs - due) / 1e6);
            threadMs.push_back(static_cast<double>(list[j]->SentNs - list[j]->DispatchedNs) / 1e6);
        }
    }
    qint64 first = 0, last = 0;
    for (const TProbeRecord &record : sent) {
        // 0 marks "no send seen yet".
        first = first == 0 ? record.SentNs : std::min(first, record.SentNs);
        last = std::max(last, record.SentNs);
    }
    // Falls back to 1 s when fewer than two distinct send times exist, so the rate never divides
    // by zero.
    const double span = last > first ? static_cast<double>(last - first) / 1e9 : 1;
    std::map<int, std::vector<double>> rttByHop;
    const QString firstTarget = TargetAddress(options, 0);
    for (const TProbeRecord &record : sent) {
        // Only the first target is compared, since mtr probes only its path. Negative round trips
        // are left out.
        if (record.RoundTripMs >= 0 && record.Target == firstTarget)
            rttByHop[record.Hop].push_back(record.RoundTripMs);
    }
    const std::map<int, double> mtrAverage = MtrAverages(mtr.readAllStandardOutput());

    std::printf("trace cycles: %d targets x %d hops every %d ms for %d s (%s, pacing %d ms)\n", options.Targets,
                options.Hops, options.IntervalMs, options.DurationS, options.Type == ptRawSockets ? "raw-icmp" : "icmp",
                options.DelayMs);
    std::printf("cycles %d, requests queued %d, probes sent %zu (%.1f per second over %.1f s), "
                "dropped after a destination answer %zu\n",
                cycle, queued, sent.size(), static_cast<double>(sent.size()) / span, span,
                static_cast<std::size_t>(queued) - records.size());
    std::printf("added latency due->send ms: median %.3f  p99 %.3f  max %.3f\n", Percentile(addedMs, 0.5),
                Percentile(addedMs, 0.99), Percentile(addedMs, 1.0));
    std::printf("  controller due->dispatch ms: median %.3f  p99 %.3f;  thread dispatch->send ms: median %.3f  "
                "p99 %.3f\n",
                Percentile(controllerMs, 0.5), Percentile(controllerMs, 0.99), Percentile(threadMs, 0.5),
                Percentile(threadMs, 0.99));
    std::printf("round trip per hop to %s (ms): ours mean (median) / mtr avg / difference of the means\n",
                qPrintable(firstTarget));
    double worst = 0;
    for (const auto &[hop, values] : rttByHop) {
        const auto found = mtrAverage.find(hop);
        if (found == mtrAverage.end()) {
            std::printf("  hop %d: %.3f (%.3f) / - / -\n", hop, Mean(values), Percentile(values, 0.5));
            continue;
        }
        // The worst difference counts only hops that mtr reported; the others print dashes.
        const double difference = Mean(values) - found->second;
        worst = std::max(worst, std::abs(difference));
        std::printf("  hop %d: %.3f (%.3f) / %.1f / %+.3f\n", hop, Mean(values), Percentile(values, 0.5), found->second,
                    difference);
    }
    // With nothing parsed, mtr's error output is shown instead.
    if (mtrAverage.empty())
        std::printf("  (mtr gave no report: %s)\n", qPrintable(QString::fromUtf8(mtr.readAllStandardError())));
    std::printf("largest round-trip difference to mtr: %.3f ms (mtr prints 0.1 ms steps)\n", worst);
    return 0;
}
