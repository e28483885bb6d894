/*
 * Reads and narrows the process's Linux capabilities, and finds out whether probe sockets will
 * open. KeepOnly shrinks the bounding set before it replaces the process's own sets, because
 * dropping from the bounding set needs CAP_SETPCAP, which that replacement removes. It then sets
 * no-new-privileges. MissingProbePrivilege opens sockets the way a trace would, through an opener
 * that tests can replace, and turns EPERM or EACCES into one line of advice.
 */
#include "Privileges.h"

#include <sys/capability.h>
#include <sys/prctl.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace Privileges {

bool HasNetRaw()
{
    // If the capabilities cannot be read, the answer is false. A capability that is permitted but
    // not effective also gives false.
    cap_t caps = cap_get_proc();
    if (!caps)
        return false;
    cap_flag_value_t value = CAP_CLEAR;
    const bool ok = cap_get_flag(caps, CAP_NET_RAW, CAP_EFFECTIVE, &value) == 0;
    cap_free(caps);
    return ok && value == CAP_SET;
}

namespace {

// Keeps CAP_NET_RAW (when `keepNetRaw` and it is permitted already) and
// drops every other capability: bounding set, then the process's sets.
std::string KeepOnly(bool keepNetRaw)
{
    cap_t current = cap_get_proc();
    if (!current)
        return std::string("cap_get_proc: ") + std::strerror(errno);
    cap_flag_value_t permitted = CAP_CLEAR;
    // If this read fails, `permitted` stays CAP_CLEAR and CAP_NET_RAW is not kept.
    cap_get_flag(current, CAP_NET_RAW, CAP_PERMITTED, &permitted);
    cap_free(current);

    // The bounding set first (that needs CAP_SETPCAP, which goes next), so
    // that no exec as root gets the others back either.
    for (cap_value_t cap = 0; cap <= CAP_LAST_CAP; ++cap) {
        // Capabilities that the running kernel does not support are skipped.
        if ((cap != CAP_NET_RAW || !keepNetRaw) && CAP_IS_SUPPORTED(cap))
            cap_drop_bound(cap);
    }

    // cap_init starts from an empty set, so cap_set_proc clears every flag that is not set below.
    cap_t wanted = cap_init();
    if (!wanted)
        return std::string("cap_init: ") + std::strerror(errno);
    std::string failure;
    // CAP_NET_RAW is only asked for when it is already permitted, because a process cannot add to
    // its permitted set.
    if (keepNetRaw && permitted == CAP_SET) {
        const cap_value_t keep[] = {CAP_NET_RAW};
        if (cap_set_flag(wanted, CAP_PERMITTED, 1, keep, CAP_SET) != 0
            || cap_set_flag(wanted, CAP_EFFECTIVE, 1, keep, CAP_SET) != 0)
            failure = std::string("cap_set_flag: ") + std::strerror(errno);
    }
    // An empty permitted set empties the ambient set with it.
    if (failure.empty() && cap_set_proc(wanted) != 0)
        failure = std::string("cap_set_proc: ") + std::strerror(errno);
    cap_free(wanted);
    // Runs last, and only if every earlier step succeeded.
    if (failure.empty() && prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        failure = std::string("PR_SET_NO_NEW_PRIVS: ") + std::strerror(errno);
    return failure;
}

} // namespace

std::string KeepOnlyNetRaw()
{
    return KeepOnly(true);
}

std::string DropAll()
{
    return KeepOnly(false);
}

std::string PingGroupRange()
{
    // The file must hold two whitespace-separated fields; a missing file or a lone field gives
    // empty text.
    std::ifstream file("/proc/sys/net/ipv4/ping_group_range");
    std::string low, high;
    if (!(file >> low >> high))
        return {};
    return low + " " + high;
}

std::string IcmpPermissionHint()
{
    std::string range = PingGroupRange();
    if (range.empty())
        range = "unknown";
    return "ICMP probes need CAP_NET_RAW (raw sockets), or the process's group within "
           "net.ipv4.ping_group_range (now \""
           + range + "\") for ICMP datagram sockets.";
}

namespace {

bool Refused(int error)
{
    return error == EPERM || error == EACCES;
}

int OpenAndClose(TProbeSocketKind kind, int family)
{
    TProbeSocket socket;
    return socket.Open(kind, family);
}

} // namespace

std::string MissingProbePrivilege(TProbeMethod method, int family, const TSocketOpenTest &open)
{
    // The conditional yields a temporary TSocketOpenTest, and binding it to the reference extends
    // its lifetime for the whole call.
    const TSocketOpenTest &tryOpen = open ? open : TSocketOpenTest(OpenAndClose);
    switch (method) {
    case TProbeMethod::RawIcmp:
        // Always tested with AF_INET, whatever `family` is.
        if (Refused(tryOpen(TProbeSocketKind::IcmpRaw, AF_INET)))
            return "raw ICMP sockets need CAP_NET_RAW (run as root, or give the program the capability: "
                   "setcap cap_net_raw+ep)";
        return {};
    case TProbeMethod::Icmp: {
        // As the trace opens them: the datagram socket, else a raw one.
        int error = tryOpen(TProbeSocketKind::IcmpDatagram, family);
        if (Refused(error))
            error = tryOpen(TProbeSocketKind::IcmpRaw, family);
        return Refused(error) ? IcmpPermissionHint() : std::string();
    }
    case TProbeMethod::Udp:
        break;
    }
    return {};
}

} // namespace Privileges
