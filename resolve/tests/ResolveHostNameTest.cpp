#include "ResolveHost.h"
#include "ResolverFakes.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

using namespace ResolverFakes;
using namespace std::chrono_literals;

namespace {

// What the windows made by one factory went through.
struct TWindowLog
{
    int Created = 0;
    QString Name;
    TModalResult Ended = mrNone;
};

// A window without widgets: ShowModal runs an event loop until EndModal
// (giving up after 20 s, which fails the test), or first calls OnShow, which
// may end it at once as a click would.
class TFakeWindow : public TResolveWindow
{
public:
    TFakeWindow(TWindowLog &log, std::function<void(TFakeWindow &)> onShow) : FLog(log), FOnShow(std::move(onShow))
    {
        ++FLog.Created;
    }
    void SetDNSName(const QString &name) override { FLog.Name = name; }
    TModalResult ShowModal() override
    {
        if (FOnShow)
            FOnShow(*this);
        if (FLog.Ended == mrNone) {
            QEventLoop loop;
            FLoop = &loop;
            QTimer::singleShot(20s, &loop, &QEventLoop::quit);
            loop.exec();
            FLoop = nullptr;
        }
        return FLog.Ended;
    }
    void EndModal(TModalResult result) override
    {
        EXPECT_EQ(FLog.Ended, mrNone) << "ended twice";
        FLog.Ended = result;
        if (FLoop)
            FLoop->quit();
    }

private:
    TWindowLog &FLog;
    std::function<void(TFakeWindow &)> FOnShow;
    QEventLoop *FLoop = nullptr;
};

TResolveWindowFactory FakeWindows(TWindowLog &log, std::function<void(TFakeWindow &)> onShow = {})
{
    return [&log, onShow] { return std::make_unique<TFakeWindow>(log, onShow); };
}

THostTable Hosts()
{
    THostTable table;
    table.Hosts = {{"fast.test", {"192.0.2.10"}}, {"slow.test", {"2001:db8:0:0:0:0:0:5"}}};
    return table;
}

// Lets the posted calls that are due run.
void RunPostedEvents()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

} // namespace

// A quick answer comes back with no window, also after a long wait; the
// completion call that the worker posted is dropped with the resolver.
TEST(ResolveHostName, QuickAnswerShowsNoWindow)
{
    TWindowLog log;
    TResolveOptions options;
    options.Resolver = Hosts();
    options.Window = FakeWindows(log);
    options.SlowLookupWait = 60s;
    EXPECT_EQ(ResolveHostName(QStringLiteral("fast.test"), dlt_OSDefault, options), QStringLiteral("192.0.2.10"));
    try {
        ResolveHostName(QStringLiteral("missing.test"), dlt_PreferIPv4, options);
        ADD_FAILURE() << "no error";
    } catch (const ECantResolveHost &e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Can't find address for missing.test"));
        EXPECT_EQ(e.ResolutionError, AddrInfoErrorText(EAI_NONAME));
    }
    try {
        ResolveHostName(QStringLiteral("fast.test"), static_cast<TDNSLookupType>(7), options);
        ADD_FAILURE() << "no error";
    } catch (const ECantResolveHost &e) {
        EXPECT_EQ(e.ResolutionError, QStringLiteral("Unknown DNS Lookup Type: 7"));
    }
    RunPostedEvents();
    EXPECT_EQ(log.Created, 0);
}

// A slow answer shows the window with the name; the worker's completion
// call ends it with OK (an address) or cancel (none).
TEST(ResolveHostName, SlowAnswerEndsTheWindow)
{
    for (const bool found : {true, false}) {
        SCOPED_TRACE(found ? "found" : "not found");
        TGate gate;
        TWindowLog log;
        TResolveOptions options;
        options.Resolver = GatedResolver(gate, Hosts());
        options.SlowLookupWait = 20ms;
        // The answer comes while the window is up.
        options.Window = FakeWindows(log, [&](TFakeWindow &) { gate.Open(); });
        const QString name = found ? QStringLiteral("slow.test") : QStringLiteral("gone.test");
        QString address;
        QString error;
        try {
            address = ResolveHostName(name, dlt_OSDefault, options);
        } catch (const ECantResolveHost &e) {
            error = e.Message() + QLatin1Char('|') + e.ResolutionError;
        }
        EXPECT_EQ(log.Created, 1);
        EXPECT_EQ(log.Name, name);
        if (found) {
            EXPECT_EQ(log.Ended, mrOk);
            EXPECT_EQ(address, QStringLiteral("2001:db8::5"));
        } else {
            EXPECT_EQ(log.Ended, mrCancel);
            EXPECT_EQ(error, QStringLiteral("Can't find address for gone.test|") + AddrInfoErrorText(EAI_NONAME));
        }
    }
}

// A click ends the window at once, but the call raises "Lookup cancelled."
// only once the lookup has come back.
TEST(ResolveHostName, CancelWaitsForTheLookup)
{
    TGate gate;
    TWindowLog log;
    TResolveOptions options;
    options.Resolver = GatedResolver(gate, Hosts());
    options.SlowLookupWait = 20ms;
    std::thread opener;
    options.Window = FakeWindows(log, [&](TFakeWindow &window) {
        window.EndModal(mrAbort);
        opener = std::thread([&] {
            std::this_thread::sleep_for(50ms);
            gate.Open();
        });
    });
    try {
        ResolveHostName(QStringLiteral("slow.test"), dlt_OSDefault, options);
        ADD_FAILURE() << "no error";
    } catch (const ECantResolveHost &) {
        ADD_FAILURE() << "not a cancel";
    } catch (const Exception &e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Lookup cancelled."));
        EXPECT_EQ(gate.ReturnedCount(), 1);
    }
    opener.join();
    RunPostedEvents();
    EXPECT_EQ(log.Ended, mrAbort);
}

// A completion call queued after the wait ran out but before the window
// was up still ends the window.
TEST(ResolveHostName, CompletionBeforeTheWindowEndsIt)
{
    TGate gate;
    TWindowLog log;
    TResolveOptions options;
    options.Resolver = GatedResolver(gate, Hosts());
    options.SlowLookupWait = 20ms;
    TAsyncResolver *resolver = nullptr;
    const TResolveWindowFactory windows = FakeWindows(log);
    options.Window = [&] {
        gate.Open();
        // The worker has signalled and posted its call before it ended.
        resolver->WaitFor();
        return windows();
    };
    TAsyncResolver async(QStringLiteral("slow.test"), options);
    resolver = &async;
    EXPECT_EQ(async.DoResolve(QStringLiteral("slow.test"), dlt_OSDefault), QStringLiteral("2001:db8::5"));
    EXPECT_EQ(log.Created, 1);
    EXPECT_EQ(log.Ended, mrOk);
}

// With no window to show, a slow lookup is simply awaited.
TEST(ResolveHostName, SlowAnswerWithoutWindow)
{
    const TResolveWindowFactory installed = SetResolveWindowFactory({});
    TGate gate;
    TResolveOptions options;
    options.Resolver = GatedResolver(gate, Hosts());
    options.SlowLookupWait = 10ms;
    std::thread opener([&] {
        std::this_thread::sleep_for(50ms);
        gate.Open();
    });
    EXPECT_EQ(ResolveHostName(QStringLiteral("IPV4:fast.test"), dlt_IPv6only, options), QStringLiteral("192.0.2.10"));
    opener.join();
    SetResolveWindowFactory(installed);
}

TEST(ResolveHostName, DoResolveTwiceIsRefused)
{
    TResolveOptions options;
    options.Resolver = Hosts();
    TAsyncResolver resolver(QStringLiteral("fast.test"), options);
    EXPECT_EQ(resolver.DoResolve(QStringLiteral("fast.test"), dlt_OSDefault), QStringLiteral("192.0.2.10"));
    EXPECT_THROW(resolver.DoResolve(QStringLiteral("fast.test"), dlt_OSDefault), Exception);
}
