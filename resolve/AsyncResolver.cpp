/*
 * Runs one host lookup on a worker thread while the calling thread waits, and shows a cancellable
 * window when the answer is slow. DoResolve stores the name and type, starts the worker and waits
 * on Event for SlowLookupWait. The worker stores the address or error text under Event's lock,
 * sets Event and posts a completion message to this object's endpoint, whose handler calls
 * Completed to end the window. The window comes from the options' factory or from a process-wide
 * factory guarded by a mutex, and the destructor joins the worker before releasing the endpoint.
 */
#include "ResolveHost.h"

#include <system_error>
#include <utility>

namespace {

// Message of the worker's completion call.
constexpr quint32 WM_RESOLVE_COMPLETED = 1;

// Function-local statics are built on first call, so the lock and the factory exist whenever any
// caller first reaches them.
std::mutex &FactoryLock()
{
    static std::mutex lock;
    return lock;
}

TResolveWindowFactory &InstalledFactory()
{
    static TResolveWindowFactory factory;
    return factory;
}

// Returns a copy taken under the lock, so the caller can invoke it after unlocking while another
// thread installs a different factory.
TResolveWindowFactory CurrentFactory()
{
    std::lock_guard lock(FactoryLock());
    return InstalledFactory();
}

} // namespace

TResolveWindowFactory SetResolveWindowFactory(TResolveWindowFactory factory)
{
    std::lock_guard lock(FactoryLock());
    // std::exchange stores the new factory and hands back the old one in one step under the lock.
    return std::exchange(InstalledFactory(), std::move(factory));
}

// ---------------------------------------------------------------------------
// TAsyncResolver::TEvent

void TAsyncResolver::TEvent::SetEvent()
{
    {
        // The flag is set under the lock so a waiter checking its predicate cannot miss it; the
        // notification follows once the lock is released.
        std::lock_guard lock(FLock);
        FSignalled = true;
    }
    FSignal.notify_all();
}

bool TAsyncResolver::TEvent::WaitFor(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(FLock);
    // The predicate makes an event set before the call return true at once and absorbs spurious
    // wake-ups; false means the timeout passed with the flag still clear.
    return FSignal.wait_for(lock, timeout, [this] { return FSignalled; });
}

void TAsyncResolver::TEvent::Wait()
{
    std::unique_lock lock(FLock);
    FSignal.wait(lock, [this] { return FSignalled; });
}

// ---------------------------------------------------------------------------
// TAsyncResolver

TAsyncResolver::TAsyncResolver(const QString &DNSLookup, TResolveOptions options)
    : FResolveName(DNSLookup), LOptions(std::move(options))
{
    // Only WM_RESOLVE_COMPLETED reaches Completed; any other message on this endpoint is ignored.
    LEndpoint = MessageEndpoints::Allocate([this](TMessage &message) {
        if (message.Msg == WM_RESOLVE_COMPLETED)
            Completed();
    });
}

TAsyncResolver::~TAsyncResolver()
{
    // Joining first means the worker has finished its post before the endpoint is released.
    WaitFor();
    // Drops a completion call that is still queued.
    MessageEndpoints::Release(LEndpoint);
}

void TAsyncResolver::WaitFor()
{
    if (LThread.joinable())
        LThread.join();
}

QString TAsyncResolver::ResolvedIP() const
{
    // Read under the same lock Execute writes the results under.
    std::lock_guard lock(Event.FLock);
    return FResolvedIP;
}

QString TAsyncResolver::ResolveError() const
{
    std::lock_guard lock(Event.FLock);
    return FResolveError;
}

void TAsyncResolver::Start()
{
    // A second start would assign to a joinable std::thread, which calls std::terminate; the flag
    // is set before the attempt.
    if (LStarted)
        throw Exception(QStringLiteral("TAsyncResolver.DoResolve called twice (program bug!)"));
    LStarted = true;
    // A thread the system could not create right now is tried once more.
    try {
        // std::thread raises std::system_error when it cannot start a thread; a second failure
        // leaves Start and DoResolve with that exception.
        LThread = std::thread([this] { Execute(); });
    } catch (const std::system_error &) {
        LThread = std::thread([this] { Execute(); });
    }
}

void TAsyncResolver::Execute() noexcept
{
    QString address;
    QString error;
    try {
        // Any lookup failure becomes error text and leaves the address empty, which is the failure
        // signal DoResolve checks.
        address = LookupHostAddress(FResolveName, FResolveLookupType, LOptions.Resolver);
    } catch (...) {
        error = ExceptionMessage(std::current_exception());
    }
    {
        std::lock_guard lock(Event.FLock);
        FResolvedIP = std::move(address);
        FResolveError = std::move(error);
    }
    Event.SetEvent();
    // Queued, never awaited: the user-interface thread may be joining us.
    MessageEndpoints::Post(LEndpoint, WM_RESOLVE_COMPLETED);
}

void TAsyncResolver::Completed()
{
    // Recorded so DoResolve can skip ShowModal when this call ran before the window was in
    // LWindow.
    LCompleted = true;
    if (LWindow)
        LWindow->EndModal(ResolvedIP().isEmpty() ? mrCancel : mrOk);
}

QString TAsyncResolver::DoResolve(const QString &NameToResolve, TDNSLookupType LookupType)
{
    FResolveName = NameToResolve;
    FResolveLookupType = LookupType;
    Start();

    // Fast path: an answer within SlowLookupWait (1000 ms by default) makes no window at all.
    if (!Event.WaitFor(LOptions.SlowLookupWait)) {
        // The options' factory wins over the installed one; when both are empty no window is
        // shown.
        const TResolveWindowFactory factory = LOptions.Window ? LOptions.Window : CurrentFactory();
        std::unique_ptr<TResolveWindow> window = factory ? factory() : nullptr;
        if (window) {
            window->SetDNSName(FResolveName);
            // LWindow points at the window only while it exists, so Completed can end it; every
            // exit path clears it before the window is destroyed.
            LWindow = window.get();
            TModalResult result = mrNone;
            try {
                // The completion call may have run while the window was made.
                result = LCompleted ? (ResolvedIP().isEmpty() ? mrCancel : mrOk) : window->ShowModal();
            } catch (...) {
                LWindow = nullptr;
                throw;
            }
            LWindow = nullptr;
            window.reset();
            // A click raises at once while the worker may still run; the resolver's destructor
            // then joins it.
            if (result == mrAbort)
                throw Exception(QStringLiteral("Lookup cancelled."));
        }
        // Without a window, or one that ended otherwise, the answer is still
        // to come.
        Event.Wait();
    }

    const QString address = ResolvedIP();
    if (address.isEmpty())
        throw ECantResolveHost(QStringLiteral("Can't find address for ") + NameToResolve, ResolveError());
    // Surrounding blanks are removed from the address text.
    return address.trimmed();
}

QString ResolveHostName(const QString &name, TDNSLookupType lookupType)
{
    return ResolveHostName(name, lookupType, TResolveOptions());
}

QString ResolveHostName(const QString &name, TDNSLookupType lookupType, const TResolveOptions &options)
{
    // The resolver's destructor waits for the worker, also when DoResolve
    // raised.
    TAsyncResolver resolver(name, options);
    return resolver.DoResolve(name, lookupType);
}
