/*
 * Sends one ICMP echo probe over a raw IPv4 socket and turns its outcome into a hop result of a
 * trace. TRawSocketPing::Ping opens the socket, binds it if asked, builds the echo request with
 * its data area, and runs IcmpEcho::Exchange. It stores the status, code, next-hop MTU, answering
 * address and times in its fields, or throws when setup fails. TRawSocket_Trace::DoTrace copies
 * the trace's settings into its Pinger, calls Ping, and maps the status to a response kind,
 * elapsed time and message. Cancelling a trace sets both the trace's flag and the pinger's event,
 * which the exchange watches.
 */
#include "RawSocketTrace.h"

#include "EngineTypes.h"
#include "IcmpEcho.h"
#include "IcmpPacket.h"
#include "IcmpTrace.h"
#include "PacketCargo.h"

#include <arpa/inet.h>

#include <algorithm>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <vector>

namespace {

// Turns an errno value into the socket error text used in the exception messages.
QString ErrnoText(int error)
{
    return SocketErrorText(SocketErrorFromErrno(error));
}

// Only an IPv4 sender is converted; any other family gives an empty string, because the buffer
// starts empty.
QString SenderText(const sockaddr_storage &from)
{
    char text[INET_ADDRSTRLEN] = "";
    if (from.ss_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in &>(from).sin_addr, text, sizeof text);
    return QString::fromLatin1(text);
}

} // namespace

TRawSocketPing::TRawSocketPing() = default;

void TRawSocketPing::Cancel()
{
    LCancel.Set();
}

// Returns normally with FStatus set to an ICMP type or a RAW_PING_ code, and throws ERawPing
// errors for socket, bind, size, address and socket-option failures.
void TRawSocketPing::Ping()
{
    TProbeSocket socket;
    if (const int error = socket.Open(TProbeSocketKind::IcmpRaw, AF_INET))
        throw ERawPingError(QStringLiteral("Can't create raw socket for ICMP. %1.").arg(ErrnoText(error)));
    // The previous message and status are reset only once the socket has opened, so a failed open
    // leaves them as they were.
    FResponseMessage.clear();
    FStatus = RAW_PING_STARTED;

    // Binding is done only for a non-empty IPv4 text; any other adapter address is ignored and the
    // system picks the source.
    if (!FBindAdapterIP.isEmpty() && AddressKindOfText(FBindAdapterIP) == atIpV4) {
        TIPAddress local;
        local.SetValue(FBindAdapterIP);
        sockaddr_storage address{};
        const socklen_t length = local.toSockAddr(address);
        if (const int error = socket.Bind(address, length))
            throw ERawPingCantBindToAddress(QStringLiteral("Couldn't bind to local adapter address: %1, Error: %2")
                                                .arg(FBindAdapterIP)
                                                .arg(SocketErrorFromErrno(error)));
    }

    // The data area is the packet size minus 28, so 28 is the smallest size that leaves an empty
    // data area; for example, 56 gives 28 bytes of data.
    if (FPacketSize < 28)
        throw ERawPingError(QStringLiteral("Packet size must be at least %1 bytes.").arg(28));
    const qint32 packetSize = std::min(FPacketSize, TEngineLimits::MaxPacketSize);
    IcmpEcho::TEchoRequest request;
    request.Identifier = Identifier();
    request.Sequence = LNumbers.NextSequence();
    std::vector<quint8> data(static_cast<std::size_t>(packetSize - 28));
    FillPayload(data, FCargoData, FParseCargo, FSampleNum, FTimeToLive, NextSequenceNumber());
    request.Data = data;
    request.TimeToLive = FTimeToLive;
    request.TypeOfService = FToSByte;
    request.DontFragment = FSetDontFragmentFlag;
    // The time-out is capped at the engine limit before it is narrowed to int, so a large quint32
    // value cannot wrap around.
    request.TimeoutMs = static_cast<int>(std::min<quint32>(FTimeout, TEngineLimits::MaxTimeoutTime));

    TIPAddress destination;
    // Only an IPv4 destination is accepted; unparsable text and IPv6 both throw.
    if (!destination.TrySetValue(FDestinationIP) || destination.AddressType() != atIpV4)
        throw ERawPingInvalidDestination(QStringLiteral("Invalid IP Address"));
    request.TargetLength = destination.toSockAddr(request.Target);

    // The callback only reports replies that carry another identifier, as debug messages.
    const IcmpEcho::TEchoResult result =
        IcmpEcho::Exchange(socket, request, &LCancel, [this](std::uint16_t identifier, const sockaddr_storage &from) {
            if (FOnDebugMessage)
                FOnDebugMessage(this,
                                QStringLiteral("Received message destined for another program (ID: %1, Source: %2)")
                                    .arg(identifier)
                                    .arg(SenderText(from)));
        });
    // The answer fields are cleared before the switch, so a time-out or cancel leaves no address,
    // TTL, code or MTU from an earlier ping.
    FElapsedTime = static_cast<float>(result.RoundTripMs);
    LSentAtNs = std::chrono::duration_cast<std::chrono::nanoseconds>(result.SentAt.time_since_epoch()).count();
    FReachedIPAddress.clear();
    FResponseTTL = 0;
    FResponseCode = 0;
    FNextHopMtu = 0;
    switch (result.Outcome) {
    case IcmpEcho::TEchoOutcome::Answered:
        FStatus = result.Type;
        FResponseCode = result.Code;
        FNextHopMtu = result.NextHopMtu;
        FResponseTTL = result.AnswerTimeToLive;
        if (result.AnswerFamily == AF_INET) {
            char text[INET_ADDRSTRLEN] = "";
            inet_ntop(AF_INET, result.AnswerAddress.data(), text, sizeof text);
            FReachedIPAddress = QString::fromLatin1(text);
        }
        // A broadcast or unspecified sender address is dropped, so it is never shown as the
        // reached hop.
        if (FReachedIPAddress == QLatin1String("255.255.255.255") || FReachedIPAddress == QLatin1String("0.0.0.0"))
            FReachedIPAddress.clear();
        break;
    case IcmpEcho::TEchoOutcome::TimedOut:
        FStatus = RAW_PING_TIMED_OUT;
        break;
    case IcmpEcho::TEchoOutcome::Cancelled:
        FStatus = RAW_PING_CANCELLED;
        break;
    // A failure to set a socket option throws with the name of the step that failed.
    case IcmpEcho::TEchoOutcome::Failed: {
        const QString text = ErrnoText(result.Errno);
        switch (result.FailedStep) {
        case IcmpEcho::TEchoStep::TimeToLive:
            throw ERawPingError(QStringLiteral("Couldn't set TTL %1.").arg(text));
        case IcmpEcho::TEchoStep::TypeOfService:
            throw ERawPingError(QStringLiteral("Couldn't set ToS %1.").arg(text));
        case IcmpEcho::TEchoStep::DontFragment:
            throw ERawPingError(QStringLiteral("Couldn't set Fragment Flag %1.").arg(text));
        case IcmpEcho::TEchoStep::Send:
            // A send that is too large does not throw: it returns RAW_PING_TOO_BIG with the
            // exchange's MTU, so DoTrace can report it as a hop result.
            if (result.Errno == EMSGSIZE) {
                FStatus = RAW_PING_TOO_BIG;
                FNextHopMtu = result.NextHopMtu;
                return;
            }
            throw ERawPingError(QStringLiteral("Couldn't Send ICMP packet (hop %1): %2").arg(FTimeToLive).arg(text));
        // Any other failed step throws with the code in decimal and in four hex digits; for
        // example, 13 becomes "13:000d".
        default: {
            const int code = SocketErrorFromErrno(result.Errno);
            throw ERawPingError(
                QStringLiteral("Couldn't receive ICMP packet: %1:%2").arg(code).arg(code, 4, 16, QLatin1Char('0')));
        }
        }
    }
    }
}

TRawSocket_Trace::TRawSocket_Trace(TTraceThread *traceThread) : TTrace(traceThread) {}

// Both are needed: the trace's own flag, and the pinger's event that interrupts the exchange in
// progress.
void TRawSocket_Trace::CancelTrace()
{
    TTrace::CancelTrace();
    Pinger.Cancel();
}

// Clears both flags, so the next probe is not cancelled straight away.
void TRawSocket_Trace::ResetCancel() noexcept
{
    TTrace::ResetCancel();
    Pinger.ResetCancel();
}

void TRawSocket_Trace::DoTrace()
{
    FMsg.clear();
    try {
        // Without EngineSettings the defaults are ToS 0, a 3000 ms time-out, no bind address and a
        // 56-byte packet.
        Pinger.FToSByte = EngineSettings ? EngineSettings->ToSByte() : 0;
        Pinger.FDestinationIP = FIPAddress;
        Pinger.FTimeToLive = FTimeToLive;
        Pinger.FTimeout = static_cast<quint32>(EngineSettings ? EngineSettings->EffectiveTimeoutTime() : 3000);
        Pinger.FCargoData = FCargoData;
        Pinger.FParseCargo = FParseCargo;
        Pinger.FBindAdapterIP = EngineSettings ? EngineSettings->SourceAdapterAddress() : QString();
        Pinger.FSampleNum = FSampleNum;
        Pinger.FPacketSize = EngineSettings ? EngineSettings->EffectivePacketSizeIPv4() : 56;
        Pinger.FSetDontFragmentFlag = FSetDontFragmentFlag;
        // These results are reset first, so a probe that throws leaves the no-answer values (-1,
        // 0) and not the previous hop's.
        FSentAtNs = 0;
        FRoundTripMs = -1;
        FIcmpType = -1;
        FIcmpCode = -1;
        FNextHopMtu = 0;
        Pinger.Ping();
        FSentAtNs = Pinger.SentAtNs();
        FReachedIPAddress = Pinger.FReachedIPAddress;
        const qint32 rounded = RoundTripMilliseconds(Pinger.FElapsedTime);
        // Only a status within the ICMP type range sets the type, code and MTU; the MTU is clamped
        // to the int maximum, so 0xFFFFFFFF becomes 2147483647.
        if (Pinger.FStatus <= 255) {
            FIcmpType = static_cast<qint16>(Pinger.FStatus);
            FIcmpCode = Pinger.FResponseCode;
            FNextHopMtu = static_cast<qint32>(std::min<quint32>(Pinger.FNextHopMtu, 0x7FFFFFFF));
        }
        switch (Pinger.FStatus) {
        case IcmpPacket::IcmpEchoReply:
            FResponseType = rkDestination;
            FElapsedTime = rounded;
            FRoundTripMs = Pinger.FElapsedTime;
            break;
        case IcmpPacket::IcmpDestUnreachable:
            // The reporting node and its round trip are kept: the answer
            // ends the trace as the target's would.
            FResponseType = rkOtherReply;
            FElapsedTime = rounded;
            FRoundTripMs = Pinger.FElapsedTime;
            FMsg = TMS_ICMPTrace::UnreachableMessage(false, FIcmpType, FIcmpCode, Pinger.FNextHopMtu)
                   + QStringLiteral(" to ") + FIPAddress;
            break;
        case IcmpPacket::IcmpTimeExceeded:
            FResponseType = rkTTLExpired;
            FElapsedTime = rounded;
            FRoundTripMs = Pinger.FElapsedTime;
            break;
        // A too-large packet counts as no reply; its message uses the "fragmentation needed"
        // wording (code 4) when an MTU is known, and general text otherwise.
        case RAW_PING_TOO_BIG:
            FResponseType = rkNoReply;
            // -32768 is the elapsed time of every no-reply result in this switch.
            FElapsedTime = -32768;
            FNextHopMtu = static_cast<qint32>(std::min<quint32>(Pinger.FNextHopMtu, 0x7FFFFFFF));
            FMsg = (FNextHopMtu > 0 ? TMS_ICMPTrace::UnreachableMessage(false, IcmpPacket::IcmpDestUnreachable, 4,
                                                                        Pinger.FNextHopMtu)
                                    : QStringLiteral("Packet too large (Exceeds MTU?)"))
                   + QStringLiteral(" to ") + FIPAddress;
            break;
        case RAW_PING_CANCELLED:
            FResponseType = rkNoReply;
            FElapsedTime = -32768;
            FMsg = QStringLiteral("Request Cancelled");
            break;
        // A time-out sets no message.
        case RAW_PING_TIMED_OUT:
            FResponseType = rkNoReply;
            FElapsedTime = -32768;
            break;
        default:
            FResponseType = rkNoReply;
            FElapsedTime = -32768;
            FMsg = QStringLiteral("Unknown Error %1").arg(Pinger.FStatus);
            break;
        }
    } catch (const std::exception &e) {
        FResponseType = rkNoReply;
        FElapsedTime = -32768;
        FReachedIPAddress.clear();
        FMsg = ExceptionMessage(e);
    }
}
