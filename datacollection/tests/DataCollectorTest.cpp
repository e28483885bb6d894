/*
 * Google tests for the data collector. A shared fixture attaches a TEventLog to a TDataCollector,
 * so each test checks both the resulting state and the exact order of the events raised. Helpers
 * add hosts with known sample values and samples with known times, and EnsureApplication makes the
 * one QCoreApplication that timers and posted messages need. The cases cover the time store,
 * deleting and renumbering samples, route changes, Reset, the message endpoint, timers and clocks,
 * tracer and lookup cancelling, destruction, target and settings handling, the engine data lock,
 * thread counts and inline comments.
 */
#include "DataCollector.h"
#include "FakePingController.h"

#include "ConfigSettings.h"
#include "DayCount.h"
#include "EngineSettings.h"
#include "GlobalData.h"
#include "HostList.h"
#include "Routes.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using TLog = std::vector<std::string>;

std::string Text(const QString &s)
{
    // Converted to std::string so gtest can print a mismatch.
    return s.toStdString();
}

// Message of the Exception `call` raises ("" when it raises none).
template <class TCall>
std::string RaisedMessage(TCall &&call)
{
    try {
        // Only Exception is caught; any other throw propagates out of the call.
        call();
    } catch (const Exception &e) {
        return Text(e.Message());
    }
    return {};
}

// Timers and posted events need an application object; one is made on first
// need and kept for the rest of the run.
void EnsureApplication()
{
    if (QCoreApplication::instance())
        return;
    // Static, because QCoreApplication keeps references to argc and argv for its whole life; the
    // application object is never deleted.
    static int argc = 1;
    static char name[] = "datacollection_tests";
    static char *argv[] = {name, nullptr};
    static QCoreApplication *app = new QCoreApplication(argc, argv);
    Q_UNUSED(app);
}

// Records every notification of a collector, in order.
class TEventLog : public TComponent
{
public:
    // The log is held by reference, so it must outlive the listener; the fixture declares Log
    // before Listener for that reason.
    explicit TEventLog(TLog &log) : FLog(log) {}
    ~TEventLog() override { SendFreeNotices(); }

    // Registers every collector event this log records; HostChanged and HostSamples are left out
    // because they hang on a host's notifiers, which the tests that need them add themselves.
    void Attach(TCustomDataCollector &c)
    {
        c.OnDoneTracing()->Add(this, &TEventLog::DoneTracing);
        c.OnRouteChanging()->Add(this, &TEventLog::RouteChanging);
        c.OnRouteChangeComplete()->Add(this, &TEventLog::RouteChangeComplete);
        c.OnDestinationResolved()->Add(this, &TEventLog::DestinationResolved);
        c.OnChangeSampleCount()->Add(this, &TEventLog::SampleCount);
        c.OnThreadCountChanged()->Add(this, &TEventLog::ThreadCount);
        c.OnDeleteStartingSamples()->Add(this, &TEventLog::DeleteStarting);
        c.OnReset()->Add(this, &TEventLog::Reset);
        c.OnFreeing()->Add(this, &TEventLog::Freeing);
    }

    void DoneTracing(TObject *) { FLog.push_back("DoneTracing"); }
    void RouteChanging(TObject *, bool NewRoute)
    {
        // Logs 1 or 0 for NewRoute, giving e.g. "RouteChanging(1)".
        FLog.push_back(std::string("RouteChanging(") + (NewRoute ? "1)" : "0)"));
    }
    void RouteChangeComplete(TObject *, bool NewRoute)
    {
        FLog.push_back(std::string("RouteChangeComplete(") + (NewRoute ? "1)" : "0)"));
    }
    void DestinationResolved(TObject *, TCustomHostInfo *HostInfo)
    {
        // Only whether a host came with the event is logged, not which host.
        FLog.push_back(HostInfo ? "DestinationResolved(host)" : "DestinationResolved");
    }
    void SampleCount(TObject *) { FLog.push_back("ChangeSampleCount"); }
    void ThreadCount(TObject *, qint32 Old, qint32 New)
    {
        // A change from 0 to 3 logs "ThreadCount(0->3)".
        FLog.push_back("ThreadCount(" + std::to_string(Old) + "->" + std::to_string(New) + ")");
    }
    void DeleteStarting(TObject *, qint32 Count)
    {
        FLog.push_back("DeleteStartingSamples(" + std::to_string(Count) + ")");
    }
    void Reset(TObject *) { FLog.push_back("Reset"); }
    void Freeing(TObject *) { FLog.push_back("Freeing"); }
    void HostChanged(TObject *) { FLog.push_back("HostChanged"); }
    void HostSamples(TObject *) { FLog.push_back("HostSamples"); }

protected:
    void Notification(TComponent *component, TOperation operation) override
    {
        TComponent::Notification(component, operation);
        // Notifiers this listener is registered with are not logged.
        if (operation == TOperation::opRemove && !dynamic_cast<TEventMulticaster *>(component))
            FLog.push_back("Notification");
    }

private:
    TLog &FLog;
};

// Adds a host with `samples` samples of value 10 + k to AllHosts.
TCustomHostInfo *AddHost(TCustomDataCollector &c, const QString &address, qint32 samples)
{
    // The host goes into AllHosts only, in no route; with samples 3 it holds 10, 11 and 12.
    TCustomHostInfo *host = c.CreateHostInfo().release();
    c.Routes()->AllHosts()->Add(host);
    host->SetIPAddress(address);
    for (qint32 k = 0; k < samples; ++k)
        host->AddSample(static_cast<TSample>(10 + k));
    return host;
}

// n samples whose times are base + 1, base + 2, ...; base time `base`.
void AddSamples(TCustomDataCollector &c, qint32 n, double base = 100.0)
{
    // SetSampleCount comes first: it stamps the newest sample with the clock, which the loop then
    // overwrites, and a time can only be set for a sample already counted (a write past the count
    // raises). With n 3 and base 100 the times are 100, then 101, 102, 103.
    c.SetSampleCount(n);
    c.SetSampleTime(-1, base);
    for (qint32 k = 0; k < n; ++k)
        c.SetSampleTime(k, base + 1 + k);
}

class DataCollectorTest : public ::testing::Test
{
protected:
    // Member order matters: Log is built first and destroyed last, and Collector is destroyed
    // first, while the listener that logs its events still exists.
    TLog Log;
    TEventLog Listener{Log};
    TDataCollector Collector;

    // Attached in SetUp, after the collector is built, so its construction logs nothing.
    void SetUp() override { Listener.Attach(Collector); }
};

TEST_F(DataCollectorTest, NewCollectorIsStoppedWithOneEmptyRouteAndNoTimeStore)
{
    EXPECT_EQ(Collector.SampleCount(), 0);
    EXPECT_EQ(Collector.TraceState(), tsStopped);
    ASSERT_EQ(Collector.Routes()->Count(), 1);
    EXPECT_EQ(Collector.Routes()->First()->Count(), 0);
    // -1: no sample is complete yet.
    EXPECT_EQ(Collector.LastCompleteSample(), -1);
    EXPECT_EQ(Collector.TimeStoreLength(), 0);
    EXPECT_EQ(Collector.StartingHop(), 1);
    EXPECT_EQ(Collector.ThreadHitDelay(), 25);
    EXPECT_EQ(Collector.TraceInterval(), 10000u);
    // The timer's interval in ms equals the trace interval.
    EXPECT_EQ(Collector.Timer()->Interval(), 10000);

    const double before = DayCount::Now();
    // Sample -1 is the base time; it is no earlier than a clock reading taken after the collector
    // was made, so it is stamped on this first read, not at construction.
    const double base = Collector.GetTimeData(-1);
    const double after = DayCount::Now();
    EXPECT_GE(base, before);
    EXPECT_LE(base, after);
    EXPECT_EQ(RaisedMessage([&] { Collector.GetTimeData(0); }),
              "Can't get a time for a sample that's not been done yet! (0/0)");

    const QRegularExpression idForm(QStringLiteral("^TRC-[0-9A-F]{8}-[0-9A-F]{8}$"));
    EXPECT_TRUE(idForm.match(Collector.UniqueID()).hasMatch()) << Text(Collector.UniqueID());
    TDataCollector other;
    // Two collectors made in one run differ already in the first 12 characters, "TRC-" plus the
    // first 8 hex digits.
    EXPECT_NE(other.UniqueID().left(12), Collector.UniqueID().left(12));

    // Tests run with TZ=UTC.
    EXPECT_EQ(Collector.TimeZoneOffset(), 0);
    EXPECT_EQ(Text(Collector.TimeZoneName()), "UTC");
    EXPECT_TRUE(Log.empty());
}

TEST_F(DataCollectorTest, TimeAccessorsCheckTheirSampleNumbers)
{
    // -1, the base time, is the lowest valid sample; -2 raises.
    EXPECT_EQ(RaisedMessage([&] { Collector.SetSampleTime(-2, 1.0); }), "Time data sample is too low (-2)");
    Collector.SetSampleTime(-1, 5.5);
    // The first write allocates one whole chunk of 1024 elements.
    EXPECT_EQ(Collector.TimeStoreLength(), 1024);
    EXPECT_EQ(Collector.GetTimeData(-1), 5.5);

    const double before = DayCount::Now();
    // Growing the count keeps what the store held for the earlier samples and stamps only the
    // newest, here sample 2.
    Collector.SetSampleCount(3);
    EXPECT_EQ(Collector.GetTimeData(0), 0.0);    // kept what the store held
    EXPECT_GE(Collector.GetTimeData(2), before); // the newest sample is stamped now
    EXPECT_EQ(RaisedMessage([&] { Collector.GetTimeData(3); }),
              "Can't get a time for a sample that's not been done yet! (3/3)");
    EXPECT_EQ(RaisedMessage([&] { Collector.GetTimeData(-2); }), "Time data sample is too low (-2)");

    // 1024 samples need 1025 elements: the store grows by a whole chunk.
    Collector.SetSampleCount(1024);
    EXPECT_EQ(Collector.TimeStoreLength(), 2048);
    // A negative count raises and leaves the count at 1024.
    EXPECT_FALSE(RaisedMessage([&] { Collector.SetSampleCount(-1); }).empty());
    EXPECT_EQ(Collector.SampleCount(), 1024);
    // Two events: one per successful SetSampleCount, none for the failed call or for
    // SetSampleTime.
    EXPECT_EQ(std::count(Log.begin(), Log.end(), "ChangeSampleCount"), 2);
}

TEST_F(DataCollectorTest, SampleAtTimeFindsTheFirstSampleAtOrAfterATime)
{
    // With no samples the result is -1 whatever the time.
    EXPECT_EQ(Collector.SampleAtTime(10.0, 0, -2), -1); // no samples

    Collector.SetSampleCount(3);
    const double times[] = {10.0, 10.5, 11.0};
    Collector.SetSampleTimes(0, times);

    struct Case
    {
        double time;
        qint32 endRange;
        qint32 expected;
    };
    // With end range -2 a time past the last sample gives the last sample (12.0 gives 2); with -1
    // these cases give -1. Equality is relative: 10.0 + 5e-12 differs from 10.0 by 5e-13 relative,
    // under 1e-12, and still maps to sample 0, while 10.0 + 2e-11 differs by 2e-12 and maps to 1.
    const Case cases[] = {
        {9.0, -2, 0},
        {10.0, -2, 0},
        {10.2, -2, 1},
        {10.5, -2, 1},
        {10.7, -2, 2},
        {11.0, -2, 2},
        {12.0, -2, 2},
        {12.0, -1, -1},
        {10.0, -1, -1},
        {12.0, 1, 2},          // the step up is bounded by
                               // SampleCount
        {10.0 + 5e-12, -2, 0}, // within 1e-12 relative: the same time
        {10.0 + 2e-11, -2, 1}, // beyond it: later than sample 0
        {10.5 - 5e-12, -2, 1},
        {11.0 + 5e-12, -2, 2},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Collector.SampleAtTime(c.time, 0, c.endRange), c.expected)
            << "time " << c.time << " end " << c.endRange;
}

TEST_F(DataCollectorTest, SampleAtTimeAgreesWithALinearSearchOnALargeStore)
{
    // Rising times with uneven gaps; every target between, on and around them.
    const qint32 n = 5000;
    std::vector<double> times;
    times.reserve(n);
    double t = 44000.0;
    for (qint32 k = 0; k < n; ++k) {
        // Every seventh gap is 0.01, the others 0.0001, 0.0002 or 0.0003 by k mod 3, so the search
        // meets wide and narrow steps alike.
        t += (k % 7 == 0) ? 0.01 : 0.0001 * (1 + k % 3);
        times.push_back(t);
    }
    Collector.AppendSampleTimes(times);
    ASSERT_EQ(Collector.SampleCount(), n);

    for (qint32 k = 0; k < n; k += 13) {
        // The offset 0.00005 is half the smallest gap, so a shifted target lies strictly between
        // neighbours; the 1e-12 relative tolerance at about 44000 is about 4.4e-8, far too small
        // to make it equal to one.
        for (double target : {times[k], times[k] - 0.00005, times[k] + 0.00005}) {
            const auto it = std::lower_bound(times.begin(), times.end(), target);
            // std::lower_bound gives the first time not below the target; past every time,
            // SampleAtTime returns the last sample, n - 1.
            const qint32 expected = it == times.end() ? n - 1 : static_cast<qint32>(it - times.begin());
            ASSERT_EQ(Collector.SampleAtTime(target, 0, -2), expected) << "target near sample " << k;
        }
    }
}

TEST_F(DataCollectorTest, BulkTimeAccessorsAppendAndSetBlocks)
{
    const double first[] = {1.0, 2.0, 3.0};
    Collector.AppendSampleTimes(first);
    const double more[] = {4.0, 5.0};
    Collector.AppendSampleTimes(more);
    EXPECT_EQ(std::count(Log.begin(), Log.end(), "ChangeSampleCount"), 2); // once per block
    ASSERT_EQ(Collector.SampleCount(), 5);
    const std::span<const double> stored = Collector.SampleTimes();
    EXPECT_EQ(std::vector<double>(stored.begin(), stored.end()), (std::vector<double>{1, 2, 3, 4, 5}));

    const double base[] = {0.5, 1.5};
    // Writing from -1 sets the base time and sample 0 in one call.
    Collector.SetSampleTimes(-1, base);
    EXPECT_EQ(Collector.GetTimeData(-1), 0.5);
    EXPECT_EQ(Collector.GetTimeData(0), 1.5);
    // TimeStore() covers the used elements only, sample -1 through 4, not the whole chunk.
    EXPECT_EQ(Collector.TimeStore().size(), 6u);

    const double tooFar[] = {9.0, 9.0};
    // Two values from sample 4 would reach sample 5, past the count of 5; a start of -2 is below
    // the base time.
    EXPECT_FALSE(RaisedMessage([&] { Collector.SetSampleTimes(4, tooFar); }).empty());
    EXPECT_FALSE(RaisedMessage([&] { Collector.SetSampleTimes(-2, base); }).empty());
    EXPECT_FALSE(RaisedMessage([&] { Collector.ReserveSampleTimes(-1); }).empty());
    // A reservation of 2^40 samples is refused as too large.
    EXPECT_FALSE(RaisedMessage([&] { Collector.ReserveSampleTimes(qint64(1) << 40); }).empty());
    // The refused calls left sample 4 as it was.
    EXPECT_EQ(Collector.GetTimeData(4), 5.0);

    // Growth one sample at a time keeps whole chunks and room for the count.
    for (qint32 k = 0; k < 3000; ++k) {
        const double one[] = {10.0 + k};
        Collector.AppendSampleTimes(one);
    }
    EXPECT_EQ(Collector.TimeStoreLength() % 1024, 0);
    EXPECT_GE(Collector.TimeStoreLength(), Collector.SampleCount() + 1);
    // After 5 samples, 3000 single appends fill samples 5 to 3004; the last one holds 10 + 2999 =
    // 3009.
    EXPECT_EQ(Collector.GetTimeData(3004), 3009.0);
}

TEST_F(DataCollectorTest, DeleteStartingSamplesRenumbersHostsTimesRoutesAndComments)
{
    AddSamples(Collector, 10);
    TCustomHostInfo *host = AddHost(Collector, QStringLiteral("10.0.0.1"), 10);
    THostList *first = Collector.Routes()->First();
    first->Add(host);
    // The first route ends where the second starts, at sample 2: routes share their boundary
    // sample.
    first->SetEndingSample(2);
    THostList *second = Collector.Routes()->AddRoute(QString());
    second->SetStartingSample(2);
    second->Add(host);
    for (qint32 s : {0, 1, 2, 3, 9})
        Collector.InlineComments()->Add(QStringLiteral("c%1").arg(s), s);
    Collector.SetLastCompleteSample(5);
    const double oldTimeOfSample2 = Collector.GetTimeData(2);
    const double oldTimeOfSample3 = Collector.GetTimeData(3);
    Log.clear();

    // Deleting 3 of 10: old sample 3 becomes 0 and old sample 2 becomes the base time -1; the
    // first route's end 2 - 3 = -1 drops it, and the second starts at max(2 - 3, 0) = 0.
    Collector.DeleteStartingSamples(3);

    // The deletion is announced before the route change it causes, and the sample count change
    // falls inside that route change.
    EXPECT_EQ(Log,
              (TLog{"DeleteStartingSamples(3)", "RouteChanging(1)", "ChangeSampleCount", "RouteChangeComplete(1)"}));
    EXPECT_EQ(Collector.SampleCount(), 7);
    EXPECT_EQ(Collector.DeletedSamplesOffset(), 3);
    // 5 - 3 = 2.
    EXPECT_EQ(Collector.LastCompleteSample(), 2);
    EXPECT_EQ(Collector.GetTimeData(-1), oldTimeOfSample2);
    EXPECT_EQ(Collector.GetTimeData(0), oldTimeOfSample3);
    ASSERT_EQ(Collector.Routes()->Count(), 1);
    EXPECT_EQ(Collector.Routes()->First(), second);
    EXPECT_EQ(second->StartingSample(), 0);
    EXPECT_EQ(second->EndingSample(), 0);
    EXPECT_EQ(host->SampleCount(), 7);
    // The host's first kept value is 10 + 3 = 13.
    EXPECT_EQ(host->Items(0), 13);
    // Comments on samples 0 to 2 go; those on 3 and 9 move to 0 and 6.
    ASSERT_EQ(Collector.InlineComments()->Count(), 2);
    EXPECT_EQ(Text(Collector.InlineComments()->Items(0)->Comment()), "c3");
    EXPECT_EQ(Collector.InlineComments()->Items(0)->Sample(), 0);
    EXPECT_EQ(Collector.InlineComments()->Items(1)->Sample(), 6);
}

TEST_F(DataCollectorTest, DeleteStartingSamplesDropsEveryEarlierRouteThatNoLongerEnds)
{
    // A route that is not the last goes when its end reaches 0 or below; an
    // end of exactly 0 would otherwise read as an open route.
    struct Case
    {
        qint32 end;
        qint32 deleteCount;
        bool dropped;
        qint32 newEnd;
    };
    const Case cases[] = {
        {5, 3, false, 2}, {4, 3, false, 1}, {3, 3, true, 0},
        {2, 3, true, 0},  {0, 0, false, 0}, // deleting nothing changes nothing
    };
    for (const Case &c : cases) {
        // A fresh collector per case, so no case sees another's routes.
        TDataCollector collector;
        AddSamples(collector, 10);
        THostList *first = collector.Routes()->First();
        first->SetEndingSample(c.end);
        THostList *last = collector.Routes()->AddRoute(QString());
        last->SetStartingSample(c.end);

        collector.DeleteStartingSamples(c.deleteCount);

        ASSERT_EQ(collector.Routes()->Count(), c.dropped ? 1 : 2) << "end " << c.end;
        EXPECT_EQ(collector.Routes()->Last(), last);
        if (!c.dropped) {
            EXPECT_EQ(first->EndingSample(), c.newEnd) << "end " << c.end;
        }
        // The last route starts at the old end minus the deleted count, floored at 0: end 2,
        // delete 3 gives 0.
        EXPECT_EQ(last->StartingSample(), std::max(c.end - c.deleteCount, 0));
        EXPECT_EQ(last->EndingSample(), 0);
    }

    // The last route is never dropped; a negative end becomes 0.
    TDataCollector collector;
    AddSamples(collector, 10);
    // With no second route this one is the last, so it stays, and its end 2 - 3 = -1 becomes 0.
    collector.Routes()->First()->SetEndingSample(2);
    collector.DeleteStartingSamples(3);
    ASSERT_EQ(collector.Routes()->Count(), 1);
    EXPECT_EQ(collector.Routes()->First()->EndingSample(), 0);
}

TEST_F(DataCollectorTest, DeleteNothingStillNotifiesAndTooManyRaisesBeforeAnything)
{
    AddSamples(Collector, 4);
    TCustomHostInfo *host = AddHost(Collector, QStringLiteral("10.0.0.1"), 4);
    host->OnChangeNotifier()->Add(&Listener, &TEventLog::HostChanged);
    host->OnSampleCountChange()->Add(&Listener, &TEventLog::HostSamples);
    const double base = Collector.GetTimeData(-1);
    Log.clear();

    // Deleting 0 still runs the whole deletion: the host reports a change and a sample count
    // change, and the collector's count event follows, though no value moves.
    Collector.DeleteStartingSamples(0);
    EXPECT_EQ(Log, (TLog{"DeleteStartingSamples(0)", "HostChanged", "HostSamples", "ChangeSampleCount"}));
    EXPECT_EQ(Collector.SampleCount(), 4);
    EXPECT_EQ(Collector.GetTimeData(-1), base);
    EXPECT_EQ(host->SampleCount(), 4);

    Log.clear();
    // Too many, or a negative count, raises before any event; nothing changes, so the host still
    // starts with 10.
    EXPECT_EQ(RaisedMessage([&] { Collector.DeleteStartingSamples(5); }),
              "BUG: Can't delete more samples than we have");
    EXPECT_FALSE(RaisedMessage([&] { Collector.DeleteStartingSamples(-1); }).empty());
    EXPECT_TRUE(Log.empty());
    EXPECT_EQ(Collector.SampleCount(), 4);
    EXPECT_EQ(host->Items(0), 10);
}

TEST_F(DataCollectorTest, BeginRouteChangeSplitsOffANewRouteOnlyWhenTheRouteHoldsEarlierSamples)
{
    AddSamples(Collector, 5);
    Collector.SetTargetIPAddress(QStringLiteral("10.0.0.9"));
    TCustomHostInfo *hop = AddHost(Collector, QStringLiteral("10.0.0.1"), 5);
    THostList *first = Collector.Routes()->First();
    first->Add(hop);
    // nullptr is a hop with no host; it is copied into the new route as it stands.
    first->Add(nullptr);
    Log.clear();

    // With -1, the newest sample, and 5 samples, the split is at sample 4: the new route copies
    // the hops, takes the target address and starts at 4, while the old route ends at 4.
    THostList *list = Collector.BeginRouteChange(-1, true);
    ASSERT_EQ(Collector.Routes()->Count(), 2);
    EXPECT_EQ(list, Collector.Routes()->Last());
    EXPECT_EQ(list->Count(), 2);
    EXPECT_EQ(list->Entry(0), hop);
    EXPECT_EQ(list->Entry(1), nullptr);
    EXPECT_FALSE(list->NotifyOnHostFree());
    EXPECT_EQ(Text(list->DestinationAddress()), "10.0.0.9");
    EXPECT_EQ(list->StartingSample(), 4);
    EXPECT_EQ(first->EndingSample(), 4); // both share the boundary sample
    EXPECT_EQ(Collector.RouteChanging(), TRouteChangingSet(rcChanging) | rcNewRoute);

    // The new route starts at the newest sample: it is changed in place.
    EXPECT_EQ(Collector.BeginRouteChange(-1, true), list);
    EXPECT_EQ(Collector.BeginRouteChange(-1, false), list);
    // Sample 1 lies in the first route, which is returned as it is, with no split.
    EXPECT_EQ(Collector.BeginRouteChange(1, true), first); // an older route
    EXPECT_EQ(Collector.Routes()->Count(), 2);
    // Only the first call opens a new route; the later ones report RouteChanging(0).
    EXPECT_EQ(Log, (TLog{"RouteChanging(1)", "RouteChanging(0)", "RouteChanging(0)", "RouteChanging(0)"}));

    Log.clear();
    Collector.CheckRouteChangeComplete();
    // The second check finds nothing pending: the first one cleared the flags and announced the
    // change once.
    Collector.CheckRouteChangeComplete();
    EXPECT_EQ(Log, (TLog{"RouteChangeComplete(1)"}));
    EXPECT_EQ(Collector.RouteChanging(), TRouteChangingSet());
}

TEST_F(DataCollectorTest, PingListUpdatesReportRouteChangesOnceAtTheEnd)
{
    AddSamples(Collector, 3);
    // Updates nest: each Begin returns the new depth and each End the depth left.
    EXPECT_EQ(Collector.BeginPingListUpdate(), 1);
    EXPECT_EQ(Collector.BeginPingListUpdate(), 2);
    Collector.BeginRouteChange(-1, true);
    Collector.BeginRouteChange(-1, true);
    Log.clear();
    // At depth 1 the route change is held back; it is announced once, when the depth reaches 0,
    // though two route changes began.
    EXPECT_EQ(Collector.EndPingListUpdate(), 1);
    EXPECT_TRUE(Log.empty());
    EXPECT_EQ(Collector.EndPingListUpdate(), 0);
    EXPECT_EQ(Log, (TLog{"RouteChangeComplete(1)"}));
}

TEST_F(DataCollectorTest, ResetEmptiesTheDataSetAndRaisesItsEventsInOrder)
{
    AddSamples(Collector, 6);
    Collector.SetTargetIPAddress(QStringLiteral("10.0.0.9"));
    Collector.SetTracesRun(true);
    TCustomHostInfo *hop = AddHost(Collector, QStringLiteral("10.0.0.1"), 6);
    Collector.Routes()->First()->Add(hop);
    Collector.Routes()->AddRoute(QString())->SetStartingSample(3);
    Collector.InlineComments()->Add(QStringLiteral("note"), 2, hop);
    // Thread count 2, so Reset counts down in two announced steps.
    Collector.ChangeThreadCount(2);
    Collector.DeleteStartingSamples(1);
    Collector.SetLastCompleteSample(4);
    const THandle handle = Collector.Handle();
    TEventLog hostWatcher(Log);
    // This watcher logs Notification when the hop is freed during Reset.
    hostWatcher.FreeNotification(hop);
    Log.clear();

    Collector.Reset();

    // Tracing is reported done first; the hop is freed inside the route change, which completes
    // before Reset is announced; then the sample count drops, the thread count counts down one
    // step at a time and two DestinationResolved events follow.
    EXPECT_EQ(Log, (TLog{"DoneTracing", "RouteChanging(1)", "RouteChanging(1)", "Notification",
                         "RouteChangeComplete(1)", "Reset", "ChangeSampleCount", "ThreadCount(2->1)",
                         "ThreadCount(1->0)", "DestinationResolved", "DestinationResolved"}));
    EXPECT_EQ(Collector.SampleCount(), 0);
    // The time store is rebuilt at one chunk, with a base time of 0.
    EXPECT_EQ(Collector.TimeStoreLength(), 1024);
    EXPECT_EQ(Collector.GetTimeData(-1), 0.0);
    ASSERT_EQ(Collector.Routes()->Count(), 1);
    EXPECT_EQ(Collector.Routes()->First()->Count(), 0);
    EXPECT_EQ(Collector.Routes()->AllHosts()->Count(), 0);
    EXPECT_EQ(Collector.InlineComments()->Count(), 0);
    EXPECT_EQ(Collector.DeletedSamplesOffset(), 0);
    EXPECT_EQ(Collector.LastCompleteSample(), -1);
    EXPECT_EQ(Collector.ThreadCount(), 0);
    EXPECT_TRUE(Collector.TargetIPAddress().isEmpty());
    EXPECT_TRUE(Collector.TargetDNSName().isEmpty());
    EXPECT_FALSE(Collector.TracesRun());
    // Reset releases the message endpoint, and its handle stops existing.
    EXPECT_FALSE(Collector.HandleAllocated());
    EXPECT_FALSE(MessageEndpoints::Exists(handle));
    EXPECT_EQ(Collector.TraceState(), tsStopped);
}

TEST_F(DataCollectorTest, ResetOfANewCollectorReportsTheRouteChangeLast)
{
    // No time store yet: there are no hosts to clear, and the route change
    // announced at the start completes at the very end.
    Collector.Reset();
    EXPECT_EQ(Log, (TLog{"DoneTracing", "RouteChanging(1)", "Reset", "ChangeSampleCount", "DestinationResolved",
                         "DestinationResolved", "RouteChangeComplete(1)"}));
    // Reset leaves one chunk allocated even when there was no store before.
    EXPECT_EQ(Collector.TimeStoreLength(), 1024);
}

TEST_F(DataCollectorTest, MultiTargetResetKeepsThePingListHostsEmptied)
{
    // With multi-ping on, the last route is the ping list: Reset keeps it and its hosts, emptied
    // of samples, and frees the other hosts.
    Collector.SetMultiPing(true);
    AddSamples(Collector, 9);
    TCustomHostInfo *old = AddHost(Collector, QStringLiteral("10.0.0.1"), 9);
    TCustomHostInfo *kept = AddHost(Collector, QStringLiteral("10.0.0.2"), 9);
    Collector.Routes()->First()->Add(old);
    Collector.Routes()->AddRoute(QString())->SetStartingSample(3);
    THostList *pingList = Collector.Routes()->AddRoute(QString());
    pingList->SetStartingSample(6);
    pingList->Add(kept);
    Collector.InlineComments()->Add(QStringLiteral("note"), 1);
    // Engine data can be set only while the thread data section is held.
    Collector.EnterThreadDataSection();
    Collector.SetEngineData(42);
    Collector.LeaveThreadDataSection();
    TEventLog watcher(Log);
    watcher.FreeNotification(old);
    Log.clear();

    Collector.Reset();

    EXPECT_EQ(Log, (TLog{"DoneTracing", "RouteChanging(1)", "Notification", "Reset", "ChangeSampleCount",
                         "DestinationResolved", "DestinationResolved", "RouteChangeComplete(1)"}));
    ASSERT_EQ(Collector.Routes()->AllHosts()->Count(), 1);
    EXPECT_EQ(Collector.Routes()->AllHosts()->Entry(0), kept);
    EXPECT_EQ(kept->SampleCount(), 0);
    // Two routes remain, the ping list last, its start moved back to 0.
    ASSERT_EQ(Collector.Routes()->Count(), 2);
    EXPECT_EQ(Collector.Routes()->Last(), pingList);
    EXPECT_EQ(pingList->StartingSample(), 0);
    EXPECT_EQ(Collector.Routes()->First()->Count(), 0); // the freed host left it
    EXPECT_EQ(Collector.InlineComments()->Count(), 0);
    EXPECT_EQ(Collector.SampleCount(), 0);
    Collector.EnterThreadDataSection();
    EXPECT_FALSE(Collector.EngineData().isValid());
    Collector.LeaveThreadDataSection();
}

// A collector that makes its own hosts and records its messages.
class TTestHost : public TCustomHostInfo
{
public:
    using TCustomHostInfo::TCustomHostInfo;
};

// Sets the caller's flag when destroyed, so a test sees when a payload is freed.
class TPayload : public TMessageData
{
public:
    explicit TPayload(bool &freed) : FFreed(freed) {}
    ~TPayload() override { FFreed = true; }

private:
    bool &FFreed;
};

class TTestCollector : public TCustomDataCollector
{
public:
    // BeforeDestruction runs in this destructor, while this class's overrides are still in effect.
    ~TTestCollector() override { BeforeDestruction(); }

    // Routes make hosts through this factory, so every host they make is a TTestHost.
    std::unique_ptr<TCustomHostInfo> CreateHostInfo() override { return std::make_unique<TTestHost>(this); }

    std::vector<quint32> Messages;
    bool ResetOnMessage = false;

protected:
    void DefaultHandler(TMessage &Message) override
    {
        // The id of each message delivered here is recorded in order.
        Messages.push_back(Message.Msg);
        if (ResetOnMessage)
            Reset(); // releases the endpoint that is delivering this message
    }
};

TEST(DataCollectorFactory, RoutesMakeHostsThroughTheOverriddenFactory)
{
    TTestCollector collector;
    // GetEmptyHost makes a placeholder through CreateHostInfo without adding it to AllHosts.
    TCustomHostInfo *placeholder = collector.Routes()->First()->GetEmptyHost();
    EXPECT_NE(dynamic_cast<TTestHost *>(placeholder), nullptr);
    EXPECT_TRUE(placeholder->IsPlaceholder());
    EXPECT_EQ(collector.Routes()->AllHosts()->Count(), 0);
}

// The registry itself is tested with the runtime; here: the collector's own
// endpoint, made on first use and released by Reset.
TEST(DataCollectorEndpoint, MessagesReachTheCollectorUntilItsEndpointIsReleased)
{
    EnsureApplication();
    TTestCollector collector;
    EXPECT_FALSE(collector.HandleAllocated());
    // Handle() makes the endpoint on first use; later calls return the same handle.
    const THandle handle = collector.Handle();
    EXPECT_TRUE(collector.HandleAllocated());
    EXPECT_EQ(collector.Handle(), handle);

    bool delivered = false;
    EXPECT_TRUE(MessageEndpoints::Post(handle, 1325, 0, std::make_unique<TPayload>(delivered)));
    // Posted messages arrive only when events are delivered; sendPostedEvents delivers them
    // without running an event loop.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(collector.Messages, (std::vector<quint32>{1325}));
    EXPECT_TRUE(delivered); // freed after the handler

    // Queued when Reset releases the endpoint: dropped, payload freed.
    bool pendingFreed = false;
    EXPECT_TRUE(MessageEndpoints::Post(handle, 1327, 0, std::make_unique<TPayload>(pendingFreed)));
    // Reset drops the queued message and frees its payload at once, before any delivery.
    collector.Reset();
    EXPECT_FALSE(collector.HandleAllocated());
    EXPECT_TRUE(pendingFreed);
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(collector.Messages.size(), 1u);

    // The next endpoint has a new handle; the old one stays dead.
    const THandle second = collector.Handle();
    EXPECT_NE(second, handle);
    EXPECT_FALSE(MessageEndpoints::Exists(handle));

    // A handler may reset the collector whose endpoint is delivering the
    // message; what was queued behind it is dropped.
    collector.ResetOnMessage = true;
    bool behindFreed = false;
    EXPECT_TRUE(MessageEndpoints::Post(second, 1329));
    EXPECT_TRUE(MessageEndpoints::Post(second, 1330, 0, std::make_unique<TPayload>(behindFreed)));
    QCoreApplication::sendPostedEvents();
    // Qt sends DeferredDelete events only when asked for by that type, so deferred deletes queued
    // during the delivery above run here, before the checks.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // 1329 was handled and reset the collector; 1330, queued behind it, never arrived.
    EXPECT_EQ(collector.Messages.back(), 1329u);
    EXPECT_TRUE(behindFreed);
    EXPECT_FALSE(MessageEndpoints::Exists(second));

    // The destructor releases the endpoint too.
    THandle third = 0;
    {
        TTestCollector temporary;
        third = temporary.Handle();
        EXPECT_TRUE(MessageEndpoints::Exists(third));
    }
    EXPECT_FALSE(MessageEndpoints::Exists(third));
}

TEST_F(DataCollectorTest, StopDisablesTheTimerAndTraceStateFollowsIt)
{
    EnsureApplication();
    AddSamples(Collector, 2);
    // Samples present and the timer off read as paused; with no samples a collector reads as
    // stopped.
    EXPECT_EQ(Collector.TraceState(), tsPaused);
    Collector.Timer()->Start();
    EXPECT_TRUE(Collector.Active());
    EXPECT_EQ(Collector.TraceState(), tsTracing);
    Log.clear();
    // Stop stops the timer and reports DoneTracing once.
    Collector.Stop();
    EXPECT_FALSE(Collector.IsRunning());
    EXPECT_EQ(Collector.TraceState(), tsPaused);
    EXPECT_EQ(Log, (TLog{"DoneTracing"}));

    Collector.SetTraceInterval(2500);
    EXPECT_EQ(Collector.Timer()->Interval(), 2500);
}

TEST_F(DataCollectorTest, HandMovedClockAndTimerDriveStampsAndTicks)
{
    const double start = DayCount::Encode(2026, 3, 1, 10, 0, 0);
    auto clock = std::make_shared<TManualWallClock>(start);
    Collector.SetClock(clock);
    Collector.SetTraceInterval(5000);
    auto owned = std::make_unique<TManualTraceTimer>();
    TManualTraceTimer *timer = owned.get();
    int ticks = 0;
    timer->SetOnTimeout([&ticks] { ++ticks; });
    Collector.SetTraceTimer(std::move(owned));
    EXPECT_EQ(timer->Interval(), 5000); // the collector's interval carries over

    EXPECT_FALSE(timer->Tick()); // stopped: nothing fires
    timer->Start();
    EXPECT_TRUE(Collector.Active());
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(timer->Tick());
        clock->AdvanceMs(5000);
        // Each new sample is stamped with the hand-moved clock after it advanced, so sample i gets
        // start + (i + 1) * 5 s.
        Collector.SetSampleCount(Collector.SampleCount() + 1);
    }
    EXPECT_EQ(ticks, 3);
    // Each new sample carries the hand-moved time, 5 s apart.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(DayCount::Compare(Collector.GetTimeData(i), start + (i + 1) * 5000 / DayCount::MsPerDay), 0) << i;
    Collector.Stop();
    EXPECT_FALSE(timer->IsActive());

    // A null timer raises: a collector always needs one.
    EXPECT_FALSE(RaisedMessage([&] { Collector.SetTraceTimer(nullptr); }).empty());
    Collector.SetClock(nullptr); // back to the local clock
    EXPECT_GT(Collector.Clock().Now(), start);
}

TEST_F(DataCollectorTest, TracerIsWatchedAndStopTracesCancelsEverything)
{
    EXPECT_EQ(RaisedMessage([&] { Collector.Tracer(); }), "Tracer not set - programming bug.");
    auto controller = std::make_unique<TFakePingController>();
    // The collector watches the tracer, so destroying the controller clears the link.
    Collector.SetTracer(controller.get());
    EXPECT_EQ(Collector.Tracer(), controller.get());
    const THandle handle = Collector.Handle();

    int cancelled = 0;
    for (int i = 0; i < 2; ++i) {
        auto lookup = std::make_unique<THostLookup>();
        // Each cancel counts its calls and reports success with 0.
        lookup->Cancel = [&cancelled] {
            ++cancelled;
            return 0;
        };
        Collector.DNSNameLookupList().push_back(std::move(lookup));
    }
    // StopTraces stops the tracer's work for this collector's handle and cancels every pending
    // lookup, emptying the list.
    Collector.StopTraces();
    EXPECT_EQ(controller->Stopped, (std::vector<THandle>{handle}));
    EXPECT_EQ(cancelled, 2);
    EXPECT_TRUE(Collector.DNSNameLookupList().empty());

    auto failing = std::make_unique<THostLookup>();
    // A nonzero result makes StopTraces raise "WSA Error" with that number; the entry stays, so it
    // is cleared by hand.
    failing->Cancel = [] { return 10004; };
    Collector.DNSNameLookupList().push_back(std::move(failing));
    EXPECT_EQ(RaisedMessage([&] { Collector.StopTraces(); }), "WSA Error 10004");
    Collector.DNSNameLookupList().clear();

    Collector.Reset(); // stops the tracer's probes too
    // Three stops: both StopTraces calls and Reset; the raising call had already stopped the
    // tracer before its lookup failed.
    EXPECT_EQ(controller->Stopped.size(), 3u);

    controller.reset();
    // Destroying the controller unset the tracer.
    EXPECT_FALSE(Collector.HasTracer());
    EXPECT_EQ(RaisedMessage([&] { Collector.Tracer(); }), "Tracer not set - programming bug.");
}

struct TThrower : TComponent
{
    ~TThrower() override { SendFreeNotices(); }
    // Always raises, to show that a raising handler cannot stop a destruction.
    void Fail(TObject *) { throw Exception(QStringLiteral("refused")); }
};

TEST(DataCollectorDestruction, WatchersHearFirstAndRaisingHandlersCannotStopIt)
{
    // Runs once with plain handlers and once with a raising OnDoneTracing handler.
    for (const bool raising : {false, true}) {
        TLog log;
        TEventLog listener(log);
        TEventLog hostWatcher(log);
        TThrower thrower;
        TEngineSettings settings;
        TFakePingController controller;
        auto collector = std::make_unique<TDataCollector>();
        listener.Attach(*collector);
        // The listener watches the collector and hostWatcher its host; each logs a Notification
        // when its target goes.
        listener.FreeNotification(collector.get());
        collector->SetSettings(&settings);
        collector->SetTracer(&controller);
        AddSamples(*collector, 3);
        hostWatcher.FreeNotification(AddHost(*collector, QStringLiteral("10.0.0.1"), 3));
        if (raising)
            collector->OnDoneTracing()->Add(&thrower, &TThrower::Fail); // runs first
        log.clear();

        collector.reset();

        // Watchers hear first, then OnFreeing; Reset runs (stopping the
        // tracer) but is not announced; the host goes with the collector (in
        // Reset, or after it). A raising handler ends Reset early, never the
        // destruction.
        ASSERT_GE(log.size(), 3u);
        EXPECT_EQ(log[0], "Notification");
        EXPECT_EQ(log[1], "Freeing");
        // One Notification for the collector, one for its host.
        EXPECT_EQ(std::count(log.begin(), log.end(), "Notification"), 2);
        EXPECT_EQ(std::count(log.begin(), log.end(), "Reset"), 0);
        EXPECT_EQ(std::count(log.begin(), log.end(), "DoneTracing"), raising ? 0 : 1);
        EXPECT_EQ(controller.Stopped.size(), raising ? 0u : 1u);
        // Nothing is left registered for free notices on the settings or the controller.
        EXPECT_TRUE(settings.FreeNotifies().empty());
        EXPECT_TRUE(controller.FreeNotifies().empty());
    }
}

TEST_F(DataCollectorTest, TargetSettersTrimNestAndAnnounceOnce)
{
    // The address is trimmed, while the name as specified keeps its spaces.
    Collector.SetTargetIPAddress(QStringLiteral("  10.0.0.1 "));
    EXPECT_EQ(Text(Collector.TargetIPAddress()), "10.0.0.1");
    EXPECT_EQ(Text(Collector.SpecifiedTargetName()), "  10.0.0.1 ");
    EXPECT_EQ(Log, (TLog{"DestinationResolved"}));

    // AssignTargetFields takes the address, then the name; a settled pair shows the name as the
    // target address.
    Collector.AssignTargetFields(QStringLiteral("10.0.0.1"), QStringLiteral("gw"));
    EXPECT_TRUE(Collector.IsNameResolved());
    EXPECT_EQ(Text(Collector.TargetAddress()), "gw");
    Collector.SetTargetDNSName(QStringLiteral("example.org"));
    EXPECT_FALSE(Collector.IsNameResolved());
    EXPECT_TRUE(Collector.TargetIPAddress().isEmpty()); // a settled pair is split up

    Log.clear();
    // A URL description is cut down to its host name, with spaces, scheme and path gone.
    Collector.SetTargetDescription(QStringLiteral(" http://host.example/path "));
    EXPECT_EQ(Text(Collector.TargetDNSName()), "host.example");
    EXPECT_EQ(Text(Collector.SpecifiedTargetName()), "host.example");
    Collector.SetTargetDescription(QStringLiteral("10.1.2.3"));
    EXPECT_EQ(Text(Collector.TargetIPAddress()), "10.1.2.3");
    EXPECT_EQ(Log, (TLog{"DestinationResolved", "DestinationResolved"})); // once per description

    struct Case
    {
        const char *name;
        const char *address;
        const char *expected;
    };
    // Names that are placeholders fall back to the address: "(resolving host name)", "N/A" and a
    // row of dashes between spaces.
    const Case cases[] = {
        {"host.example", "10.0.0.1", "host.example"},
        {"(resolving host name)", "10.0.0.1", "10.0.0.1"},
        {"N/A", "10.0.0.1", "10.0.0.1"},
        {" -------------- ", "10.0.0.1", "10.0.0.1"},
        {"", "", ""},
    };
    for (const Case &c : cases) {
        Collector.AssignTargetFields(QString::fromUtf8(c.address), QString::fromUtf8(c.name));
        EXPECT_EQ(Text(Collector.TargetAddress()), c.expected) << c.name;
    }
}

TEST_F(DataCollectorTest, SettingsShapeDescriptionsLimitsAndAreDroppedWhenFreed)
{
    TGlobalData global;
    global.SetShowSettingNameInDescription(true);
    TConfigSettings config;
    config.SetName(QStringLiteral("Office"));
    config.SetGlobalData(&global);
    config.SetEngineData(std::make_unique<TEngineSettings>());
    TEngineSettings *settings = config.EngineData();
    settings->SetMaxStoredSampleCount(4);
    settings->SetThreadHitDelay(70000);
    settings->SetSingleThreadDNSLookup(true);
    settings->RouteChangeExclusions.append(TSubnet::FromText(QStringLiteral("10.0.0.0/8")));

    AddSamples(Collector, 10);
    TCustomHostInfo *host = AddHost(Collector, QStringLiteral("10.0.0.1"), 10);
    host->OnChangeNotifier()->Add(&Listener, &TEventLog::HostChanged);
    Collector.AssignTargetFields(QStringLiteral("10.0.0.9"), QString());
    Log.clear();

    Collector.SetSettings(settings);
    EXPECT_EQ(Collector.SampleCount(), 4); // the oldest samples beyond the limit went
    // 10 - 4 = 6 samples deleted.
    EXPECT_EQ(Collector.DeletedSamplesOffset(), 6);
    EXPECT_EQ(Collector.MaxStoredSampleCount(), 4);
    // 70000 does not fit a qint16; it wraps to 70000 - 65536 = 4464.
    EXPECT_EQ(Collector.ThreadHitDelay(), static_cast<qint16>(70000 - 65536));
    EXPECT_TRUE(Collector.SingleThreadDNSLookup());
    EXPECT_EQ(Collector.RouteChangeExclusions().size(), 1);
    EXPECT_EQ(Log.front(), "DeleteStartingSamples(6)");
    EXPECT_EQ(Log.back(), "DestinationResolved");
    EXPECT_EQ(Log[Log.size() - 2], "HostChanged"); // descriptions may read differently now

    EXPECT_EQ(Text(host->HostDescription()), "10.0.0.1 - Office");
    // The setting's name joins the target description only once a trace has run.
    EXPECT_EQ(Text(Collector.TargetDescription()), "10.0.0.9"); // no trace has run yet
    Collector.SetTracesRun(true);
    EXPECT_EQ(Text(Collector.TargetDescription()), "10.0.0.9 - Office");

    struct TRenamer : TComponent
    {
        void Rename(TCustomDataCollector *, TCustomHostInfo *HostInfo, QString &Description)
        {
            // The handler gets the description already built and may replace it; a null HostInfo
            // means the target.
            Description = HostInfo ? QStringLiteral("hop ") + Description : QStringLiteral("target");
        }
    } renamer;
    Collector.SetOnGetHostDescription(TGetHostDescriptionEvent(&renamer, &TRenamer::Rename));
    EXPECT_EQ(Text(Collector.TargetDescription()), "target");
    EXPECT_EQ(Text(host->HostDescription()), "hop 10.0.0.1 - Office");
    Collector.SetOnGetHostDescription(TGetHostDescriptionEvent());

    // SetEngineData(nullptr) hands back the old settings, which reset() destroys; the collector
    // then drops its pointer and the setting's name from the description.
    config.SetEngineData(nullptr).reset(); // the settings object goes
    EXPECT_EQ(Collector.Settings(), nullptr);
    EXPECT_EQ(Text(Collector.TargetDescription()), "10.0.0.9");
}

TEST_F(DataCollectorTest, TracesRunAnnouncesOnlyASettledTargetsFirstTrace)
{
    Collector.SetTracesRun(true); // not settled: just stored
    EXPECT_TRUE(Collector.TracesRun());
    EXPECT_TRUE(Log.empty());
    Collector.SetTracesRun(false);
    Collector.AssignTargetFields(QStringLiteral("10.0.0.1"), QString());
    Collector.SetTracesRun(true);
    // A second true on a settled target announces nothing.
    Collector.SetTracesRun(true);
    EXPECT_EQ(Log, (TLog{"DestinationResolved"}));
}

TEST_F(DataCollectorTest, StoredStartingHopFoldsFinalHopOnly)
{
    // -1 stored means final hop only, while the starting hop reads as 1.
    Collector.SetStoredStartingHop(-1);
    EXPECT_EQ(Collector.StoredStartingHop(), -1);
    EXPECT_TRUE(Collector.FinalHopOnly());
    EXPECT_EQ(Collector.StartingHop(), 1);
    Collector.SetStoredStartingHop(3);
    EXPECT_EQ(Collector.StoredStartingHop(), 3);
    EXPECT_FALSE(Collector.FinalHopOnly());
    // Each stored starting hop change completes a route change at once, with no RouteChanging
    // before it.
    EXPECT_EQ(Log, (TLog{"RouteChangeComplete(1)", "RouteChangeComplete(1)"}));
}

TEST_F(DataCollectorTest, EngineDataNeedsTheThreadDataSection)
{
    const std::string refused = "You must lock the engine data before accessing it, to make it thread safe.";
    EXPECT_EQ(RaisedMessage([&] { Collector.EngineData(); }), refused);
    EXPECT_EQ(RaisedMessage([&] { Collector.SetEngineData(1); }), refused);

    // The check is on the shared flag: a worker holding the section lets
    // this thread read while it waits.
    std::atomic<bool> entered = false;
    std::atomic<bool> release = false;
    std::thread worker([&] {
        Collector.EnterThreadDataSection();
        Collector.SetEngineData(QStringLiteral("slot"));
        entered = true;
        while (!release)
            std::this_thread::yield();
        Collector.LeaveThreadDataSection();
    });
    // Spins until the worker holds the section and has set the value.
    while (!entered)
        std::this_thread::yield();
    EXPECT_EQ(Collector.EngineData().toString(), QStringLiteral("slot"));
    release = true;
    worker.join();
    // Once the worker leaves, the flag is clear and reads raise again.
    EXPECT_EQ(RaisedMessage([&] { Collector.EngineData(); }), refused);
}

TEST_F(DataCollectorTest, ChangeThreadCountAnnouncesOldAndNewCounts)
{
    // Any delta is one announcement carrying both counts.
    Collector.ChangeThreadCount(3);
    Collector.ChangeThreadCount(-1);
    EXPECT_EQ(Collector.ThreadCount(), 2);
    EXPECT_EQ(Log, (TLog{"ThreadCount(0->3)", "ThreadCount(3->2)"}));
}

TEST_F(DataCollectorTest, CommentsMoveIntoRangeSortAndForgetFreedHosts)
{
    AddSamples(Collector, 20);
    TInlineComments *comments = Collector.InlineComments();
    // With 20 samples a comment at 50 is clamped to 19, while 20, one past the last, is kept.
    EXPECT_EQ(comments->Add(QStringLiteral("late"), 50)->Sample(), 19);
    EXPECT_EQ(comments->Add(QStringLiteral("next"), 20)->Sample(), 20);
    TCustomHostInfo *host = AddHost(Collector, QStringLiteral("10.0.0.1"), 20);
    TInlineComment *early = comments->Add(QStringLiteral("early"), 3, host);

    comments->Sort();
    std::vector<qint32> order;
    for (qint32 i = 0; i < comments->Count(); ++i)
        order.push_back(comments->Items(i)->Sample());
    EXPECT_EQ(order, (std::vector<qint32>{3, 19, 20}));

    Collector.Routes()->AllHosts()->Delete(0);
    // Deleting the host clears the comment's pointer to it.
    delete host;
    EXPECT_EQ(early->Host(), nullptr);

    struct TChanges : TComponent
    {
        std::vector<TCommentListAction> Actions;
        void Changed(TObject *, TInlineComment *, TCommentListAction Action) { Actions.push_back(Action); }
    } changes;
    TInlineComments list;
    list.SetOnChange(TCommentListChange(&changes, &TChanges::Changed));
    list.Add(QStringLiteral("a"), 1);
    TInlineComment *b = list.Add(QStringLiteral("b"), 2);
    // Extract returns ownership and announces Extracted; Delete destroys the comment and announces
    // Deleted.
    std::unique_ptr<TInlineComment> taken = list.Extract(b);
    EXPECT_EQ(taken.get(), b);
    list.Delete(0);
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(changes.Actions,
              (std::vector<TCommentListAction>{TCommentListAction::Added, TCommentListAction::Added,
                                               TCommentListAction::Extracted, TCommentListAction::Deleted}));
    // An index past the count raises.
    EXPECT_FALSE(RaisedMessage([&] { comments->Items(5); }).empty());
}

} // namespace
