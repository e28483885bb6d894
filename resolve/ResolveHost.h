#pragma once

// Host names to address texts, by the lookup preference of the engine
// settings (TDNSLookupType).
//
// LookupHostAddress blocks on the calling thread and keeps no shared state:
// any thread may call it. ResolveHostName is for the user-interface thread:
// it runs the same lookup on a worker thread (TAsyncResolver) and, when the
// answer takes longer than a second, shows a window that lets the user cancel
// (TformResolve of the tvresolveform library, once InstallResolveForm has
// been called; without a window the call just waits for the answer).

#include "EngineSettings.h"
#include "Exceptions.h"
#include "MessageEndpoints.h"

#include <QByteArray>
#include <QString>

#include <netdb.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// A lookup that found nothing, or an unknown lookup type.
TV_DECLARE_EXCEPTION(ECantLookupError, Exception);

// A target name that could not be turned into an address. The message names
// the host; ResolutionError holds the message of the lookup's own error.
class ECantResolveHost : public Exception
{
public:
    ECantResolveHost(const QString &message, const QString &resolutionError, std::exception_ptr inner = nullptr)
        : Exception(message, std::move(inner)), ResolutionError(resolutionError)
    {
    }

    QString ResolutionError;
};

// ---------------------------------------------------------------------------
// The system resolver

// What the system resolver answered for one name: Code 0 and the addresses in
// the order given, or a getaddrinfo error code (EAI_*), with the errno value
// in SystemError for EAI_SYSTEM.
struct TAddrInfoAnswer
{
    int Code = 0;
    int SystemError = 0;
    std::vector<sockaddr_storage> Addresses;
};

// The system resolver as the lookup calls it: getaddrinfo(node, no service,
// hints). Tests put a resolver of their own in its place.
using TAddrInfoFunction = std::function<TAddrInfoAnswer(const QByteArray &node, const addrinfo &hints)>;

// getaddrinfo itself.
TAddrInfoAnswer SystemGetAddrInfo(const QByteArray &node, const addrinfo &hints);

// The message of a getaddrinfo error code: its description and the code
// ("Name or service not known (error -2)").
QString AddrInfoErrorText(int code, int systemError = 0);

// ---------------------------------------------------------------------------
// Blocking lookup

// The canonical address text of `name`. A name beginning with "IPV4:" or
// "IPV6:" (any letter case) loses the prefix and is looked up in that family
// only, whatever the lookup type; otherwise the lookup type gives the
// families to try, in order, and the first that gives an address wins.
// Raises ECantLookupError with "Unknown DNS Lookup Type: N" for a type
// outside the enumeration, and with the last family's error when no family
// gave an address. An empty `resolver` is SystemGetAddrInfo.
QString LookupHostAddress(const QString &name, TDNSLookupType lookupType, const TAddrInfoFunction &resolver = {});

// ---------------------------------------------------------------------------
// Lookup on a worker thread, with a window for slow answers

// How a window ended.
enum TModalResult { mrNone = 0, mrOk = 1, mrCancel = 2, mrAbort = 3 };

// The window shown while a slow lookup runs. Everything is called on the
// user-interface thread.
class TResolveWindow
{
public:
    virtual ~TResolveWindow() = default;
    // The name being looked up, as the window shows it.
    virtual void SetDNSName(const QString &name) = 0;
    // Shows the window and runs the event loop until EndModal is called or
    // the user cancels (mrAbort). Returns at once, with the result given,
    // when EndModal came first.
    virtual TModalResult ShowModal() = 0;
    virtual void EndModal(TModalResult result) = 0;
};

using TResolveWindowFactory = std::function<std::unique_ptr<TResolveWindow>()>;

// Installs the window that ResolveHostName shows for slow lookups and returns
// the previous factory; an empty factory shows none.
TResolveWindowFactory SetResolveWindowFactory(TResolveWindowFactory factory);

// What a resolution uses; the defaults are the system's.
struct TResolveOptions
{
    // Empty: SystemGetAddrInfo.
    TAddrInfoFunction Resolver;
    // How long the answer may take before the window appears.
    std::chrono::milliseconds SlowLookupWait{1000};
    // Empty: the factory installed with SetResolveWindowFactory.
    TResolveWindowFactory Window;
};

// LookupHostAddress on a worker thread; call it on the user-interface thread.
// Returns the address text without surrounding blanks. Raises ECantResolveHost
// "Can't find address for NAME" (ResolutionError: the lookup's message) when
// the lookup failed, and "Lookup cancelled." when the user clicked the
// window. Returns or raises only after the lookup has come back.
QString ResolveHostName(const QString &name, TDNSLookupType lookupType);
QString ResolveHostName(const QString &name, TDNSLookupType lookupType, const TResolveOptions &options);

// One resolution on a worker thread. The worker never waits for the
// user-interface thread: it stores its result, signals Event and posts its
// completion call to an endpoint of this object, which is dropped when the
// object is gone. So the user-interface thread may always join the worker.
class TAsyncResolver
{
public:
    explicit TAsyncResolver(const QString &DNSLookup, TResolveOptions options = {});
    // Waits until the worker has ended.
    ~TAsyncResolver();

    TAsyncResolver(const TAsyncResolver &) = delete;
    TAsyncResolver &operator=(const TAsyncResolver &) = delete;

    // Starts the worker, waits for its answer (showing the window when it is
    // slow) and returns the address or raises as ResolveHostName. Call once.
    QString DoResolve(const QString &NameToResolve, TDNSLookupType LookupType);
    // Waits until the worker has ended; nothing when it never started.
    void WaitFor();

    // The results, once Event is signalled.
    QString ResolvedIP() const;
    QString ResolveError() const;

private:
    // An event that stays signalled once set.
    class TEvent
    {
    public:
        void SetEvent();
        // Whether it was signalled within `timeout`.
        bool WaitFor(std::chrono::milliseconds timeout);
        void Wait();

    private:
        friend class TAsyncResolver;
        mutable std::mutex FLock;
        std::condition_variable FSignal;
        bool FSignalled = false;
    };

    void Start();
    // The worker thread's body.
    void Execute() noexcept;
    // The completion call, on the user-interface thread.
    void Completed();

    TEvent Event;
    QString FResolveName;
    TDNSLookupType FResolveLookupType = dlt_OSDefault;
    // Written by the worker under Event's lock before it is signalled.
    QString FResolveError;
    QString FResolvedIP;

    TResolveOptions LOptions;
    THandle LEndpoint = 0;
    std::thread LThread;
    bool LStarted = false;
    // The window while it is shown.
    TResolveWindow *LWindow = nullptr;
    bool LCompleted = false;
};
