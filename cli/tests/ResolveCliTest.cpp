// tvexport resolve, on numeric addresses (parsed, never looked up) and on
// names from a hosts file of the test's own, read by a child in private
// mount and network namespaces where no other source of names exists.

#include "CliTestSupport.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <netdb.h>

using namespace CliTests;

namespace {

// Every line, the last one included, ends in "\n", as the program's own output does.
QByteArray Lines(std::initializer_list<const char *> lines)
{
    QByteArray text;
    for (const char *line : lines)
        text += QByteArray(line) + '\n';
    return text;
}

} // namespace

TEST(ResolveCli, NumericAddressesInCanonicalText)
{
    // The first column repeats each argument as given and the second shows canonical text. For
    // example, "2001:DB8:0:0::00A0" becomes "2001:db8::a0", with lower case, no leading zeros and
    // the longest zero run shortened. The "ipv6:" prefix is dropped from the second column only.
    const TRun run = RunProgram({QStringLiteral("resolve"), QStringLiteral("127.0.0.1"), QStringLiteral("::1"),
                                 QStringLiteral("2001:DB8:0:0::00A0"), QStringLiteral("ipv6:2001:db8::0:1"),
                                 QStringLiteral("--type"), QStringLiteral("any")});
    EXPECT_EQ(run.ExitCode, 0) << run.Err.toStdString();
    EXPECT_EQ(run.Out, Lines({"127.0.0.1\t127.0.0.1", "::1\t::1", "2001:DB8:0:0::00A0\t2001:db8::a0",
                              "ipv6:2001:db8::0:1\t2001:db8::1"}));
    EXPECT_TRUE(run.Err.isEmpty());
}

// A name that fails is reported and the others are still printed; the exit
// status is 1. An address of the other family fails without a lookup.
TEST(ResolveCli, FailingNameExitsOne)
{
    // --type=ipv6 rejects the bare IPv4 address. The "IPV4:" prefix, written in capitals,
    // overrides the type for its one argument.
    const TRun run = RunProgram({QStringLiteral("resolve"), QStringLiteral("--type=ipv6"), QStringLiteral("::2"),
                                 QStringLiteral("192.0.2.1"), QStringLiteral("IPV4:192.0.2.1")});
    EXPECT_EQ(run.ExitCode, 1);
    // Output keeps the order of the arguments; the failed name simply leaves a gap.
    EXPECT_EQ(run.Out, Lines({"::2\t::2", "IPV4:192.0.2.1\t192.0.2.1"}));
    EXPECT_TRUE(run.Err.startsWith(QStringLiteral("tvexport: 192.0.2.1: "))) << run.Err.toStdString();
    // EAI_ADDRFAMILY is getaddrinfo's code for an address of the wrong family, so the message must
    // carry that code's number.
    EXPECT_TRUE(run.Err.contains(QStringLiteral("(error %1)").arg(EAI_ADDRFAMILY))) << run.Err.toStdString();
}

TEST(ResolveCli, UsageErrors)
{
    // For a --type with no value, the test only checks that the message names the option.
    ExpectRefusals({
        {{QStringLiteral("resolve"), QStringLiteral("--type"), QStringLiteral("ipx"), QStringLiteral("::1")},
         2,
         "'--type' needs one of any, ipv4, ipv6, not 'ipx'"},
        {{QStringLiteral("resolve"), QStringLiteral("--type=ipv46"), QStringLiteral("::1")},
         2,
         "'--type' needs one of any, ipv4, ipv6, not 'ipv46'"},
        {{QStringLiteral("resolve"), QStringLiteral("--type")}, 2, "--type"},
        {{QStringLiteral("resolve")}, 2, "no names given"},
    });
}

// Names from a hosts file: the family of --type or of a prefix, canonical
// text, and a name the file lacks.
TEST(ResolveCli, NamesFromOwnHostsFile)
{
    // This trial run of "unshare --mount --net true" shows whether this machine lets the test
    // create both namespaces. If it can't, the test is skipped and unshare's stderr is shown.
    QProcess probe;
    probe.start(QStringLiteral("unshare"),
                {QStringLiteral("--mount"), QStringLiteral("--net"), QStringLiteral("true")});
    if (!probe.waitForFinished(30000) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0)
        GTEST_SKIP() << "needs unshare with mount and network namespaces (root): "
                     << probe.readAllStandardError().toStdString();

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString hosts = dir.filePath(QStringLiteral("hosts"));
    const QString nsswitch = dir.filePath(QStringLiteral("nsswitch.conf"));
    QFile hostsFile(hosts);
    ASSERT_TRUE(hostsFile.open(QIODevice::WriteOnly));
    // dual.test has one address in each family, and its IPv6 entry is written in long form so the
    // output must show the canonical "2001:db8::3".
    hostsFile.write(Lines({"192.0.2.1 v4host.test", "2001:db8:0:0:0:0:0:2 v6host.test", "198.51.100.3 dual.test",
                           "2001:0DB8::0003 dual.test"}));
    hostsFile.close();
    QFile nsswitchFile(nsswitch);
    ASSERT_TRUE(nsswitchFile.open(QIODevice::WriteOnly));
    // "hosts: files" makes the hosts file the only source of names.
    nsswitchFile.write("hosts: files\n");
    nsswitchFile.close();

    // Private namespaces: the bind mounts vanish with the child, and it has
    // no network to reach any name server.
    const QStringList args = {QStringLiteral("--mount"),
                              QStringLiteral("--net"),
                              QStringLiteral("--propagation"),
                              QStringLiteral("private"),
                              QStringLiteral("sh"),
                              QStringLiteral("-c"),
                              QStringLiteral("mount --bind \"$1\" /etc/hosts && mount --bind \"$2\" /etc/nsswitch.conf "
                                             "&& shift 2 && exec \"$@\""),
                              QStringLiteral("sh"),
                              hosts,
                              nsswitch,
                              QStringLiteral(TVEXPORT_PROGRAM),
                              QStringLiteral("resolve")};
    struct TCase
    {
        QStringList Args;
        int ExitCode;
        QByteArray Out;
        const char *Err;
    } cases[] = {
        {{QStringLiteral("v4host.test"), QStringLiteral("v6host.test")},
         0,
         Lines({"v4host.test\t192.0.2.1", "v6host.test\t2001:db8::2"}),
         ""},
        {{QStringLiteral("--type=ipv4"), QStringLiteral("dual.test"), QStringLiteral("IPV6:dual.test")},
         0,
         Lines({"dual.test\t198.51.100.3", "IPV6:dual.test\t2001:db8::3"}),
         ""},
        {{QStringLiteral("--type=ipv6"), QStringLiteral("dual.test"), QStringLiteral("Ipv4:dual.test")},
         0,
         Lines({"dual.test\t2001:db8::3", "Ipv4:dual.test\t198.51.100.3"}),
         ""},
        {{QStringLiteral("IPV6:v4host.test"), QStringLiteral("v4host.test")},
         1,
         Lines({"v4host.test\t192.0.2.1"}),
         "tvexport: IPV6:v4host.test: "},
        {{QStringLiteral("--type=ipv4"), QStringLiteral("v6host.test"), QStringLiteral("nosuch.test")},
         1,
         QByteArray(),
         "tvexport: nosuch.test: "},
    };
    // Case two and three show that a prefix overrides --type in either direction and that its case
    // doesn't matter. The last case fails both names, one for its family and one for being absent,
    // so nothing reaches stdout.
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Args.join(QLatin1Char(' ')).toStdString());
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The child's locale is fixed rather than inherited from whoever runs the tests.
        environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
        child.setProcessEnvironment(environment);
        // Each case gets a fresh unshare, so one case's mounts are gone before the next starts.
        child.start(QStringLiteral("unshare"), args + c.Args);
        ASSERT_TRUE(child.waitForFinished(60000));
        const QString err = QString::fromUtf8(child.readAllStandardError());
        EXPECT_EQ(child.exitCode(), c.ExitCode) << err.toStdString();
        EXPECT_EQ(child.readAllStandardOutput(), c.Out);
        // For the passing cases Err is empty and always matches, which is why those cases also
        // require stderr to be empty below.
        EXPECT_TRUE(err.contains(QString::fromUtf8(c.Err))) << err.toStdString();
        if (c.ExitCode == 0) {
            EXPECT_TRUE(err.isEmpty()) << err.toStdString();
        }
    }
}
