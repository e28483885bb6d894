#pragma once

// The ICMP echo trace of the trace threads: one echo request with a chosen
// time-to-live, type of service and don't-fragment flag, through an ICMP
// datagram socket (ICMP errors from its error queue), or a raw ICMP socket
// where datagram sockets are refused. The answer becomes a status of the
// echo interface's table, a reply kind and a message.

#include "IcmpEcho.h"
#include "IcmpPacket.h"
#include "Trace.h"

#include <QString>

#include <cstdint>

class TMS_ICMPTrace : public TTrace
{
public:
    explicit TMS_ICMPTrace(TTraceThread *traceThread = nullptr);
    ~TMS_ICMPTrace() override;

    void DoTrace() override;

    // The message and kind of an echo status; `answerIsAddress` tells
    // whether the answering address is an IP address (time exceeded counts
    // only then). Round trip and answering address are kept only when
    // KeepsAnswer.
    struct TStatusText
    {
        QString Message;
        quint8 Kind = 0;
        bool KeepsAnswer = false;
    };
    static TStatusText StatusText(std::uint32_t status, bool answerIsAddress);

    // The text of an unreachable answer ("Host unreachable", "Fragmentation
    // needed (MTU 1280)", ...) by family, ICMP type and code and the MTU it
    // carried; empty when the answer is no unreachable one.
    static QString UnreachableMessage(bool icmp6, int type, int code, quint32 mtu);

    // Which socket the last probe went through (tests, diagnostics).
    TProbeSocketKind SocketKind(bool ipv6) const noexcept { return (ipv6 ? hIcmpV6 : hIcmpV4).Kind(); }

private:
    // Opens the family's socket on first use (datagram, else raw, for IPv4
    // and IPv6 alike); raises
    // EPacketSendError when neither can be opened.
    TProbeSocket &Socket(int family);

    TProbeSocket hIcmpV4;
    TProbeSocket hIcmpV6;
    QString LBoundSourceV4;
    // Identifier (raw sockets) and sequence numbers of this trace's requests.
    IcmpEcho::TEchoNumbers LNumbers;
    bool PingInProgress = false;
};
