/*
 * Sends one ICMP echo probe for a trace hop and turns its outcome into the trace's message,
 * response kind, round trip and reached address. Socket opens one socket per address family on
 * first use, trying an unprivileged datagram socket before a raw one, and keeps it for later
 * probes. DoTrace builds the echo request from the settings, runs the exchange, and maps the
 * result to a status that StatusText looks up in the row table; an ICMP unreachable answer
 * overrides that status through UnreachableMessage. Every failure is raised as an exception and
 * caught at the end of DoTrace, which leaves a no-reply result.
 */
#include "IcmpTrace.h"

#include "EngineTypes.h"
#include "IcmpEcho.h"
#include "PacketCargo.h"
#include "Privileges.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

namespace {

using namespace IcmpPacket;

// One status code with its display text and the response kind it gives.
struct TStatusRow
{
    std::uint32_t Status;
    const char *Message;
    quint8 Kind;
};

// Kind 3 (time exceeded) is given only when the answer is an address.
const TStatusRow StatusRows[] = {
    {esSuccess, "Success", rkDestination},
    {esBufferTooSmall, "Buffer too small", rkNoReply},
    {esNetworkUnreachable, "Network unreachable", rkOtherReply},
    {esHostUnreachable, "Host unreachable", rkOtherReply},
    {esProtocolUnreachable, "Protocol unreachable", rkOtherReply},
    {esPortUnreachable, "Port unreachable", rkOtherReply},
    {esNoResources, "No resources", rkNoReply},
    {esBadOption, "Bad option", rkNoReply},
    {esHardwareError, "Hardware error", rkNoReply},
    {esPacketTooBig, "Packet too large (Exceeds MTU?)", rkNoReply},
    {esTimedOut, "", rkNoReply},
    {esBadRequest, "Bad request", rkNoReply},
    {esBadRoute, "Bad route", rkNoReply},
    {esTtlExpiredTransit, "TTL Expired in transit (intermediate hop)", rkTTLExpired},
    {esTtlExpiredReassembly, "TTL expired in reassembly", rkNoReply},
    {esParameterProblem, "Parameter problem", rkNoReply},
    {esSourceQuench, "Source quench", rkNoReply},
    {esOptionTooBig, "Option too big", rkNoReply},
    {esBadDestination, "Bad destination", rkNoReply},
    {11019, "Address deleted", rkNoReply},
    {11020, "Specified MTU changed", rkNoReply},
    {11021, "MTU changed", rkNoReply},
    {11022, "Unload", rkNoReply},
    {esGeneralFailure, "General failure", rkNoReply},
    {11255, "Pending", rkNoReply},
};

QString AddressText(int family, const std::array<std::uint8_t, 16> &bytes)
{
    char text[INET6_ADDRSTRLEN] = "";
    if (family != AF_INET && family != AF_INET6)
        return {};
    if (!inet_ntop(family, bytes.data(), text, sizeof text))
        return {};
    return QString::fromLatin1(text);
}

QString ErrnoText(int error)
{
    return SocketErrorText(SocketErrorFromErrno(error));
}

} // namespace

TMS_ICMPTrace::TMS_ICMPTrace(TTraceThread *traceThread) : TTrace(traceThread) {}

TMS_ICMPTrace::~TMS_ICMPTrace() = default;

TMS_ICMPTrace::TStatusText TMS_ICMPTrace::StatusText(std::uint32_t status, bool answerIsAddress)
{
    // The table is searched in order and the first row with the status wins.
    for (const TStatusRow &row : StatusRows) {
        if (row.Status != status)
            continue;
        TStatusText text;
        if (status == esTtlExpiredTransit && !answerIsAddress)
            return text; // kind 0, empty message
        text.Message = QString::fromLatin1(row.Message);
        text.Kind = row.Kind;
        text.KeepsAnswer = status == esSuccess || status == esTtlExpiredTransit;
        return text;
    }
    // A status missing from the table, such as 12345, gives "12345 Error sending packet." with the
    // default kind and no kept answer.
    TStatusText text;
    text.Message = QString::number(status) + QStringLiteral(" Error sending packet.");
    return text;
}

QString TMS_ICMPTrace::UnreachableMessage(bool icmp6, int type, int code, quint32 mtu)
{
    // A type or code of -1, as DoTrace sets when no ICMP answer came, gives an empty text, so no
    // unreachable override happens.
    if (type < 0 || type > 255 || code < 0 || code > 255)
        return {};
    const TUnreachable kind = UnreachableOf(icmp6, static_cast<std::uint8_t>(type), static_cast<std::uint8_t>(code));
    QString text = QString::fromLatin1(UnreachableText(kind));
    // The MTU is added only to a fragmentation-needed text, and only when it is known, that is,
    // non-zero.
    if (kind == TUnreachable::FragmentationNeeded && mtu > 0)
        text += QStringLiteral(" (MTU %1)").arg(mtu);
    return text;
}

TProbeSocket &TMS_ICMPTrace::Socket(int family)
{
    // Each family's socket is a member, so it is opened once and reused until a failure or a new
    // source address closes it.
    TProbeSocket &socket = family == AF_INET6 ? hIcmpV6 : hIcmpV4;
    if (socket.IsOpen())
        return socket;
    int error = socket.Open(TProbeSocketKind::IcmpDatagram, family);
    if (error == EACCES || error == EPERM) {
        // The group is outside ping_group_range (it covers ICMPv6 datagram
        // sockets too): raw sockets need CAP_NET_RAW instead.
        error = socket.Open(TProbeSocketKind::IcmpRaw, family);
    }
    if (error) {
        QString message = family == AF_INET6 ? QStringLiteral("Invalid IPv6 handle. Aborting trace...")
                                             : QStringLiteral("Invalid IPv4 handle. Aborting trace...");
        // The hint depends on the final error. If the raw fallback also fails for lack of
        // permission, the privileges hint is added; any other error adds its errno text.
        if (error == EACCES || error == EPERM)
            message += QLatin1Char(' ') + QString::fromStdString(Privileges::IcmpPermissionHint());
        else
            message += QLatin1Char(' ') + ErrnoText(error);
        throw EPacketSendError(message);
    }
    return socket;
}

void TMS_ICMPTrace::DoTrace()
{
    try {
        const bool v6 = FAddressType == atIpV6;
        // The default of 56 bytes applies without settings. The headers are 20 bytes of IPv4 or 40
        // of IPv6 plus 8 of ICMP, so a 56-byte IPv4 probe carries 28 bytes of payload.
        const int packetSize = v6 ? (EngineSettings ? EngineSettings->EffectivePacketSizeIPv6() : 56)
                                  : (EngineSettings ? EngineSettings->EffectivePacketSizeIPv4() : 56);
        const int headers = v6 ? 48 : 28;
        FMsg.clear();
        FReachedIPAddress.clear();
        // Every result field is reset before the first possible throw, so a failed probe never
        // reports values left from the previous one.
        FElapsedTime = -32768;
        FSentAtNs = 0;
        FRoundTripMs = -1;
        FIcmpType = -1;
        FIcmpCode = -1;
        FNextHopMtu = 0;
        if (packetSize < headers)
            throw EPacketSendError(QStringLiteral("Packet size must be at least %1 bytes.").arg(headers));

        IcmpEcho::TEchoRequest request;
        TIPAddress target;
        if (v6) {
            if (!target.TrySetValue(FIPAddress) || target.AddressType() != atIpV6)
                throw EPacketSendError(QStringLiteral("Ip %1 did not resolve as Ipv6").arg(FIPAddress));
        } else {
            if (!target.TrySetValue(FIPAddress) || target.AddressType() != atIpV4)
                throw EPacketSendError(QStringLiteral("Ip %1 did not resolve as Ipv4").arg(FIPAddress));
            // FAddress is filled only for IPv4 targets.
            FAddress = target.IPv4Value();
        }
        request.TargetLength = target.toSockAddr(request.Target);

        FResponseType = rkNoReply;
        std::vector<quint8> data(static_cast<std::size_t>(packetSize - headers));
        FillPayload(data, FCargoData, FParseCargo, FSampleNum, FTimeToLive, NextSequenceNumber());
        request.Data = data;
        request.TimeToLive = FTimeToLive;
        // Without settings the ToS byte is 0 and the time-out is 3000 ms.
        request.TypeOfService = EngineSettings ? EngineSettings->ToSByte() : 0;
        request.DontFragment = FSetDontFragmentFlag;
        request.TimeoutMs = EngineSettings ? EngineSettings->EffectiveTimeoutTime() : 3000;
        request.Identifier = LNumbers.Identifier();
        request.Sequence = LNumbers.NextSequence();

        TProbeSocket *socket = &Socket(v6 ? AF_INET6 : AF_INET);
        if (!v6) {
            const QString source = EngineSettings ? EngineSettings->SourceAdapterAddress().trimmed() : QString();
            // A source that is empty after a bound one also reopens the socket, leaving it
            // unbound. A source that does not parse as IPv4 is recorded but not bound.
            if (source != LBoundSourceV4) {
                // A socket binds once: a new source needs a new socket.
                socket->Close();
                socket = &Socket(AF_INET);
                LBoundSourceV4 = source;
                if (!source.isEmpty()) {
                    TIPAddress local;
                    if (local.TrySetValue(source) && local.AddressType() == atIpV4) {
                        sockaddr_storage address{};
                        const socklen_t length = local.toSockAddr(address);
                        if (const int error = socket->Bind(address, length))
                            throw EPacketSendError(QStringLiteral("Couldn't bind to local adapter address: %1, %2")
                                                       .arg(source, ErrnoText(error)));
                    }
                }
            }
        }

        // The flag marks the exchange as running. LCancel lets it end early, and that case is
        // reported as a time-out.
        PingInProgress = true;
        const IcmpEcho::TEchoResult result = IcmpEcho::Exchange(*socket, request, &LCancel);
        PingInProgress = false;
        FSentAtNs = std::chrono::duration_cast<std::chrono::nanoseconds>(result.SentAt.time_since_epoch()).count();

        std::uint32_t status = esGeneralFailure;
        QString answer;
        switch (result.Outcome) {
        case IcmpEcho::TEchoOutcome::Answered:
            // A locally reported error takes its status from errno. Otherwise the status comes
            // from the ICMP type and code, which are recorded only for real ICMP answers.
            status =
                result.LocalError ? EchoStatusOfErrno(result.Errno) : EchoStatusOfIcmp(v6, result.Type, result.Code);
            answer = AddressText(result.AnswerFamily, result.AnswerAddress);
            if (!result.LocalError) {
                FIcmpType = result.Type;
                FIcmpCode = result.Code;
            }
            // Clamped so the unsigned MTU fits the signed field.
            FNextHopMtu = static_cast<qint32>(std::min<std::uint32_t>(result.NextHopMtu, 0x7FFFFFFF));
            break;
        case IcmpEcho::TEchoOutcome::TimedOut:
        case IcmpEcho::TEchoOutcome::Cancelled:
            status = esTimedOut;
            break;
        case IcmpEcho::TEchoOutcome::Failed:
            // A failure at the send step becomes an ordinary status, for example packet too big,
            // and the probe result is reported normally. A failure at any other step closes the
            // socket, so the next probe reopens it, and aborts with an exception.
            if (result.FailedStep != IcmpEcho::TEchoStep::Send) {
                // An option or the wait failed: the socket is suspect.
                socket->Close();
                throw EPacketSendError(
                    QStringLiteral("%1 %2").arg(SocketErrorFromErrno(result.Errno)).arg(ErrnoText(result.Errno)));
            }
            status = EchoStatusOfErrno(result.Errno);
            FNextHopMtu = static_cast<qint32>(std::min<std::uint32_t>(result.NextHopMtu, 0x7FFFFFFF));
            break;
        }
        // The all-ones broadcast address is treated as no answer address.
        if (answer == QLatin1String("255.255.255.255"))
            answer.clear();

        const QString unreachable = UnreachableMessage(v6, FIcmpType, FIcmpCode, static_cast<quint32>(FNextHopMtu));
        // Whether the answer is an address decides if a TTL-expired status counts as an
        // intermediate hop.
        TStatusText text = StatusText(status, IsIPAddressText(answer));
        // When there is no unreachable answer but the local stack refused the probe as too big
        // with a known MTU, only the message is replaced, by the fragmentation-needed text with
        // that MTU; the kind stays as StatusText gave it.
        if (!unreachable.isEmpty()) {
            // An unreachable answer names the node that reported it and ends
            // the trace as the target's answer would.
            text.Message = unreachable;
            text.Kind = rkOtherReply;
            text.KeepsAnswer = true;
        } else if (status == esPacketTooBig && FNextHopMtu > 0) {
            // Refused by the local stack: the path MTU it cached from an
            // earlier "fragmentation needed" is smaller than the probe.
            text.Message = UnreachableMessage(v6, v6 ? Icmp6PacketTooBig : IcmpDestUnreachable, v6 ? 0 : 4,
                                              static_cast<quint32>(FNextHopMtu));
        }
        FMsg = text.Message;
        FResponseType = text.Kind;
        // The round trip and address are kept only for statuses that keep the answer and give a
        // real reply. Otherwise the elapsed time takes the -32768 marker and no address is
        // reported.
        if (text.KeepsAnswer && FResponseType != rkNoReply) {
            FRoundTripMs = result.RoundTripMs;
            FElapsedTime = RoundTripMilliseconds(result.RoundTripMs);
            FReachedIPAddress = answer;
        } else {
            FElapsedTime = -32768;
            FReachedIPAddress.clear();
        }
        // The target is appended only to a non-empty message, so a plain time-out stays empty.
        if (!FMsg.isEmpty())
            FMsg += QStringLiteral(" to ") + FIPAddress;
        // For reply kinds other than destination and other reply, an answer equal to the target is
        // not reported as a reached address.
        if (FResponseType != rkDestination && FResponseType != rkOtherReply && FReachedIPAddress == FIPAddress)
            FReachedIPAddress.clear();
    } catch (const std::exception &e) {
        // Any std::exception ends here, including a throw raised during the exchange, so the flag
        // must be cleared again. The result becomes no reply with the exception's text.
        PingInProgress = false;
        FMsg = ExceptionMessage(e);
        FResponseType = rkNoReply;
    }
}
