// Giving up every capability but CAP_NET_RAW, or every one, in a child
// process so the test program keeps its own; and the one-line reasons a probe method cannot
// be used, with the socket opens replaced.

#include "Privileges.h"

#include <gtest/gtest.h>

#include <sys/capability.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace {

bool Has(cap_t caps, cap_value_t cap, cap_flag_t set)
{
    cap_flag_value_t value = CAP_CLEAR;
    return cap_get_flag(caps, cap, set, &value) == 0 && value == CAP_SET;
}

} // namespace

TEST(Privileges, RootKeepsOnlyCapNetRaw)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root (CI runs as root)";
    ASSERT_TRUE(Privileges::HasNetRaw());
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Exit codes name the failed check.
        if (!Privileges::KeepOnlyNetRaw().empty())
            _exit(10);
        cap_t caps = cap_get_proc();
        if (!caps)
            _exit(11);
        const bool netRaw = Has(caps, CAP_NET_RAW, CAP_EFFECTIVE) && Has(caps, CAP_NET_RAW, CAP_PERMITTED);
        bool others = false;
        for (cap_value_t cap = 0; cap <= CAP_LAST_CAP; ++cap) {
            if (cap != CAP_NET_RAW && (Has(caps, cap, CAP_EFFECTIVE) || Has(caps, cap, CAP_PERMITTED)))
                others = true;
        }
        cap_free(caps);
        if (!netRaw)
            _exit(12);
        if (others)
            _exit(13);
        if (CAP_IS_SUPPORTED(CAP_SYS_ADMIN) && cap_get_bound(CAP_SYS_ADMIN) != 0)
            _exit(14);
        _exit(Privileges::HasNetRaw() ? 0 : 15);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Nothing is left in any set, the bounding set included (as root), nothing
// can come back by exec, and a raw socket is refused. Without root there is
// little to drop, but the drop still succeeds and leaves the sets empty.
TEST(Privileges, DropAllLeavesNoCapability)
{
    const bool root = geteuid() == 0;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Exit codes name the failed check.
        if (!Privileges::DropAll().empty())
            _exit(10);
        cap_t caps = cap_get_proc();
        if (!caps)
            _exit(11);
        bool any = false;
        for (cap_value_t cap = 0; cap <= CAP_LAST_CAP; ++cap) {
            if (Has(caps, cap, CAP_EFFECTIVE) || Has(caps, cap, CAP_PERMITTED) || Has(caps, cap, CAP_INHERITABLE))
                any = true;
        }
        cap_free(caps);
        if (any)
            _exit(12);
        if (Privileges::HasNetRaw())
            _exit(13);
        if (root && (cap_get_bound(CAP_NET_RAW) != 0 || cap_get_bound(CAP_SYS_ADMIN) != 0))
            _exit(14);
        if (prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0) != 1)
            _exit(15);
        // Opening is enough: nothing is sent.
        TProbeSocket raw;
        const int error = raw.Open(TProbeSocketKind::IcmpRaw, AF_INET);
        _exit(error == EPERM ? 0 : 16);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The check opens the sockets a trace of each method opens, in the trace's
// order, and names what is missing only when the kernel refused permission.
TEST(Privileges, MissingProbePrivilegeFollowsTheRefusedOpens)
{
    using Privileges::TProbeMethod;
    using Kind = TProbeSocketKind;
    struct TOpen
    {
        Kind SocketKind;
        int Family;
        int Error;
    };
    const std::string rawMessage = "raw ICMP sockets need CAP_NET_RAW (run as root, or give the program the "
                                   "capability: setcap cap_net_raw+ep)";
    const std::string hint = Privileges::IcmpPermissionHint();
    struct TCase
    {
        const char *Name;
        TProbeMethod Method;
        int Family;
        // The opens expected, each with the error it gives.
        std::vector<TOpen> Opens;
        std::string Message;
    };
    const TCase cases[] = {
        {"raw refused", TProbeMethod::RawIcmp, AF_INET, {{Kind::IcmpRaw, AF_INET, EPERM}}, rawMessage},
        {"raw opens", TProbeMethod::RawIcmp, AF_INET, {{Kind::IcmpRaw, AF_INET, 0}}, ""},
        {"raw, another failure", TProbeMethod::RawIcmp, AF_INET, {{Kind::IcmpRaw, AF_INET, EMFILE}}, ""},
        {"datagram opens", TProbeMethod::Icmp, AF_INET, {{Kind::IcmpDatagram, AF_INET, 0}}, ""},
        {"datagram refused, raw opens",
         TProbeMethod::Icmp,
         AF_INET,
         {{Kind::IcmpDatagram, AF_INET, EACCES}, {Kind::IcmpRaw, AF_INET, 0}},
         ""},
        {"both refused",
         TProbeMethod::Icmp,
         AF_INET,
         {{Kind::IcmpDatagram, AF_INET, EACCES}, {Kind::IcmpRaw, AF_INET, EPERM}},
         hint},
        {"IPv6 datagram refused, raw opens",
         TProbeMethod::Icmp,
         AF_INET6,
         {{Kind::IcmpDatagram, AF_INET6, EACCES}, {Kind::IcmpRaw, AF_INET6, 0}},
         ""},
        {"IPv6 both refused",
         TProbeMethod::Icmp,
         AF_INET6,
         {{Kind::IcmpDatagram, AF_INET6, EACCES}, {Kind::IcmpRaw, AF_INET6, EPERM}},
         hint},
        {"udp opens nothing", TProbeMethod::Udp, AF_INET, {}, ""},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        std::size_t next = 0;
        const std::string message =
            Privileges::MissingProbePrivilege(c.Method, c.Family, [&](TProbeSocketKind kind, int family) {
                EXPECT_LT(next, c.Opens.size()) << "an open too many";
                if (next >= c.Opens.size())
                    return 0;
                const TOpen &expected = c.Opens[next++];
                EXPECT_EQ(kind, expected.SocketKind);
                EXPECT_EQ(family, expected.Family);
                return expected.Error;
            });
        EXPECT_EQ(next, c.Opens.size()) << "opens left undone";
        EXPECT_EQ(message, c.Message);
    }
}
