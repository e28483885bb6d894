#pragma once

// A ping controller that sends nothing: it records every call a data
// collector makes and keeps the per-sample counters as the real controller
// does, so tests drive a collector's live cycle by posting replies
// themselves.

#include "PingControllerInterface.h"

#include <QString>
#include <QtGlobal>

#include <vector>

class TFakePingController : public TCustomPingController
{
public:
    struct TPing
    {
        THandle NotifyHandle = 0;
        QString IPAddress;
        qint32 Hop = 0;
        qint32 StartDelay = 0;
        qint32 SampleNum = 0;
        // True when the ping arrived while PauseDepth was above zero, that is, between unmatched
        // Pause and Resume calls.
        bool QueuedWhilePaused = false;
    };
    struct TLookup
    {
        THandle NotifyHandle = 0;
        QString Address;
        qint32 HopNumber = 0;
    };

    ~TFakePingController() override { SendFreeNotices(); }

    void AddPing(TObject *, THandle NotifyHandle, const QString &IPAddress, qint32 CurMaxHops, qint32 StartDelay,
                 qint32 SampleNum, TEngineSettings *) override
    {
        // Checked before anything is recorded, so a failing call leaves Pings and Counters
        // untouched.
        if (!FailAddPing.isEmpty())
            throw EPacketSendError(FailAddPing);
        Pings.push_back({NotifyHandle, IPAddress, CurMaxHops, StartDelay, SampleNum, PauseDepth > 0});
        std::lock_guard lock(Counters.Monitor());
        // With true, Element creates the entry for this handle and sample if it is missing. The
        // lookups below pass false and handle a null result.
        TOutstandingPingData *data = Counters.Element(NotifyHandle, SampleNum, true);
        ++data->Count;
        // Say a sample gets pings at hop 3 and at FINAL_DESTINATION_HOP. Count becomes 2 and
        // FinalReplyGuaranteed is set. HighestHop only ever takes hops other than the final one,
        // so 3 at most here.
        if (CurMaxHops == FINAL_DESTINATION_HOP)
            data->FinalReplyGuaranteed = true;
        else if (CurMaxHops > data->HighestHop)
            data->HighestHop = CurMaxHops;
    }
    void AddNameLookup(TObject *, THandle NotifyHandle, const QString &Address, qint32 HopNumber) override
    {
        Lookups.push_back({NotifyHandle, Address, HopNumber});
    }
    void AddTrace(TObject *, THandle, const QString &, const QString &, qint32, TEngineSettings *) override
    {
        throw EPacketSendError(QStringLiteral("No external trace engine"));
    }
    void StopAllPings(THandle AHandle) override
    {
        Stopped.push_back(AHandle);
        // Drops every counter entry of the handle, so later acknowledgements for it return false.
        Counters.RetireAll(AHandle);
    }
    void PauseNewRequestServicing() override { ++PauseDepth; }
    void ResumeNewRequestServicing() override { --PauseDepth; }
    bool QueueFull(const TEngineSettings * = nullptr) override { return Full; }
    TOutstandingPingControl &OutstandingPings() noexcept override { return Counters; }
    bool AcknowledgeReceipt(THandle NotifyHandle, qint32 SampleNumber) override
    {
        std::lock_guard lock(Counters.Monitor());
        TOutstandingPingData *data = Counters.Element(NotifyHandle, SampleNumber, false);
        if (!data)
            return false;
        ++data->Received;
        return true;
    }
    bool GetFinalReplyGuaranteed(THandle NotifyHandle, qint32 SampleNumber) override
    {
        std::lock_guard lock(Counters.Monitor());
        const TOutstandingPingData *data = Counters.Element(NotifyHandle, SampleNumber, false);
        return data && data->FinalReplyGuaranteed;
    }
    void RetireElementData(TOutstandingPingData *Data) override { Counters.Retire(Data); }

    std::vector<TPing> Pings;
    std::vector<TLookup> Lookups;
    std::vector<THandle> Stopped;
    // Nesting depth of pause calls; any positive value means paused.
    int PauseDepth = 0;
    bool Full = false;
    // Non-empty: AddPing raises EPacketSendError with this text.
    QString FailAddPing;
    TOutstandingPingControl Counters;
};
