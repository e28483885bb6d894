#pragma once

// The trace engine's controller as a data collector sees it. The engine's
// controller derives from it; the data model holds only this interface, so
// neither library links the other.

#include "Component.h"
#include "EngineMessages.h"
#include "MessageEndpoints.h"
#include "OutstandingPings.h"

#include <QString>
#include <QtGlobal>

class TEngineSettings;

class TCustomPingController : public TComponent
{
public:
    // Queues one probe of `IPAddress` at hop `CurMaxHops` (or a hop code:
    // FINAL_DESTINATION_HOP, MULTI_ADDRESS_HOP) for sample `SampleNum`; its
    // notifications go to `NotifyHandle`. A positive `StartDelay` paces the
    // probe after those queued before it, a negative one places it ahead of
    // them. Raises EPacketSendError for an address that is not an IP address.
    virtual void AddPing(TObject *Sender, THandle NotifyHandle, const QString &IPAddress, qint32 CurMaxHops,
                         qint32 StartDelay, qint32 SampleNum, TEngineSettings *EngineSettings) = 0;
    // Queues one reverse name lookup; the answer comes as WM_NAME_LOOKUP_DONE.
    virtual void AddNameLookup(TObject *Sender, THandle NotifyHandle, const QString &Address, qint32 HopNumber) = 0;
    // Queues a whole trace through an external engine (raises
    // EPacketSendError where there is none).
    virtual void AddTrace(TObject *Sender, THandle NotifyHandle, const QString &TargetIP,
                          const QString &TargetDescription, qint32 SampleNum, TEngineSettings *EngineSettings) = 0;
    // Drops and cancels every request posted for the endpoint `AHandle`.
    virtual void StopAllPings(THandle AHandle) = 0;

    // Keeps queued requests from starting, so that a batch is queued whole
    // before any of it starts. Calls nest; both on the same thread.
    virtual void PauseNewRequestServicing() = 0;
    virtual void ResumeNewRequestServicing() = 0;
    // Whether the queue holds more than the threads can carry (for the
    // settings' packet type; null: the thread pool's queue).
    virtual bool QueueFull(const TEngineSettings *EngineSettings = nullptr) = 0;

    // The per-sample counters, and the calls a requester makes on them.
    virtual TOutstandingPingControl &OutstandingPings() noexcept = 0;
    // Counts a reply; false (nothing counted) for an unknown element.
    virtual bool AcknowledgeReceipt(THandle NotifyHandle, qint32 SampleNumber) = 0;
    // Whether a final-destination probe was queued for the sample; false for
    // an unknown element (none is created).
    virtual bool GetFinalReplyGuaranteed(THandle NotifyHandle, qint32 SampleNumber) = 0;
    // Frees the element once its sample is complete.
    virtual void RetireElementData(TOutstandingPingData *Data) = 0;
};
