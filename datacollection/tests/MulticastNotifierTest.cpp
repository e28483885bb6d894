/*
 * Pins down how TEventMulticaster and its typed notifiers hold and call handlers. Handlers run
 * newest first, an equal handler is registered once, and storage grows four slots at a time
 * without shrinking. A notifier and each component target watch each other, so destroying either
 * side removes the link, and the last handler of a target ends the watch. The tests also cover
 * targets that are not components, free functions, targets reached through a second base, handler
 * exceptions, the trace-timer veto, and handlers that empty the list during a notification.
 */
#include "Exceptions.h"
#include "MulticastNotifier.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Every handler appends "<listener name>.<handler>" to one shared log.
using TCallLog = std::vector<std::string>;

// Each handler appends its name to the shared log so tests can check call order. The destructor
// sends free notices so every notifier drops this listener's handlers.
class TListener : public TComponent
{
public:
    TListener(std::string name, TCallLog &log) : FName(std::move(name)), FLog(log) {}
    ~TListener() override { SendFreeNotices(); }

    void A(TObject *) { FLog.push_back(FName + ".A"); }
    void B(TObject *) { FLog.push_back(FName + ".B"); }
    void C(TObject *) { FLog.push_back(FName + ".C"); }
    // Raises the library's Exception, which Notify lets through to the caller.
    void Fail(TObject *)
    {
        FLog.push_back(FName + ".Fail");
        throw Exception(QStringLiteral("handler failed"));
    }

    void NewHost(TObject *, TCustomHostInfo *) { FLog.push_back(FName + ".NewHost"); }
    // Raises std::runtime_error, a different type, which TNewHostNotifier still absorbs.
    void NewHostFail(TObject *, TCustomHostInfo *)
    {
        FLog.push_back(FName + ".NewHostFail");
        throw std::runtime_error("listener broke");
    }
    void Timer(TCustomDataCollector *, bool &DoTrace) { FLog.push_back(FName + ".Timer=" + (DoTrace ? "1" : "0")); }
    // Sets DoTrace false, which makes the trace-timer notifier call no older handler.
    void TimerDecline(TCustomDataCollector *, bool &DoTrace)
    {
        FLog.push_back(FName + ".Decline");
        DoTrace = false;
    }
    // Keeps Sender and HostInfo so the test can compare the pointers that arrive.
    void Sample(TObject *Sender, TCustomHostInfo *HostInfo, qint16 Sample, qint32 Hop, qint32 Number)
    {
        LastSender = Sender;
        LastHost = HostInfo;
        FLog.push_back(FName + ".Sample " + std::to_string(Sample) + "/" + std::to_string(Hop) + "/"
                       + std::to_string(Number));
    }
    void EngineError(TObject *, quint8 Hop, qint32 SampleNum, const QString &Message)
    {
        FLog.push_back(FName + ".Error " + std::to_string(Hop) + "/" + std::to_string(SampleNum) + " "
                       + Message.toStdString());
    }
    void RouteChanging(TObject *, bool NewRoute) { FLog.push_back(FName + ".Route=" + (NewRoute ? "1" : "0")); }

    TObject *LastSender = nullptr;
    TCustomHostInfo *LastHost = nullptr;

private:
    std::string FName;
    TCallLog &FLog;
};

// An object of the model that is not a component: it cannot be watched.
class TPlainTarget : public TObject
{
public:
    explicit TPlainTarget(TCallLog &log) : FLog(log) {}
    void Changed(TObject *) { FLog.push_back("plain.Changed"); }

private:
    TCallLog &FLog;
};

// Not part of the object model at all.
struct TLooseHelper
{
    TCallLog *log;
    void Changed(TObject *) { log->push_back("loose.Changed"); }
};

// A component reached through a second base class that is not a TObject.
struct IViewHooks
{
    virtual ~IViewHooks() = default;
    virtual void Hook(TObject *) = 0;
};
// A handler added through the IViewHooks pointer must still be matched to this TComponent for
// watching and comparison.
class TMixedListener : public TComponent, public IViewHooks
{
public:
    explicit TMixedListener(TCallLog &log) : FLog(log) {}
    ~TMixedListener() override { SendFreeNotices(); }
    void Hook(TObject *) override { FLog.push_back("mixed.Hook"); }

private:
    TCallLog &FLog;
};

// A free function has no object to carry the log, so the fixture points this global at its log in
// SetUp and clears it in TearDown.
TCallLog *GFreeLog = nullptr;
void FreeHandler(TObject *)
{
    GFreeLog->push_back("free");
}

class MulticastNotifierTest : public ::testing::Test
{
protected:
    void SetUp() override { GFreeLog = &log; }
    void TearDown() override { GFreeLog = nullptr; }

    // Clears the log, notifies with the fixture's sender and returns what the handlers logged.
    TCallLog Fire(TEventMulticaster &n)
    {
        log.clear();
        n.Notify(&sender);
        return log;
    }

    TCallLog log;
    TObject sender;
};

using Log = TCallLog;

TEST_F(MulticastNotifierTest, LastAddedRunsFirstAndDuplicatesRegisterOnce)
{
    TEventMulticaster n;
    TListener x("x", log);
    n.Add(&x, &TListener::A);
    n.Add(&x, &TListener::B);
    n.Add(&x, &TListener::A); // equal to the first: ignored
    n.Add(&x, &TListener::C);
    n.Add(TNotifyEvent()); // empty handler: ignored
    // A null member pointer is dropped like an empty handler, so Count is 3.
    n.Add(&x, static_cast<void (TListener::*)(TObject *)>(nullptr));
    EXPECT_EQ(n.Count(), 3);
    // Handlers run newest first, and the repeated A kept the first A's place, which is why it runs
    // last.
    EXPECT_EQ(Fire(n), (Log{"x.C", "x.B", "x.A"}));

    n.Delete(&x, &TListener::A);
    EXPECT_EQ(Fire(n), (Log{"x.C", "x.B"}));
    n.Delete(&x, &TListener::A); // no longer registered: nothing happens
    EXPECT_EQ(n.Count(), 2);

    // Same method on another object is another handler.
    TListener y("y", log);
    // y.B is a different handler from x.B because the target differs; deleting x.B leaves y.B,
    // which runs first as the newest.
    n.Add(&y, &TListener::B);
    n.Delete(&x, &TListener::B);
    EXPECT_EQ(Fire(n), (Log{"y.B", "x.C"}));
}

TEST_F(MulticastNotifierTest, CapacityGrowsInStepsOfFourAndNeverShrinks)
{
    TEventMulticaster n;
    EXPECT_EQ(n.Capacity(), 0);
    std::vector<std::unique_ptr<TListener>> listeners;
    // Capacity goes from 0 to 4, 8 and 12 as the count reaches 1, 5 and 9.
    const std::vector<std::pair<int, int>> countToCapacity = {{1, 4}, {4, 4}, {5, 8}, {8, 8}, {9, 12}};
    for (const auto &[count, capacity] : countToCapacity) {
        while (n.Count() < count) {
            listeners.push_back(std::make_unique<TListener>("l" + std::to_string(listeners.size()), log));
            n.Add(listeners.back().get(), &TListener::A);
        }
        EXPECT_EQ(n.Capacity(), capacity) << "after " << count << " handlers";
    }
    for (const auto &l : listeners)
        n.Delete(l.get(), &TListener::A);
    EXPECT_EQ(n.Count(), 0);
    // Removing every handler keeps the 12 slots, and notifying an empty list calls nothing.
    EXPECT_EQ(n.Capacity(), 12);
    EXPECT_TRUE(Fire(n).empty());
}

TEST_F(MulticastNotifierTest, DestroyedListenerLeavesEveryNotifier)
{
    TEventMulticaster n1, n2;
    TListener keep("keep", log);
    auto gone = std::make_unique<TListener>("gone", log);
    n1.Add(gone.get(), &TListener::A);
    n1.Add(&keep, &TListener::A);
    n1.Add(gone.get(), &TListener::B);
    n1.Add(gone.get(), &TListener::C);
    n2.Add(gone.get(), &TListener::A);
    // The watch runs both ways.
    EXPECT_TRUE(n1.IsWatching(gone.get()));
    EXPECT_TRUE(gone->IsWatching(&n1));

    // Kept only for comparison after the listener is destroyed.
    TComponent *goneAddress = gone.get();
    gone.reset();
    // gone's three handlers left n1 and its one left n2, while keep's handler survives.
    EXPECT_EQ(n1.Count(), 1);
    EXPECT_EQ(n2.Count(), 0);
    EXPECT_FALSE(n1.IsWatching(goneAddress));
    EXPECT_FALSE(n2.IsWatching(goneAddress));
    EXPECT_EQ(Fire(n1), (Log{"keep.A"}));
    EXPECT_TRUE(Fire(n2).empty());
}

TEST_F(MulticastNotifierTest, WatchEndsWithTheLastHandlerOfATarget)
{
    TEventMulticaster n;
    TListener x("x", log);
    n.Add(&x, &TListener::A);
    n.Add(&x, &TListener::B);
    n.Delete(&x, &TListener::A);
    // The watch lasts while any handler of x remains.
    EXPECT_TRUE(n.IsWatching(&x));
    EXPECT_TRUE(x.IsWatching(&n));
    n.Delete(&x, &TListener::B);
    EXPECT_FALSE(n.IsWatching(&x));
    EXPECT_FALSE(x.IsWatching(&n));
}

TEST_F(MulticastNotifierTest, DestroyedNotifierEndsItsWatches)
{
    TListener x("x", log);
    {
        TEventMulticaster n;
        n.Add(&x, &TListener::A);
        EXPECT_TRUE(x.IsWatching(&n));
    }
    // Destroying the notifier removes it from x's free-notify list, so x holds no pointer to it.
    EXPECT_TRUE(x.FreeNotifies().empty());
}

TEST_F(MulticastNotifierTest, NonComponentTargetRaisesButStaysRegistered)
{
    TEventMulticaster n;
    TPlainTarget plain(log);
    TLooseHelper loose{&log};
    const QString prefix = QStringLiteral("Handler isn't part of a proper object: ");
    struct Case
    {
        TNotifyEvent handler;
        QString className;
    };
    const std::vector<Case> cases = {
        {TNotifyEvent(&plain, &TPlainTarget::Changed), QStringLiteral("TPlainTarget")},
        {TNotifyEvent(&loose, &TLooseHelper::Changed), QStringLiteral("TLooseHelper")},
    };
    for (const Case &c : cases) {
        try {
            // The error names the target's class, yet the handler is kept.
            n.Add(c.handler);
            ADD_FAILURE() << "no error for " << c.className.toStdString();
        } catch (const Exception &e) {
            EXPECT_EQ(e.Message(), prefix + c.className);
        }
    }
    // No watch is set on a target that is not a component, but both handlers still fire, newest
    // first, and Delete removes them.
    EXPECT_TRUE(n.FreeNotifies().empty());
    EXPECT_EQ(Fire(n), (Log{"loose.Changed", "plain.Changed"}));
    n.Delete(&plain, &TPlainTarget::Changed);
    n.Delete(&loose, &TLooseHelper::Changed);
    EXPECT_EQ(n.Count(), 0);
}

TEST_F(MulticastNotifierTest, FreeFunctionHandlerNeedsNoTarget)
{
    TEventMulticaster n;
    TListener x("x", log);
    n.Add(&FreeHandler);
    n.Add(&x, &TListener::A);
    // The second add of the same function is dropped, so the function keeps its first place and
    // runs after x.A.
    n.Add(&FreeHandler);
    EXPECT_EQ(n.Count(), 2);
    EXPECT_EQ(Fire(n), (Log{"x.A", "free"}));
    n.Delete(&FreeHandler);
    EXPECT_EQ(Fire(n), (Log{"x.A"}));
}

TEST_F(MulticastNotifierTest, ComponentReachedThroughAnotherBaseIsWatchedAndEqual)
{
    TEventMulticaster n;
    auto mixed = std::make_unique<TMixedListener>(log);
    IViewHooks *hooks = mixed.get();
    // Both adds compare equal through the interface pointer, and the watch is on the whole object.
    n.Add(hooks, &IViewHooks::Hook);
    n.Add(hooks, &IViewHooks::Hook);
    EXPECT_EQ(n.Count(), 1);
    EXPECT_TRUE(n.IsWatching(mixed.get()));
    EXPECT_EQ(Fire(n), (Log{"mixed.Hook"}));
    // Destroying the object removes its handler.
    mixed.reset();
    EXPECT_EQ(n.Count(), 0);
}

TEST_F(MulticastNotifierTest, HandlerErrorStopsNotificationAndReachesCaller)
{
    TEventMulticaster n;
    TListener x("x", log);
    n.Add(&x, &TListener::A);
    n.Add(&x, &TListener::Fail);
    n.Add(&x, &TListener::C);
    log.clear();
    // C runs, Fail raises, and A is never reached; the exception passes out of Notify.
    EXPECT_THROW(n.Notify(&sender), Exception);
    EXPECT_EQ(log, (Log{"x.C", "x.Fail"}));
}

TEST_F(MulticastNotifierTest, NewHostNotifierSwallowsHandlerError)
{
    TNewHostNotifier n;
    TListener x("x", log);
    n.Add(&x, &TListener::NewHost);
    n.Add(&x, &TListener::NewHostFail);
    n.Add(&x, &TListener::NewHost); // duplicate: ignored
    // The newest handler, NewHostFail, runs first and raises. The notifier absorbs the error but
    // calls no older handler, so NewHost never runs.
    EXPECT_NO_THROW(n.Notify(&sender, nullptr));
    EXPECT_EQ(log, (Log{"x.NewHostFail"}));
}

TEST_F(MulticastNotifierTest, TraceTimerStopsAtTheFirstDecline)
{
    // Listeners a, b, c are added in this order, so c is called first.
    struct Case
    {
        bool doTraceIn;
        std::string decliner; // "" for none
        Log expected;
        bool doTraceOut;
    };
    // A handler that leaves DoTrace false ends the calls. With DoTrace false on entry, the newest
    // handler still runs and the notification ends after it.
    const std::vector<Case> cases = {
        {true, "", {"c.Timer=1", "b.Timer=1", "a.Timer=1"}, true},
        {true, "c", {"c.Decline"}, false},
        {true, "b", {"c.Timer=1", "b.Decline"}, false},
        {false, "", {"c.Timer=0"}, false},
    };
    for (const Case &c : cases) {
        TTraceTimerFiredNotifier n;
        TListener a("a", log), b("b", log), cc("c", log);
        for (TListener *l : {&a, &b, &cc}) {
            // Picks the declining handler for the listener named in the case.
            const bool declines =
                (l == &a && c.decliner == "a") || (l == &b && c.decliner == "b") || (l == &cc && c.decliner == "c");
            n.Add(l, declines ? &TListener::TimerDecline : &TListener::Timer);
        }
        log.clear();
        bool doTrace = c.doTraceIn;
        n.Notify(nullptr, doTrace);
        EXPECT_EQ(log, c.expected) << "decliner '" << c.decliner << "'";
        EXPECT_EQ(doTrace, c.doTraceOut);
    }
}

TEST_F(MulticastNotifierTest, TypedNotifiersPassTheirArguments)
{
    TListener x("x", log);
    auto *host = reinterpret_cast<TCustomHostInfo *>(&x); // only compared, never used

    TNewSampleNotifier samples;
    samples.Add(&x, &TListener::Sample);
    // The values sit at the edges: the qint16 minimum, quint8 maximum 255 and a negative sample
    // number.
    samples.Notify(&sender, host, -32768, 7, 123456);

    TEngineErrorNotifier errors;
    errors.Add(TEngineErrorEvent(&x, &TListener::EngineError));
    errors.Notify(&sender, 255, -1, QStringLiteral("boom"));

    TRouteChangeCompleteNotifier complete;
    // A handler added through the TRouteChangingNotifier base is called by the derived notifier's
    // Notify.
    TRouteChangingNotifier &asBase = complete;
    asBase.Add(&x, &TListener::RouteChanging);
    complete.Notify(&sender, true);

    EXPECT_EQ(log, (Log{"x.Sample -32768/7/123456", "x.Error 255/-1 boom", "x.Route=1"}));
    EXPECT_EQ(x.LastSender, &sender);
    EXPECT_EQ(x.LastHost, host);
}

TEST_F(MulticastNotifierTest, BaseClassAddOfWrongSignatureIsRefused)
{
    TNewHostNotifier n;
    TListener x("x", log);
    TEventMulticaster &base = n;
    // A plain notify handler does not fit the new-host signature, so the base Add raises and,
    // unlike the non-component case, stores nothing.
    EXPECT_THROW(base.Add(&x, &TListener::A), Exception);
    EXPECT_EQ(n.Count(), 0);
}

// A handler that removes handlers during a notification must not make the
// notifier read outside its list.
class TSelfRemover : public TComponent
{
public:
    TSelfRemover(TEventMulticaster &n, TListener &other, TCallLog &log) : FNotifier(n), FOther(other), FLog(log) {}
    ~TSelfRemover() override { SendFreeNotices(); }
    // Removes both of the other listener's handlers and then itself from inside the notification.
    void RemoveAll(TObject *)
    {
        FLog.push_back("remover");
        FNotifier.Delete(&FOther, &TListener::A);
        FNotifier.Delete(&FOther, &TListener::B);
        FNotifier.Delete(this, &TSelfRemover::RemoveAll);
    }

private:
    TEventMulticaster &FNotifier;
    TListener &FOther;
    TCallLog &FLog;
};

TEST_F(MulticastNotifierTest, HandlerEmptyingTheListEndsTheNotification)
{
    TEventMulticaster n;
    TListener x("x", log);
    TSelfRemover remover(n, x, log);
    n.Add(&x, &TListener::A);
    n.Add(&x, &TListener::B);
    n.Add(&remover, &TSelfRemover::RemoveAll);
    // The remover is newest, so it runs first and empties the list; A and B are never called and
    // the notification ends there.
    EXPECT_EQ(Fire(n), (Log{"remover"}));
    EXPECT_EQ(n.Count(), 0);
    EXPECT_FALSE(n.IsWatching(&x));
}

} // namespace
