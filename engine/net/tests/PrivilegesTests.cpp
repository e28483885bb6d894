// Giving up every capability but CAP_NET_RAW, in a child process so the
// test program keeps its own.

#include "Privileges.h"

#include <gtest/gtest.h>

#include <sys/capability.h>
#include <sys/wait.h>
#include <unistd.h>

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
