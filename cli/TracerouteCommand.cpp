// tvexport traceroute: one trace of a target through the ping controller
// and its engines, as a first check that probing works on this machine.

#include "Commands.h"

#include "CommandLine.h"
#include "EngineSettings.h"
#include "IcmpPacket.h"
#include "PingController.h"
#include "Privileges.h"
#include "ResolveHost.h"
#include "TextEscape.h"
#include "TraceColumns.h"
#include "TraceThread.h"
#include "UdpEngine.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QScopeGuard>
#include <QSocketNotifier>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace {

using json = nlohmann::ordered_json;

// The headers a probe's size counts besides its payload.
constexpr int IPv4Headers = 28;
constexpr int IPv6Headers = 48;

TCommandDefinition TracerouteCommand()
{
    return {
        QStringLiteral("traceroute"),
        QStringLiteral("TARGET"),
        QStringLiteral("Traces the path to TARGET (an IP address or a host name) once, through the\n"
                       "same engine the tracing application uses, and prints per hop its number,\n"
                       "the address that answered, each query's round trip in milliseconds to the\n"
                       "microsecond (\"*\" for none) followed by its marker where a node reported\n"
                       "the target unreachable (!N net, !H host, !P protocol, ! port, !X\n"
                       "administratively prohibited, !F-MTU fragmentation needed) and, where the\n"
                       "answer is not a plain one, its status text. The trace stops at the target\n"
                       "or at a hop that reports it unreachable.\n"
                       "\n"
                       "With --json each hop also has: status, one of reply, ttl-expired, no-reply,\n"
                       "net-unreachable, host-unreachable, protocol-unreachable, port-unreachable,\n"
                       "prohibited, frag-needed, unreachable; message, the status text or null;\n"
                       "addresses, every address that answered; sent, the queries sent; loss_pct;\n"
                       "and last, avg, best, worst and stdev of the round trips in milliseconds\n"
                       "(null when none was answered).\n"
                       "\n"
                       "ICMP probes need CAP_NET_RAW, or (for --type icmp) the process's group\n"
                       "within net.ipv4.ping_group_range; UDP probes need neither. Run as root,\n"
                       "the program gives up every capability but CAP_NET_RAW (every one for\n"
                       "UDP probes) before it resolves TARGET.\n"),
        {
            TCommandOption::Choice(
                QStringLiteral("type"), QStringLiteral("TYPE"),
                QStringLiteral("icmp (ICMP echo through ICMP datagram sockets, raw sockets where those are "
                               "refused), raw-icmp (ICMP echo through raw sockets) or udp (UDP to ports from "
                               "33434 on); default icmp"),
                {QStringLiteral("icmp"), QStringLiteral("raw-icmp"), QStringLiteral("udp")}, QStringLiteral("icmp")),
            TCommandOption::Integer(QStringLiteral("queries"), QStringLiteral("N"),
                                    QStringLiteral("probes per hop, 1 to 10 (default 3)"), 1, 10, 3),
            TCommandOption::Integer(QStringLiteral("max-hops"), QStringLiteral("N"),
                                    QStringLiteral("highest time-to-live probed, 1 to 35 (default 30)"), 1,
                                    MAX_HOP_COUNT, 30),
            TCommandOption::Duration(QStringLiteral("timeout"), QStringLiteral("TIME"),
                                     QStringLiteral("time to wait for each answer: seconds, or a number with "
                                                    "\"s\" or \"ms\" (default 2s, at most 600s)"),
                                     TEngineLimits::MinTimeoutTime, TEngineLimits::MaxTimeoutTime, 2000),
            TCommandOption::Duration(QStringLiteral("interval"), QStringLiteral("TIME"),
                                     QStringLiteral("pause between probes: seconds, or a number with \"s\" or "
                                                    "\"ms\" (default 2ms, at most 60s)"),
                                     0, TEngineLimits::MaxThreadHitDelay, 2),
            TCommandOption::Integer(QStringLiteral("size"), QStringLiteral("BYTES"),
                                    QStringLiteral("size of each probe's IP packet with its headers, 28 (48 for "
                                                   "IPv6) to 65500 (default 56)"),
                                    IPv4Headers, TEngineLimits::MaxPacketSize),
            TCommandOption::Flag(QStringLiteral("dont-fragment"),
                                 QStringLiteral("set the IPv4 don't-fragment flag (IPv6 routers never fragment)")),
            TCommandOption::Text(QStringLiteral("source"), QStringLiteral("ADDRESS"),
                                 QStringLiteral("send from this local IPv4 address (and look up a name's IPv4 "
                                                "address)")),
            TCommandOption::Flag(QStringLiteral("ipv4"), QStringLiteral("look up a name's IPv4 address only"))
                .WithShort(QStringLiteral("4")),
            TCommandOption::Flag(QStringLiteral("ipv6"),
                                 QStringLiteral("look up a name's IPv6 address only (icmp probes only)"))
                .WithShort(QStringLiteral("6")),
            TCommandOption::Flag(QStringLiteral("resolve"),
                                 QStringLiteral("look up the name of every answering address")),
            TCommandOption::Flag(
                QStringLiteral("json"),
                QStringLiteral("print one JSON document: target, type, max_hops, queries, reached, complete "
                               "(false when interrupted) and hops (hop, address, name, rtt_ms with null for "
                               "none, kinds, and the members above)")),
        }};
}

// The target as address text: an address as it is, a name through the
// resolver, IPv4 first unless `family` (AF_INET, AF_INET6) is forced.
QString ResolveTarget(const QString &target, int family)
{
    if (IsIPAddressText(target))
        return NormalizeIPAddressText(target);
    const TDNSLookupType lookup = family == AF_INET ? dlt_IPv4only : family == AF_INET6 ? dlt_IPv6only : dlt_PreferIPv4;
    try {
        return LookupHostAddress(target, lookup);
    } catch (const ECantLookupError &) {
        throw Exception(QStringLiteral("cannot resolve '%1'").arg(EscapeControls(target)));
    }
}

int FamilyOf(const QString &address)
{
    return AddressKindOfText(address) == atIpV6 ? AF_INET6 : AF_INET;
}

// The address families a target may turn out to have before it is
// resolved: a literal address its own; a name the forced family, else
// either family for ICMP (the resolver prefers IPv4 but may give IPv6),
// IPv4 for the other types (an IPv6 answer is refused after resolving).
std::vector<int> PossibleFamilies(const QString &target, TPacketType type, int forced)
{
    if (IsIPAddressText(target))
        return {FamilyOf(NormalizeIPAddressText(target))};
    if (forced != AF_UNSPEC)
        return {forced};
    if (type == ptICMPStandard)
        return {AF_INET, AF_INET6};
    return {AF_INET};
}

Privileges::TProbeMethod ProbeMethod(TPacketType type)
{
    return type == ptRawSockets ? Privileges::TProbeMethod::RawIcmp
           : type == ptUDP      ? Privileges::TProbeMethod::Udp
                                : Privileges::TProbeMethod::Icmp;
}

// SIGINT while the trace runs: the handler only notes it and writes a byte
// to a pipe, whose notifier wakes the event loop that waits for the trace.
volatile std::sig_atomic_t InterruptSeen = 0;
volatile std::sig_atomic_t InterruptPipe = -1;

extern "C" void NoteInterrupt(int)
{
    InterruptSeen = 1;
    if (InterruptPipe >= 0) {
        const int saved = errno;
        [[maybe_unused]] const ssize_t written = write(InterruptPipe, "i", 1);
        errno = saved;
    }
}

class TInterruptWatch
{
public:
    TInterruptWatch()
    {
        if (pipe2(Fds, O_CLOEXEC | O_NONBLOCK) == 0) {
            Notifier = std::make_unique<QSocketNotifier>(Fds[0], QSocketNotifier::Read);
            QObject::connect(Notifier.get(), &QSocketNotifier::activated, Notifier.get(), [this] {
                char bytes[16];
                while (read(Fds[0], bytes, sizeof bytes) > 0) {
                }
            });
            InterruptPipe = Fds[1];
        }
        struct sigaction action
        {
        };
        action.sa_handler = NoteInterrupt;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, &Previous);
    }
    ~TInterruptWatch()
    {
        sigaction(SIGINT, &Previous, nullptr);
        InterruptPipe = -1;
        Notifier.reset();
        for (const int fd : Fds) {
            if (fd >= 0)
                close(fd);
        }
    }
    TInterruptWatch(const TInterruptWatch &) = delete;
    TInterruptWatch &operator=(const TInterruptWatch &) = delete;

    bool Interrupted() const noexcept { return InterruptSeen != 0; }

private:
    int Fds[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> Notifier;
    struct sigaction Previous
    {
    };
};

// The marker kind of a reply: unreachable reports only (a port
// unreachable from the target is the UDP probe's plain answer, a
// destination reply).
TTraceAnswer AnswerOf(const TPingReply &reply)
{
    using IcmpPacket::TUnreachable;
    // Refused by the local stack as larger than the cached path MTU.
    if (reply.Kind == rkNoReply && reply.NextHopMtu > 0)
        return TTraceAnswer::FragmentationNeeded;
    if (reply.Kind != rkOtherReply || reply.IcmpType < 0 || reply.IcmpType > 255 || reply.IcmpCode < 0
        || reply.IcmpCode > 255)
        return TTraceAnswer::None;
    const bool icmp6 = AddressKindOfText(reply.TargetAddress) == atIpV6;
    switch (IcmpPacket::UnreachableOf(icmp6, static_cast<std::uint8_t>(reply.IcmpType),
                                      static_cast<std::uint8_t>(reply.IcmpCode))) {
    case TUnreachable::None:
        break;
    case TUnreachable::Net:
        return TTraceAnswer::NetUnreachable;
    case TUnreachable::Host:
        return TTraceAnswer::HostUnreachable;
    case TUnreachable::Protocol:
        return TTraceAnswer::ProtocolUnreachable;
    case TUnreachable::Port:
        return TTraceAnswer::PortUnreachable;
    case TUnreachable::Prohibited:
        return TTraceAnswer::Prohibited;
    case TUnreachable::FragmentationNeeded:
        return TTraceAnswer::FragmentationNeeded;
    case TUnreachable::Other:
        return TTraceAnswer::OtherUnreachable;
    }
    return TTraceAnswer::None;
}

// Whether a reply ends the trace: the target answered, or a node reported
// it unreachable (the engine then drops the sample's probes beyond it).
bool EndsTrace(const TPingReply &reply)
{
    return reply.Kind == rkDestination || reply.Kind == rkOtherReply;
}

class TTraceRun
{
public:
    TTraceRun(int queries, int maxHops) : Queries(queries), MaxHops(maxHops)
    {
        Handle = MessageEndpoints::Allocate([this](TMessage &message) { Handle_(message); });
    }
    ~TTraceRun() { MessageEndpoints::Release(Handle); }

    // Waits until `count` requests have ended; false when `limitMs` passed
    // first.
    bool WaitDone(int count, qint64 limitMs)
    {
        QElapsedTimer timer;
        timer.start();
        while (Done < count && timer.elapsed() < limitMs)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        return Done >= count;
    }

    enum class TWait { Done, Interrupted, TimedOut };
    // Runs the event loop until `done` gives true, SIGINT came or `limitMs`
    // passed.
    template <class TDone>
    TWait Wait(TDone done, qint64 limitMs, const TInterruptWatch &interrupt)
    {
        QElapsedTimer timer;
        timer.start();
        QTimer tick; // wakes the loop to look at the limit
        tick.start(100);
        for (;;) {
            if (interrupt.Interrupted())
                return TWait::Interrupted;
            if (done())
                return TWait::Done;
            if (timer.elapsed() >= limitMs)
                return TWait::TimedOut;
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
    }

    // Whether every query of `hop` has ended.
    bool HopEnded(int hop) const
    {
        for (int query = 0; query < Queries; ++query) {
            if (!ProbeEnded(hop, query))
                return false;
        }
        return true;
    }

    // What the queries of `hop` got; `stop` when the hop ends the trace (the
    // target answered, or an error report came), `reached` set when the
    // target answered.
    TTraceHop Hop(int hop, bool &stop, bool &reached) const
    {
        TTraceHop row;
        row.Hop = hop;
        for (int query = 0; query < Queries; ++query) {
            const auto found = Replies.find({hop, query});
            if (found == Replies.end()) {
                row.RoundTrips.push_back(std::nullopt);
                row.Kinds.push_back(-1);
                row.Markers.emplace_back();
                continue;
            }
            const TPingReply &reply = found->second;
            row.Kinds.push_back(reply.Kind);
            const TTraceAnswer answer = AnswerOf(reply);
            row.Answers.push_back(answer);
            row.Markers.push_back(TraceAnswerMarker(answer, reply.IcmpCode, reply.NextHopMtu));
            if (!reply.ReachedAddress.isEmpty()
                && std::find(row.Addresses.begin(), row.Addresses.end(), reply.ReachedAddress) == row.Addresses.end())
                row.Addresses.push_back(reply.ReachedAddress);
            if (reply.RoundTrip < 0)
                row.RoundTrips.push_back(std::nullopt);
            else
                row.RoundTrips.push_back(reply.RoundTripMs >= 0 ? reply.RoundTripMs
                                                                : static_cast<double>(reply.RoundTrip));
            if (row.Address.isEmpty())
                row.Address = reply.ReachedAddress;
            if (reply.Kind == rkDestination)
                reached = stop = true;
            if (reply.Kind == rkOtherReply)
                stop = true;
            if ((reply.Kind == rkOtherReply || reply.Kind == rkNoReply) && row.Status.isEmpty())
                row.Status = reply.Message;
        }
        return row;
    }

    // Whether the probe of (hop, query) has ended: its reply came, or the
    // target answered the same query at a lower hop, or a lower hop
    // reported it unreachable (the engine then drops the probe unsent).
    bool ProbeEnded(int hop, int query) const
    {
        if (Replies.count({hop, query}))
            return true;
        for (int lower = 1; lower < hop; ++lower) {
            const auto found = Replies.find({lower, query});
            if (found != Replies.end() && EndsTrace(found->second))
                return true;
        }
        return false;
    }

    // "hop 4 (queries 2, 3); hop 5 (query 1)" for the probes that have not
    // ended; empty when all have.
    QString UnendedProbes() const
    {
        QStringList hops;
        for (int hop = 1; hop <= MaxHops; ++hop) {
            QStringList queries;
            for (int query = 0; query < Queries; ++query) {
                if (!ProbeEnded(hop, query))
                    queries.append(QString::number(query + 1));
            }
            if (!queries.isEmpty())
                hops.append(QStringLiteral("hop %1 (%2 %3)")
                                .arg(hop)
                                .arg(queries.size() == 1 ? QStringLiteral("query") : QStringLiteral("queries"),
                                     queries.join(QStringLiteral(", "))));
        }
        return hops.join(QStringLiteral("; "));
    }

    THandle Handle = 0;
    int Queries;
    int MaxHops;
    int Done = 0;
    // (hop, query) -> reply
    std::map<std::pair<int, int>, TPingReply> Replies;
    std::map<QString, QString> Names;
    int NamesDone = 0;

private:
    void Handle_(TMessage &message)
    {
        if (message.Msg == WM_REQUEST_DONE) {
            ++Done;
        } else if (message.Msg == WM_PING_REPLY) {
            const TPingReply &reply = NotificationRecord<TPingReply>(message);
            Replies[{reply.Hop, reply.SampleNum}] = reply;
        } else if (message.Msg == WM_NAME_LOOKUP_DONE) {
            const TNameLookup &lookup = NotificationRecord<TNameLookup>(message);
            // The lookup's marker for "no name" is no name here.
            const QString name = lookup.HostName.trimmed();
            Names[lookup.IPAddress] = name.startsWith(QLatin1Char('-')) ? QString() : name;
        }
    }
};

QString TypeName(TPacketType type)
{
    return type == ptRawSockets ? QStringLiteral("raw-icmp")
           : type == ptUDP      ? QStringLiteral("udp")
                                : QStringLiteral("icmp");
}

TPacketType PacketType(const QString &typeName)
{
    return typeName == QLatin1String("raw-icmp") ? ptRawSockets
           : typeName == QLatin1String("udp")    ? ptUDP
                                                 : ptICMPStandard;
}

void RefuseFamily(TPacketType type, int family)
{
    if (family == AF_INET6 && type != ptICMPStandard)
        throw Exception(QStringLiteral("%1 probes trace IPv4 targets only").arg(TypeName(type)));
}

// Refuses a source address this host does not have, as the engines would
// only when each probe is sent.
void CheckSourceAddress(const QString &source)
{
    TIPAddress local;
    sockaddr_storage address{};
    if (!local.TrySetValue(source))
        return;
    const socklen_t length = local.toSockAddr(address);
    const int fd = socket(address.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw Exception(QStringLiteral("cannot check the source address %1: %2")
                            .arg(source, QString::fromLocal8Bit(std::strerror(errno))));
    const int result = bind(fd, reinterpret_cast<const sockaddr *>(&address), length);
    const int error = errno;
    close(fd);
    if (result != 0)
        throw Exception(
            QStringLiteral("cannot send from %1: %2").arg(source, QString::fromLocal8Bit(std::strerror(error))));
}

// Names the probes that were given up on stderr: 1 when there are any,
// else 0.
int GaveUp(const QString &probes)
{
    if (probes.isEmpty())
        return 0;
    WriteText(stderr, QStringLiteral("tvexport: gave up waiting for %1\n").arg(probes));
    return 1;
}

} // namespace

int RunTracerouteCommand(const QStringList &args)
{
    TCommandLine line(TracerouteCommand());
    if (const std::optional<int> done = line.Parse(args))
        return *done;
    if (line.Arguments().size() != 1)
        return line.UsageError(
            line.Arguments().isEmpty()
                ? QStringLiteral("a TARGET is needed")
                : QStringLiteral("unexpected argument '%1'").arg(EscapeControls(line.Arguments().at(1))));
    const TPacketType type = PacketType(line.Choice(QStringLiteral("type")));
    const auto queries = static_cast<int>(line.Integer(QStringLiteral("queries")));
    const auto maxHops = static_cast<int>(line.Integer(QStringLiteral("max-hops")));
    const auto timeout = static_cast<int>(line.DurationMs(QStringLiteral("timeout")));
    const bool resolve = line.IsSet(QStringLiteral("resolve"));
    const auto interval = static_cast<qint32>(line.DurationMs(QStringLiteral("interval")));
    const QString source = line.Value(QStringLiteral("source")).trimmed();
    const QString given = line.Arguments().first();

    // The family a name is looked up in: -4, -6, or that of --source (the
    // engines send IPv6 probes from the address the system picks, so a
    // source is an IPv4 one).
    int forced = AF_UNSPEC;
    const bool ipv4 = line.IsSet(QStringLiteral("ipv4"));
    const bool ipv6 = line.IsSet(QStringLiteral("ipv6"));
    if (ipv4 && ipv6)
        return line.UsageError(QStringLiteral("'-4' and '-6' exclude each other"));
    if (ipv4 || ipv6)
        forced = ipv4 ? AF_INET : AF_INET6;
    if (line.IsSet(QStringLiteral("source"))) {
        if (!IsIPAddressText(source))
            return line.BadValue(QStringLiteral("source"), QStringLiteral("an IP address"));
        if (FamilyOf(NormalizeIPAddressText(source)) != AF_INET)
            return line.UsageError(
                QStringLiteral("'--source' takes an IPv4 address: IPv6 probes go out from the address the system "
                               "picks, not '%1'")
                    .arg(source));
        if (ipv6)
            return line.UsageError(QStringLiteral("'-6' does not go with the IPv4 '--source' %1").arg(source));
        forced = AF_INET;
    }
    if (forced != AF_UNSPEC && IsIPAddressText(given) && FamilyOf(NormalizeIPAddressText(given)) != forced)
        return line.UsageError(QStringLiteral("%1 is an %2 address, but %3 asks for %4")
                                   .arg(EscapeControls(given),
                                        forced == AF_INET ? QStringLiteral("IPv6") : QStringLiteral("IPv4"),
                                        line.IsSet(QStringLiteral("source")) ? QStringLiteral("'--source'")
                                        : ipv4                               ? QStringLiteral("'-4'")
                                                                             : QStringLiteral("'-6'"),
                                        forced == AF_INET ? QStringLiteral("IPv4") : QStringLiteral("IPv6")));

    // Privileges first: the check opens the sockets the trace will open, so
    // it runs while the process still has what it may need; then everything
    // the probe method does not need goes, before any name is resolved (the
    // resolver parses answers from the network).
    const std::vector<int> families = PossibleFamilies(given, type, forced);
    if (families.size() == 1)
        RefuseFamily(type, families.front());
    std::map<int, std::string> missing;
    for (const int family : families)
        missing[family] = Privileges::MissingProbePrivilege(ProbeMethod(type), family);
    if (std::all_of(families.begin(), families.end(), [&missing](int family) { return !missing[family].empty(); }))
        throw Exception(QString::fromStdString(missing[families.front()]));
    // Root keeps nothing but CAP_NET_RAW from here on, and nothing at all
    // for UDP probes.
    const std::string failure = type == ptUDP ? Privileges::DropAll() : Privileges::KeepOnlyNetRaw();
    if (!failure.empty())
        throw Exception(QStringLiteral("could not drop privileges: %1").arg(QString::fromStdString(failure)));

    const QString target = ResolveTarget(given, forced);
    const int family = FamilyOf(target);
    RefuseFamily(type, family);
    if (!missing[family].empty())
        throw Exception(QString::fromStdString(missing[family]));
    if (!source.isEmpty())
        CheckSourceAddress(source);

    TEngineSettings settings;
    settings.SetPacketType(type);
    settings.SetUDPPacketStyle(upsUnixStyle);
    settings.SetTimeoutTime(timeout);
    if (line.IsSet(QStringLiteral("size"))) {
        const auto size = static_cast<qint32>(line.Integer(QStringLiteral("size")));
        if (family == AF_INET6 && size < IPv6Headers)
            throw Exception(
                QStringLiteral("IPv6 probes need a '--size' of %1 or more, not %2").arg(IPv6Headers).arg(size));
        settings.SetPacketSizeIPv4(size);
        settings.SetPacketSizeIPv6(size);
    }
    settings.SetSetDontFragmentFlag(line.IsSet(QStringLiteral("dont-fragment")));
    settings.SetSourceAdapterAddress(source);
    TPingController controller(std::make_unique<TStandardTraceThreadFactory>(),
                               std::make_unique<TStandardPingEngineFactory>());
    TTraceRun run(queries, maxHops);
    const int total = queries * maxHops;
    // A trace thread waits out its probe's time-out: with fewer threads than
    // probes, the probes to a silent target would hold every thread while
    // the answering hops' probes wait their turn.
    controller.SetMaxThreadCount(std::max(controller.MaxThreadCount(), total));
    {
        // Queued whole before any of it starts, as a trace cycle is, so that
        // no query counts as all sent while the rest is still being queued.
        controller.PauseNewRequestServicing();
        const auto resume = qScopeGuard([&controller] { controller.ResumeNewRequestServicing(); });
        for (int query = 0; query < queries; ++query) {
            for (int hop = 1; hop <= maxHops; ++hop)
                // The controller paces by the delay's size; its sign puts
                // the probes of a running trace ahead of others.
                controller.AddPing(nullptr, run.Handle, target, hop, -interval, query, &settings);
        }
    }
    // The engine ends every probe by its time-out; this limit only guards
    // against an engine that never does. Each probe waits at most the
    // time-out after it is sent, and the pacing adds the interval a probe.
    const qint64 safetyLimitMs =
        static_cast<qint64>(timeout) * 3 + static_cast<qint64>(total) * (interval + 20) + 60000;
    const bool asJson = line.IsSet(QStringLiteral("json"));

    bool reached = false;
    auto document = [&](const std::vector<TTraceHop> &hops, bool complete) {
        json object;
        object["target"] = target.toStdString();
        object["type"] = TypeName(type).toStdString();
        object["max_hops"] = maxHops;
        object["queries"] = queries;
        object["reached"] = reached;
        object["complete"] = complete;
        json rows = json::array();
        for (const TTraceHop &row : hops)
            rows.push_back(TraceHopJson(row, resolve));
        object["hops"] = rows;
        return object;
    };

    TInterruptWatch interrupt;
    // Text: each hop's line as soon as its queries (and its name) are done,
    // in hop order, up to the hop that ends the trace.
    int nextHop = 1;
    bool ended = false;
    int lookups = 0;
    std::set<QString> lookedUp;
    auto printReady = [&] {
        while (!ended && nextHop <= maxHops && run.HopEnded(nextHop)) {
            bool stop = false;
            TTraceHop row = run.Hop(nextHop, stop, reached);
            if (resolve && !row.Address.isEmpty()) {
                if (lookedUp.insert(row.Address).second) {
                    controller.AddNameLookup(nullptr, run.Handle, row.Address, 0);
                    ++lookups;
                }
                if (!run.Names.count(row.Address))
                    return;
                row.Name = run.Names[row.Address];
            }
            WriteText(stdout, TraceHopText(row, resolve) + QLatin1Char('\n'));
            FlushOutput();
            ++nextHop;
            ended = stop;
        }
    };
    if (!asJson)
        WriteText(stdout,
                  QStringLiteral("traceroute to %1, %2 hops max, %3\n").arg(target).arg(maxHops).arg(TypeName(type)));
    const TTraceRun::TWait waited = run.Wait(
        [&] {
            if (!asJson)
                printReady();
            return run.Done >= total + lookups && (asJson || ended || nextHop > maxHops);
        },
        safetyLimitMs, interrupt);
    if (waited == TTraceRun::TWait::Interrupted) {
        controller.StopAllPings(run.Handle);
        if (asJson) {
            // The hops whose queries all ended, up to the first that did not.
            std::vector<TTraceHop> hops;
            for (int hop = 1; hop <= maxHops && run.HopEnded(hop); ++hop) {
                bool stop = false;
                hops.push_back(run.Hop(hop, stop, reached));
                if (stop)
                    break;
            }
            WriteText(stdout, QString::fromStdString(document(hops, false).dump(2)) + QLatin1Char('\n'));
        }
        WriteText(stderr, QStringLiteral("tvexport: interrupted\n"));
        return 130;
    }
    const QString givenUp = waited == TTraceRun::TWait::TimedOut ? run.UnendedProbes() : QString();
    if (!asJson)
        return GaveUp(givenUp);

    // JSON: the hops up to the target or an unreachable report.
    std::vector<TTraceHop> hops;
    for (int hop = 1; hop <= maxHops; ++hop) {
        bool stop = false;
        hops.push_back(run.Hop(hop, stop, reached));
        if (stop)
            break;
    }
    if (resolve) {
        std::set<QString> addresses;
        for (const TTraceHop &row : hops) {
            if (!row.Address.isEmpty())
                addresses.insert(row.Address);
        }
        const int before = run.Done;
        for (const QString &address : addresses)
            controller.AddNameLookup(nullptr, run.Handle, address, 0);
        run.WaitDone(before + static_cast<int>(addresses.size()), 30000);
        for (TTraceHop &row : hops)
            row.Name = run.Names.count(row.Address) ? run.Names[row.Address] : QString();
    }

    WriteText(stdout, QString::fromStdString(document(hops, true).dump(2)) + QLatin1Char('\n'));
    return GaveUp(givenUp);
}
