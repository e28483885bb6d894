// tvexport traceroute on the namespace test network: each probe type finds
// every hop and the target, agrees with traceroute and mtr on the path,
// and without CAP_NET_RAW gives one line naming what it needs.

#include "CliTestSupport.h"
#include "NetnsTopology.h"

#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <signal.h>

#include <string>
#include <vector>

using namespace CliTests;

namespace {

QStringList Args(std::initializer_list<const char *> args)
{
    QStringList list;
    for (const char *arg : args)
        list.append(QString::fromUtf8(arg));
    return list;
}

// Runs another program (a peer tool, or capsh) as RunProgram runs tvexport.
TRun RunTool(const QString &program, const QStringList &args)
{
    return RunProcess(program, args);
}

// The hop addresses of a --json trace ("*" for a hop without answer).
std::vector<std::string> JsonHops(const TRun &run)
{
    std::vector<std::string> hops;
    const json document = json::parse(run.Out.toStdString());
    for (const json &hop : document["hops"])
        hops.push_back(hop["address"].is_null() ? "*" : hop["address"].get<std::string>());
    return hops;
}

// The hop addresses a peer tool printed: every line that `pattern` matches
// gives its first capture, "*" for a line of its own without one.
std::vector<std::string> PeerHops(const std::string &output, const QRegularExpression &pattern)
{
    std::vector<std::string> hops;
    for (const QString &line : QString::fromStdString(output).split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch match = pattern.match(line);
        if (match.hasMatch())
            hops.push_back(match.captured(1).toStdString());
    }
    return hops;
}

const std::vector<std::string> ExpectedPath = {"10.77.1.1", "10.77.2.2", "10.77.3.2", "10.77.4.2"};
const std::vector<std::string> ExpectedPath6 = {"2001:db8:77:1::1", "2001:db8:77:2::2", "2001:db8:77:3::2",
                                                "2001:db8:77:4::2"};

class TracerouteCli : public TNetnsTest
{
};

} // namespace

TEST(TracerouteCliUsage, RefusesBadOptions)
{
    struct Case
    {
        QStringList Args;
        const char *Message;
    };
    const Case cases[] = {
        {Args({"traceroute"}), "a TARGET is needed"},
        {Args({"traceroute", "192.0.2.1", "--type", "tcp"}), "'--type' needs one of icmp, raw-icmp, udp, not 'tcp'"},
        {Args({"traceroute", "192.0.2.1", "--max-hops", "36"}),
         "'--max-hops' needs a whole number from 1 to 35, not '36'"},
        {Args({"traceroute", "192.0.2.1", "--queries", "0"}), "'--queries' needs a whole number from 1 to 10, not '0'"},
        {Args({"traceroute", "192.0.2.1", "--timeout", "2 hours"}), "'--timeout' needs a time from 1 ms to 600 s"},
        {Args({"traceroute", "192.0.2.1", "--timeout", "601s"}), "not '601s'"},
        // A control character in an argument is shown escaped.
        {Args({"traceroute", "192.0.2.1", "x\ny"}), "unexpected argument 'x\\x0ay'"},
    };
    for (const Case &c : cases) {
        const TRun run = RunProgram(c.Args);
        EXPECT_EQ(run.ExitCode, 2) << c.Args.join(' ').toStdString();
        EXPECT_TRUE(run.Err.contains(QString::fromLatin1(c.Message))) << run.Err.toStdString();
    }
    const TRun help = RunProgram(Args({"traceroute", "--help"}));
    EXPECT_EQ(help.ExitCode, 0);
    EXPECT_TRUE(help.Out.contains("CAP_NET_RAW"));
}

TEST_F(TracerouteCli, EachTypeFindsEveryHopAndTheTarget)
{
    for (const char *type : {"icmp", "raw-icmp", "udp"}) {
        const TRun run = RunProgram(Args({"traceroute", Netns::TargetAddress, "--type", type, "--json", "--timeout",
                                          "1s", "--queries", "2", "--max-hops", "8"}));
        ASSERT_EQ(run.ExitCode, 0) << type << ": " << run.Err.toStdString();
        const json document = json::parse(run.Out.toStdString());
        EXPECT_EQ(document["type"], type);
        EXPECT_TRUE(document["reached"].get<bool>()) << type;
        EXPECT_EQ(JsonHops(run), ExpectedPath) << type;
        for (const json &hop : document["hops"]) {
            const int expectedKind = hop["hop"].get<int>() == Netns::TargetHop ? 1 : 3;
            for (const json &kind : hop["kinds"])
                EXPECT_EQ(kind.get<int>(), expectedKind) << type << " hop " << hop["hop"];
            EXPECT_EQ(hop["rtt_ms"].size(), 2u);
            // Round trips in the test network are well below a millisecond:
            // they show only to the microsecond.
            for (const json &rtt : hop["rtt_ms"]) {
                ASSERT_TRUE(rtt.is_number()) << type << " hop " << hop["hop"];
                EXPECT_GT(rtt.get<double>(), 0.0) << type << " hop " << hop["hop"];
            }
            EXPECT_EQ(hop["status"], hop["hop"].get<int>() == Netns::TargetHop ? "reply" : "ttl-expired");
            EXPECT_TRUE(hop["message"].is_null());
            EXPECT_EQ(hop["addresses"], json::array({hop["address"]}));
            EXPECT_EQ(hop["sent"], 2);
            EXPECT_EQ(hop["loss_pct"], 0.0);
        }
    }
    // The text form: one line per hop with each query's round trip.
    const TRun text = RunProgram(Args({"traceroute", Netns::TargetAddress, "--queries", "3", "--timeout", "1s"}));
    ASSERT_EQ(text.ExitCode, 0) << text.Err.toStdString();
    const QStringList lines = QString::fromUtf8(text.Out).trimmed().split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 5) << text.Out.toStdString();
    EXPECT_EQ(lines[0], QStringLiteral("traceroute to 10.77.4.2, 30 hops max, icmp"));
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^ 2  10\\.77\\.2\\.2(  \\d+\\.\\d{3} ms){3}$")).match(lines[2]).hasMatch())
        << lines[2].toStdString();
}

TEST_F(TracerouteCli, SilentHopsAndUnreachableRoutesAreShown)
{
    ASSERT_TRUE(Topology()->Change("silent"));
    const TRun silent = RunProgram(Args({"traceroute", Netns::TargetAddress, "--json", "--timeout", "300ms"}));
    ASSERT_EQ(silent.ExitCode, 0) << silent.Err.toStdString();
    EXPECT_EQ(JsonHops(silent), (std::vector<std::string>{"10.77.1.1", "*", "10.77.3.2", "10.77.4.2"}));
    ASSERT_TRUE(Topology()->Change("restore"));

    ASSERT_TRUE(Topology()->Change("unreachable"));
    std::this_thread::sleep_for(std::chrono::milliseconds(1100)); // see netns-topology.sh
    const TRun unreachable =
        RunProgram(Args({"traceroute", Netns::TargetAddress, "--queries", "1", "--timeout", "1s"}));
    ASSERT_EQ(unreachable.ExitCode, 0) << unreachable.Err.toStdString();
    const QStringList lines = QString::fromUtf8(unreachable.Out).trimmed().split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 4) << unreachable.Out.toStdString();
    EXPECT_TRUE(QRegularExpression(
                    QStringLiteral("^ 3  10\\.77\\.3\\.2  \\d+\\.\\d{3} ms !H  Host unreachable to 10\\.77\\.4\\.2$"))
                    .match(lines[3])
                    .hasMatch())
        << lines[3].toStdString();
}

TEST_F(TracerouteCli, WithoutCapNetRawOnlyTheDatagramPathWorks)
{
    const QString capsh = QStandardPaths::findExecutable(QStringLiteral("capsh"));
    if (capsh.isEmpty())
        GTEST_SKIP() << "capsh (package libcap2-bin) is not installed";
    auto withoutNetRaw = [&capsh](const QString &command) {
        return RunTool(capsh, {QStringLiteral("--drop=cap_net_raw"), QStringLiteral("--"), QStringLiteral("-c"),
                               QStringLiteral("'%1' %2").arg(QStringLiteral(TVEXPORT_PROGRAM), command)});
    };
    // ICMP datagram sockets need no capability where the group range allows.
    const TRun datagram = withoutNetRaw(QStringLiteral("traceroute 10.77.4.2 --json --queries 1 --timeout 1s"));
    ASSERT_EQ(datagram.ExitCode, 0) << datagram.Err.toStdString();
    EXPECT_EQ(JsonHops(datagram), ExpectedPath);
    const TRun udp = withoutNetRaw(QStringLiteral("traceroute 10.77.4.2 --type udp --json --queries 1 --timeout 1s"));
    ASSERT_EQ(udp.ExitCode, 0) << udp.Err.toStdString();
    EXPECT_EQ(JsonHops(udp), ExpectedPath);

    const TRun raw = withoutNetRaw(QStringLiteral("traceroute 10.77.4.2 --type raw-icmp"));
    EXPECT_EQ(raw.ExitCode, 1);
    EXPECT_EQ(raw.Err.trimmed().count(QLatin1Char('\n')), 0) << raw.Err.toStdString();
    EXPECT_TRUE(raw.Err.contains(QStringLiteral("CAP_NET_RAW"))) << raw.Err.toStdString();

    ASSERT_EQ(Topology()->InClient("sysctl -qw net.ipv4.ping_group_range='1 0'"), 0);
    const TRun closed = withoutNetRaw(QStringLiteral("traceroute 10.77.4.2"));
    Topology()->InClient("sysctl -qw net.ipv4.ping_group_range='0 2147483647'");
    EXPECT_EQ(closed.ExitCode, 1);
    EXPECT_EQ(closed.Err.trimmed().count(QLatin1Char('\n')), 0) << closed.Err.toStdString();
    EXPECT_TRUE(closed.Err.contains(QStringLiteral("CAP_NET_RAW"))
                && closed.Err.contains(QStringLiteral("ping_group_range")))
        << closed.Err.toStdString();
}

TEST_F(TracerouteCli, AgreesWithTracerouteAndMtr)
{
    const QString traceroute = QStandardPaths::findExecutable(QStringLiteral("traceroute"));
    const QString mtr = QStandardPaths::findExecutable(QStringLiteral("mtr"));
    if (traceroute.isEmpty() || mtr.isEmpty())
        GTEST_SKIP() << "the peer tools are missing: install the Debian packages traceroute and mtr-tiny";
    const QRegularExpression tracerouteLine(QStringLiteral("^\\s*\\d+\\s+(\\S+)"));
    const QRegularExpression mtrLine(QStringLiteral("^\\s*\\d+\\.\\|--\\s+(\\S+)"));
    struct Case
    {
        const char *Type;
        QStringList Peer;
        QString PeerProgram;
        QRegularExpression Pattern;
    };
    const Case cases[] = {
        {"icmp", Args({"-n", "-I", "-q", "1", "-w", "1", "-m", "10", "10.77.4.2"}), traceroute, tracerouteLine},
        {"udp", Args({"-n", "-U", "-q", "1", "-w", "1", "-m", "10", "10.77.4.2"}), traceroute, tracerouteLine},
        {"raw-icmp", Args({"--report", "-n", "-c", "1", "-i", "0.2", "--gracetime", "1", "10.77.4.2"}), mtr, mtrLine},
    };
    for (const Case &c : cases) {
        const TRun peer = RunTool(c.PeerProgram, c.Peer);
        ASSERT_EQ(peer.ExitCode, 0) << c.PeerProgram.toStdString() << ": " << peer.Err.toStdString();
        const std::vector<std::string> peerHops = PeerHops(peer.Out.toStdString(), c.Pattern);
        const TRun ours = RunProgram(
            Args({"traceroute", "10.77.4.2", "--type", c.Type, "--json", "--queries", "1", "--timeout", "1s"}));
        ASSERT_EQ(ours.ExitCode, 0) << ours.Err.toStdString();
        EXPECT_EQ(JsonHops(ours), peerHops) << c.Type << " against " << c.PeerProgram.toStdString() << ":\n"
                                            << peer.Out.toStdString();
        EXPECT_EQ(peerHops, ExpectedPath);
    }
}

// A target that cannot be resolved is named in one line of error, its
// control characters escaped (resolved inside the test network, where no
// name server is reachable).
TEST_F(TracerouteCli, ControlCharactersOfTheTargetAreEscaped)
{
    struct Case
    {
        const char *Target;
        const char *Shown;
    };
    const Case cases[] = {
        {"a\nb", "cannot resolve 'a\\x0ab'"},
        {"a\r\x1b[2Jb", "cannot resolve 'a\\x0d\\x1b[2Jb'"},
    };
    for (const Case &c : cases) {
        for (const char *type : {"icmp", "udp"}) {
            const TRun run = RunProgram(Args({"traceroute", c.Target, "--type", type}));
            EXPECT_EQ(run.ExitCode, 1) << type << ": " << run.Err.toStdString();
            EXPECT_EQ(run.Err, QStringLiteral("tvexport: %1\n").arg(QString::fromLatin1(c.Shown)))
                << type << ": " << run.Err.toStdString();
            EXPECT_TRUE(run.Out.isEmpty());
        }
    }
}

// As root where ICMP datagram sockets are closed to every group, an IPv6
// trace still finds every hop and the target (through raw ICMPv6 sockets).
TEST_F(TracerouteCli, IPv6IcmpWorksForRootWithDatagramSocketsClosed)
{
    ASSERT_EQ(Topology()->InClient("sysctl -qw net.ipv4.ping_group_range='1 0'"), 0);
    const TRun run = RunProgram(
        Args({"traceroute", Netns::TargetAddress6, "--json", "--queries", "2", "--timeout", "1s", "--max-hops", "8"}));
    Topology()->InClient("sysctl -qw net.ipv4.ping_group_range='0 2147483647'");
    ASSERT_EQ(run.ExitCode, 0) << run.Err.toStdString();
    const json document = json::parse(run.Out.toStdString());
    EXPECT_EQ(document["target"], Netns::TargetAddress6);
    EXPECT_TRUE(document["reached"].get<bool>());
    EXPECT_EQ(JsonHops(run), ExpectedPath6);
    for (const json &hop : document["hops"]) {
        const int expectedKind = hop["hop"].get<int>() == Netns::TargetHop ? 1 : 3;
        for (const json &kind : hop["kinds"])
            EXPECT_EQ(kind.get<int>(), expectedKind) << "hop " << hop["hop"];
    }
}

TEST_F(TracerouteCli, UdpProbesArePacedSoARateLimitedTargetAnswersEveryQuery)
{
    // A default Linux host answers about one ICMP error a second after a
    // burst of six: probes sent in one burst, or beyond the target, would
    // leave later queries without an answer.
    ASSERT_TRUE(Topology()->Change("ratelimit"));
    const TRun run = RunProgram(
        Args({"traceroute", Netns::TargetAddress, "--type", "udp", "--json", "--queries", "3", "--timeout", "1s"}));
    ASSERT_EQ(run.ExitCode, 0) << run.Err.toStdString();
    const json document = json::parse(run.Out.toStdString());
    EXPECT_TRUE(document["reached"].get<bool>());
    ASSERT_EQ(JsonHops(run), ExpectedPath) << run.Out.toStdString();
    const json &target = document["hops"].back();
    ASSERT_EQ(target["kinds"].size(), 3u);
    for (const json &kind : target["kinds"])
        EXPECT_EQ(kind.get<int>(), 1) << run.Out.toStdString(); // from the destination
    for (const json &rtt : target["rtt_ms"])
        EXPECT_FALSE(rtt.is_null()) << run.Out.toStdString();
}

// Probes to a silent target each wait out their time-out: however many
// there are, the probes to the routers before it still go out and are
// answered, and the command waits for every probe it queued.
TEST_F(TracerouteCli, ASilentTargetDoesNotStarveTheRouterHops)
{
    ASSERT_TRUE(Topology()->Change("lose"));
    const TRun run = RunProgram(
        Args({"traceroute", Netns::TargetAddress, "--json", "--queries", "10", "--max-hops", "35", "--timeout", "1s"}));
    ASSERT_EQ(run.ExitCode, 0) << run.Err.toStdString();
    const json document = json::parse(run.Out.toStdString());
    EXPECT_FALSE(document["reached"].get<bool>());
    const json &hops = document["hops"];
    ASSERT_EQ(hops.size(), 35u) << run.Out.toStdString();
    for (const json &hop : hops) {
        const int number = hop["hop"].get<int>();
        SCOPED_TRACE(number);
        const bool router = number < Netns::TargetHop;
        EXPECT_EQ(hop["address"].is_null() ? "*" : hop["address"].get<std::string>(),
                  router ? ExpectedPath[static_cast<std::size_t>(number - 1)] : "*");
        ASSERT_EQ(hop["kinds"].size(), 10u);
        for (std::size_t query = 0; query < 10; ++query) {
            // Every probe was sent: a router's answer, or a time-out (kind 0),
            // never "not sent" (-1).
            EXPECT_EQ(hop["kinds"][query].get<int>(), router ? 3 : 0) << "query " << query;
            EXPECT_EQ(hop["rtt_ms"][query].is_null(), !router) << "query " << query;
        }
    }
}

// Text lines come as each hop ends; SIGINT prints what was found so far and
// exits 130, long before the target's probes time out.
TEST_F(TracerouteCli, LinesComeAsHopsEndAndSigintStopsTheTrace)
{
    ASSERT_TRUE(Topology()->Change("lose"));
    QProcess process;
    process.start(QStringLiteral(TVEXPORT_PROGRAM),
                  Args({"traceroute", Netns::TargetAddress, "--queries", "2", "--max-hops", "6", "--timeout", "600s"}));
    ASSERT_TRUE(process.waitForStarted(10000));
    const qint64 pid = process.processId();
    QByteArray out;
    // The routers answer at once: their lines come while the target's
    // probes still wait.
    for (int wait = 0; wait < 30 && !out.contains("\n 3  ") && process.state() == QProcess::Running; ++wait) {
        process.waitForReadyRead(1000);
        out += process.readAllStandardOutput();
    }
    ASSERT_TRUE(out.contains("\n 3  10.77.3.2  ")) << out.toStdString();
    ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGINT), 0);
    const bool finished = process.waitForFinished(30000);
    if (!finished) {
        ::kill(static_cast<pid_t>(pid), SIGKILL);
        process.waitForFinished(5000);
    }
    ASSERT_TRUE(finished) << "still running after SIGINT";
    out += process.readAllStandardOutput();
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 130) << process.readAllStandardError().toStdString();
    const QStringList lines = QString::fromUtf8(out).trimmed().split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 4) << out.toStdString();
    for (int hop = 1; hop <= 3; ++hop)
        EXPECT_TRUE(lines[hop].startsWith(
            QStringLiteral("%1  %2  ").arg(hop, 2).arg(QString::fromStdString(ExpectedPath[hop - 1]))))
            << lines[hop].toStdString();
}

TEST(TracerouteCliOptions, RefusesBadProbeOptions)
{
    struct Case
    {
        QStringList Args;
        const char *Message;
    };
    const Case cases[] = {
        {Args({"traceroute", "192.0.2.1", "--size", "27"}), "'--size' needs a whole number from 28 to 65500, not '27'"},
        {Args({"traceroute", "192.0.2.1", "--size=65501"}),
         "'--size' needs a whole number from 28 to 65500, not '65501'"},
        {Args({"traceroute", "192.0.2.1", "--interval", "61s"}),
         "'--interval' needs a time from 0 s to 60 s (seconds, or a number with \"s\" or \"ms\"), not '61s'"},
        {Args({"traceroute", "192.0.2.1", "--interval", "-1"}), "'--interval' needs a time from 0 s to 60 s"},
        {Args({"traceroute", "192.0.2.1", "--dont-fragment=yes"}), "'--dont-fragment' takes no value"},
        {Args({"traceroute", "192.0.2.1", "--source", "eth0"}), "'--source' needs an IP address, not 'eth0'"},
        {Args({"traceroute", "192.0.2.1", "--source="}), "'--source' needs an IP address, not ''"},
        {Args({"traceroute", "192.0.2.1", "--source", "2001:db8::1"}), "'--source' takes an IPv4 address"},
        {Args({"traceroute", "example.org", "-6", "--source", "192.0.2.2"}),
         "'-6' does not go with the IPv4 '--source' 192.0.2.2"},
        {Args({"traceroute", "2001:db8::1", "--source", "192.0.2.2"}),
         "2001:db8::1 is an IPv6 address, but '--source' asks for IPv4"},
        {Args({"traceroute", "-4", "2001:db8::1"}), "2001:db8::1 is an IPv6 address, but '-4' asks for IPv4"},
        {Args({"traceroute", "192.0.2.1", "-6"}), "192.0.2.1 is an IPv4 address, but '-6' asks for IPv6"},
        {Args({"traceroute", "example.org", "-4", "-6"}), "'-4' and '-6' exclude each other"},
        {Args({"traceroute", "example.org", "-5"}), "unknown option '-5'"},
        {Args({"traceroute", "example.org", "-46"}), "unknown option '-46'"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Args.join(' ').toStdString());
        const TRun run = RunProgram(c.Args);
        EXPECT_EQ(run.ExitCode, 2);
        EXPECT_TRUE(run.Err.startsWith(QStringLiteral("tvexport traceroute: %1").arg(QString::fromUtf8(c.Message))))
            << run.Err.toStdString();
        EXPECT_TRUE(run.Out.isEmpty());
    }
}

// -4 and -6 choose the family of a name's lookup (and both forms of each
// are read): the target is then an address of that family or none at all.
TEST_F(TracerouteCli, FamilyOptionsChooseTheLookup)
{
    struct Case
    {
        QStringList Flags;
        bool V6;
    };
    const Case cases[] = {
        {Args({"-4"}), false},
        {Args({"--ipv4"}), false},
        {Args({"-6"}), true},
        {Args({"--ipv6"}), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Flags.join(' ').toStdString());
        const TRun run = RunProgram(
            Args({"traceroute", "localhost", "--json", "--max-hops", "1", "--queries", "1", "--timeout", "300ms"})
            + c.Flags);
        if (run.ExitCode != 0) {
            // A hosts file need not name localhost in both families.
            EXPECT_EQ(run.ExitCode, 1);
            EXPECT_EQ(run.Err, QStringLiteral("tvexport: cannot resolve 'localhost'\n"));
            continue;
        }
        const json document = json::parse(run.Out.toStdString());
        EXPECT_EQ(document["target"].get<std::string>(), c.V6 ? "::1" : "127.0.0.1");
    }
}

// --source: an address of the client is sent from by every probe type; one
// the client does not have ends the command with one line of error before
// anything is sent.
TEST_F(TracerouteCli, SourceAddressMustBeLocal)
{
    for (const char *type : {"icmp", "raw-icmp", "udp"}) {
        SCOPED_TRACE(type);
        const TRun run = RunProgram(Args({"traceroute", Netns::TargetAddress, "--type", type, "--source",
                                          Netns::ClientAddress, "--json", "--queries", "1", "--timeout", "1s"}));
        ASSERT_EQ(run.ExitCode, 0) << run.Err.toStdString();
        EXPECT_TRUE(json::parse(run.Out.toStdString())["reached"].get<bool>());
        EXPECT_EQ(JsonHops(run), ExpectedPath);

        const TRun foreign = RunProgram(
            Args({"traceroute", Netns::TargetAddress, "--type", type, "--source", "10.77.2.2", "--timeout", "1s"}));
        EXPECT_EQ(foreign.ExitCode, 1);
        EXPECT_EQ(foreign.Err,
                  QStringLiteral("tvexport: cannot send from 10.77.2.2: Cannot assign requested address\n"));
        EXPECT_TRUE(foreign.Out.isEmpty()) << foreign.Out.toStdString();
    }
}

// Probes of 1400 bytes with the don't-fragment flag fit the test network's
// MTU of 1500; probes of 1600 do not, and the command still ends promptly
// with an exit status of its own instead of waiting.
TEST_F(TracerouteCli, DontFragmentProbesOfEverySize)
{
    for (const char *type : {"icmp", "raw-icmp", "udp"}) {
        SCOPED_TRACE(type);
        const TRun fits = RunProgram(Args({"traceroute", Netns::TargetAddress, "--type", type, "--size", "1400",
                                           "--dont-fragment", "--json", "--queries", "1", "--timeout", "1s"}));
        ASSERT_EQ(fits.ExitCode, 0) << fits.Err.toStdString();
        EXPECT_TRUE(json::parse(fits.Out.toStdString())["reached"].get<bool>());
        EXPECT_EQ(JsonHops(fits), ExpectedPath);

        const TRun tooBig =
            RunProgram(Args({"traceroute", Netns::TargetAddress, "--type", type, "--size", "1600", "--dont-fragment",
                             "--json", "--queries", "1", "--max-hops", "4", "--timeout", "1s"}));
        ASSERT_TRUE(tooBig.ExitCode == 0 || tooBig.ExitCode == 1) << tooBig.ExitCode << tooBig.Err.toStdString();
        if (tooBig.ExitCode == 1) {
            EXPECT_TRUE(tooBig.Err.startsWith(QStringLiteral("tvexport: "))) << tooBig.Err.toStdString();
            continue;
        }
        const json document = json::parse(tooBig.Out.toStdString());
        EXPECT_FALSE(document["reached"].get<bool>()) << tooBig.Out.toStdString();
        // Each hop says why it got no answer.
        for (const json &hop : document["hops"])
            EXPECT_TRUE(hop["status"].is_string() && !hop["status"].get<std::string>().empty())
                << tooBig.Out.toStdString();
    }
    // Without the flag the same size goes out in fragments: the flag, not
    // the size alone, kept it from the target.
    const TRun fragmented = RunProgram(
        Args({"traceroute", Netns::TargetAddress, "--size", "1600", "--json", "--queries", "1", "--timeout", "1s"}));
    ASSERT_EQ(fragmented.ExitCode, 0) << fragmented.Err.toStdString();
    EXPECT_EQ(JsonHops(fragmented), ExpectedPath);
}

TEST_F(TracerouteCli, EveryTypeNamesTheRouterThatReportsTheTargetUnreachable)
{
    ASSERT_TRUE(Topology()->Change("unreachable"));
    for (const char *type : {"icmp", "raw-icmp", "udp"}) {
        SCOPED_TRACE(type);
        // The router's error budget fills at one answer a second (see
        // netns-topology.sh): room for the three queries at hop 3, none for
        // probes beyond it, which would take answers from the later queries.
        std::this_thread::sleep_for(std::chrono::milliseconds(3100));
        const TRun run = RunProgram(Args({"traceroute", Netns::TargetAddress, "--type", type, "--timeout", "1s"}));
        ASSERT_EQ(run.ExitCode, 0) << run.Err.toStdString();
        const QStringList lines = QString::fromUtf8(run.Out).trimmed().split(QLatin1Char('\n'));
        ASSERT_EQ(lines.size(), 4) << run.Out.toStdString();
        // All three queries answered by r3, each with its marker.
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^ 3  10\\.77\\.3\\.2(  \\d+\\.\\d{3} ms !H){3}  "
                                                      "Host unreachable to 10\\.77\\.4\\.2$"))
                        .match(lines[3])
                        .hasMatch())
            << lines[3].toStdString();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(3100));
    const TRun run = RunProgram(Args({"traceroute", Netns::TargetAddress, "--json", "--timeout", "1s"}));
    ASSERT_EQ(run.ExitCode, 0) << run.Err.toStdString();
    const json document = json::parse(run.Out.toStdString());
    EXPECT_FALSE(document["reached"].get<bool>());
    ASSERT_EQ(document["hops"].size(), 3u) << run.Out.toStdString();
    const json &last = document["hops"][2];
    EXPECT_EQ(last["status"], "host-unreachable");
    EXPECT_EQ(last["addresses"], json::array({"10.77.3.2"}));
    EXPECT_EQ(last["loss_pct"], 0.0);
    EXPECT_TRUE(last["avg"].is_number());
    EXPECT_EQ(document["hops"][1]["status"], "ttl-expired");
}
