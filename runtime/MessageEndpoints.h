#pragma once

#include <QtGlobal>

#include <functional>
#include <memory>

// ---------------------------------------------------------------------------
// Message endpoints
//
// A message endpoint is a QObject living on the user-interface thread that
// receives numbered messages posted from any thread. Endpoints are named by
// handles taken from a process-wide registry; a handle is never reused, so a
// message posted to an endpoint that has gone away is dropped (and its
// payload freed) instead of reaching a newer endpoint. Messages to one
// endpoint arrive in the order they were posted. An error raised by a
// handler goes to the error sink (ErrorSink.h) and never leaves the event
// loop.

// Handle of a message endpoint; 0 names none.
using THandle = quint64;

// Payload of a posted message. The message owns it; a handler that keeps it
// moves it out of TMessage::LParam.
class TMessageData
{
public:
    virtual ~TMessageData() = default;
};

struct TMessage
{
    quint32 Msg = 0;
    quintptr WParam = 0;
    std::unique_ptr<TMessageData> LParam;
    qint64 Result = 0;
};

namespace MessageEndpoints {

using THandler = std::function<void(TMessage &)>;

// Creates an endpoint on the calling thread (the user-interface thread) that
// hands each message to `handler`; returns its handle.
THandle Allocate(THandler handler);
// Destroys the endpoint; messages still queued for it are dropped and their
// payloads freed. Unknown handles are ignored. Call it on the endpoint's thread.
void Release(THandle handle);
// Whether the endpoint exists.
bool Exists(THandle handle);
// Queues a message for the endpoint; callable from any thread. Returns false,
// freeing the payload, when there is no such endpoint.
bool Post(THandle handle, quint32 msg, quintptr wParam = 0, std::unique_ptr<TMessageData> lParam = nullptr);

} // namespace MessageEndpoints
