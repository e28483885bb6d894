/*
 * Gives numbered handles to message receivers on the Qt event loop. Allocate creates an endpoint
 * object and files it under the next handle in a process-wide registry guarded by a mutex; Post
 * finds the handle under that lock and queues an event carrying the message, whose handler runs
 * through Guarded so its errors go to the error sink. Release takes the handle out first, then
 * drops the handler and queued events, putting off deletion while the handler runs, so a handler
 * may release its own endpoint.
 */
#include "MessageEndpoints.h"

#include "ErrorSink.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

#include <mutex>
#include <unordered_map>

namespace {

QEvent::Type EndpointEventType()
{
    // A function-local static, so the type is registered once and every endpoint event shares it.
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

class TEndpointEvent : public QEvent
{
public:
    // The message, with its LParam data, moves into the event; Qt deletes the event once delivered
    // or removed.
    explicit TEndpointEvent(TMessage message) : QEvent(EndpointEventType()), Message(std::move(message)) {}
    TMessage Message;
};

class TEndpointObject : public QObject
{
public:
    explicit TEndpointObject(MessageEndpoints::THandler handler) : FHandler(std::move(handler)) {}

    // Called once the handle has left the registry.
    void Release()
    {
        // Clearing the handler and the queued events means no message reaches a released endpoint.
        FHandler = nullptr;
        QCoreApplication::removePostedEvents(this, EndpointEventType());
        if (FDispatching)
            FReleased = true; // deleted when the running handler returns
        else
            delete this;
    }

protected:
    bool event(QEvent *e) override
    {
        if (e->type() != EndpointEventType())
            return QObject::event(e);
        // An event already being delivered when the endpoint was released is swallowed.
        if (!FHandler || FReleased)
            return true;
        auto *message = static_cast<TEndpointEvent *>(e);
        FDispatching = true;
        Guarded([&] {
            // A copy: the handler may release this endpoint.
            const MessageEndpoints::THandler handler = FHandler;
            handler(message->Message);
        });
        FDispatching = false;
        // deleteLater, because this call is still inside event() of the object.
        if (FReleased)
            deleteLater();
        return true;
    }

private:
    MessageEndpoints::THandler FHandler;
    bool FDispatching = false;
    bool FReleased = false;
};

struct TEndpointRegistry
{
    std::mutex Lock;
    std::unordered_map<THandle, TEndpointObject *> Endpoints;
    // The counter is incremented before use, so the first handle is 1.
    THandle LastHandle = 0;
};

TEndpointRegistry &Registry()
{
    static TEndpointRegistry registry;
    return registry;
}

} // namespace

namespace MessageEndpoints {

THandle Allocate(THandler handler)
{
    // Created without a parent on the calling thread, so its events are handled by that thread's
    // event loop.
    auto *endpoint = new TEndpointObject(std::move(handler));
    TEndpointRegistry &registry = Registry();
    std::lock_guard lock(registry.Lock);
    const THandle handle = ++registry.LastHandle;
    registry.Endpoints.emplace(handle, endpoint);
    return handle;
}

void Release(THandle handle)
{
    TEndpointObject *endpoint = nullptr;
    {
        TEndpointRegistry &registry = Registry();
        std::lock_guard lock(registry.Lock);
        auto it = registry.Endpoints.find(handle);
        // An unknown or already released handle is ignored, so releasing twice does nothing.
        if (it == registry.Endpoints.end())
            return;
        endpoint = it->second;
        registry.Endpoints.erase(it);
    }
    // Called after the lock is dropped, so the endpoint's own cleanup does not run under the
    // registry mutex.
    endpoint->Release();
}

bool Exists(THandle handle)
{
    TEndpointRegistry &registry = Registry();
    std::lock_guard lock(registry.Lock);
    return registry.Endpoints.count(handle) != 0;
}

bool Post(THandle handle, quint32 msg, quintptr wParam, std::unique_ptr<TMessageData> lParam)
{
    TEndpointRegistry &registry = Registry();
    // Posting under the lock: Release takes the handle out under it before
    // the endpoint goes, so the endpoint is alive while the event is queued.
    std::lock_guard lock(registry.Lock);
    auto it = registry.Endpoints.find(handle);
    // The caller learns from false that the handle is gone.
    if (it == registry.Endpoints.end())
        return false; // lParam is freed on return
    TMessage message;
    message.Msg = msg;
    message.WParam = wParam;
    message.LParam = std::move(lParam);
    QCoreApplication::postEvent(it->second, new TEndpointEvent(std::move(message)));
    return true;
}

} // namespace MessageEndpoints
