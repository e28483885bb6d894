#pragma once

// The routed test network of netns-topology.sh for GoogleTest:
//
//   client 10.77.1.2 - r1 (10.77.1.1) - r2 (10.77.2.2) - r3 (10.77.3.2)
//     - target 10.77.4.2 (and 10.77.5.1..N)
//
// and its IPv6 twin: client 2001:db8:77:1::2 - r1 (2001:db8:77:1::1) - r2
// (2001:db8:77:2::2) - r3 (2001:db8:77:3::2) - target 2001:db8:77:4::2.
//
// A test suite derives from TNetnsTest: the network is built once for the
// suite under a name of its own and deleted after it (also when a test
// fails); every test body runs with its thread inside the client namespace,
// so the probes it sends, and the threads it starts, reach only the test
// network. Without root (or without iproute2) the tests skip with the
// reason.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>

namespace Netns {

inline const char *const ClientAddress = "10.77.1.2";
inline const char *const HopAddresses[] = {"10.77.1.1", "10.77.2.2", "10.77.3.2", "10.77.4.2"};
inline const char *const TargetAddress = "10.77.4.2";
inline constexpr int TargetHop = 4;
inline const char *const HopAddresses6[] = {"2001:db8:77:1::1", "2001:db8:77:2::2", "2001:db8:77:3::2",
                                            "2001:db8:77:4::2"};
inline const char *const TargetAddress6 = "2001:db8:77:4::2";
// The n-th extra target address (1-based), when the network was built
// with extra targets.
inline std::string ExtraTarget(int n)
{
    return "10.77.5." + std::to_string(n);
}

// Runs a shell command line; returns its exit status and output.
inline int Shell(const std::string &command, std::string *output = nullptr)
{
    FILE *pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return -1;
    std::string text;
    char buffer[512];
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe))
        text.append(buffer, n);
    const int status = pclose(pipe);
    if (output)
        *output = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class TTopology
{
public:
    // Builds the network; on failure Name() is empty and Why() says why.
    explicit TTopology(int extraTargets = 0)
    {
        if (geteuid() != 0) {
            FWhy = "the network namespace tests need root (CI runs them as root)";
            return;
        }
        if (Shell("command -v ip") != 0) {
            FWhy = "the network namespace tests need iproute2 (ip)";
            return;
        }
        RemoveStale();
        static int counter = 0;
        const std::string name = "tvt" + std::to_string(getpid()) + "x" + std::to_string(++counter);
        std::string output;
        if (Run("up", name, std::to_string(extraTargets), &output) != 0) {
            FWhy = "building the test network failed: " + output;
            return;
        }
        FName = name;
    }
    ~TTopology()
    {
        if (!FName.empty())
            Run("down", FName);
    }
    TTopology(const TTopology &) = delete;
    TTopology &operator=(const TTopology &) = delete;

    const std::string &Name() const { return FName; }
    const std::string &Why() const { return FWhy; }
    std::string Namespace(const char *node) const { return FName + "-" + node; }

    // lose, silent, unreachable, restore (see netns-topology.sh).
    bool Change(const char *what) const { return Run(what, FName) == 0; }

    // Runs a command line inside the client namespace.
    int InClient(const std::string &command, std::string *output = nullptr) const
    {
        return Shell("ip netns exec " + Namespace("client") + " " + command, output);
    }

    static int Run(const std::string &what, const std::string &name, const std::string &extra = "0",
                   std::string *output = nullptr)
    {
        return Shell(std::string("sh '") + TV_NETNS_SCRIPT + "' " + what + " " + name + " " + extra, output);
    }

private:
    // Removes networks left by test processes that died without cleaning up.
    static void RemoveStale()
    {
        std::string list;
        if (Shell("ip netns list", &list) != 0)
            return;
        std::istringstream lines(list);
        std::string line;
        while (std::getline(lines, line)) {
            const std::string ns = line.substr(0, line.find(' '));
            if (ns.rfind("tvt", 0) != 0 || ns.size() < 8 || ns.compare(ns.size() - 7, 7, "-client") != 0)
                continue;
            const std::string name = ns.substr(0, ns.size() - 7);
            const pid_t pid = static_cast<pid_t>(std::atoi(name.c_str() + 3));
            if (pid > 0 && kill(pid, 0) != 0 && errno == ESRCH)
                Run("down", name);
        }
    }

    std::string FName;
    std::string FWhy;
};

// Puts the calling thread into a network namespace until destroyed.
class TEnterNamespace
{
public:
    explicit TEnterNamespace(const std::string &name)
    {
        FHome = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        const int target = open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
        FEntered = FHome >= 0 && target >= 0 && setns(target, CLONE_NEWNET) == 0;
        if (target >= 0)
            close(target);
    }
    ~TEnterNamespace()
    {
        if (FEntered)
            setns(FHome, CLONE_NEWNET);
        if (FHome >= 0)
            close(FHome);
    }
    TEnterNamespace(const TEnterNamespace &) = delete;
    TEnterNamespace &operator=(const TEnterNamespace &) = delete;
    bool Entered() const { return FEntered; }

private:
    int FHome = -1;
    bool FEntered = false;
};

} // namespace Netns

// Base of test suites that probe the test network.
class TNetnsTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { Topology() = std::make_unique<Netns::TTopology>(ExtraTargetCount); }
    static void TearDownTestSuite() { Topology().reset(); }

    void SetUp() override
    {
        if (!Topology() || Topology()->Name().empty())
            GTEST_SKIP() << (Topology() ? Topology()->Why() : std::string("no test network"));
        FInside = std::make_unique<Netns::TEnterNamespace>(Topology()->Namespace("client"));
        ASSERT_TRUE(FInside->Entered()) << "could not enter the client namespace";
    }
    void TearDown() override
    {
        FInside.reset();
        if (Topology() && !Topology()->Name().empty())
            Topology()->Change("restore");
    }

    static constexpr int ExtraTargetCount = 20;

    static std::unique_ptr<Netns::TTopology> &Topology()
    {
        static std::unique_ptr<Netns::TTopology> topology;
        return topology;
    }

private:
    std::unique_ptr<Netns::TEnterNamespace> FInside;
};
