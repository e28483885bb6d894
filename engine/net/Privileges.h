#pragma once

// Probing needs CAP_NET_RAW and nothing else, UDP probing not even that. A
// program that runs with more (as root) gives up every capability its probe
// method does not need once it knows it will probe.
// Before it probes, a program asks here whether it may open the sockets of
// its probe method at all, and gets one line naming what it lacks.

#include "ProbeSocket.h"

#include <functional>
#include <string>

namespace Privileges {

// Whether the process may open raw sockets (CAP_NET_RAW is effective).
bool HasNetRaw();

// Drops every capability but CAP_NET_RAW (kept only when it is permitted
// already) from the bounding, effective, permitted and inheritable sets, and
// sets no-new-privileges so no later exec gains any back. Returns an empty text on
// success, else what failed.
std::string KeepOnlyNetRaw();

// As KeepOnlyNetRaw, keeping no capability at all: for a process that
// probes without raw sockets (UDP), or probes no more.
std::string DropAll();

// The group range of ICMP datagram sockets ("1 0" closes them to everyone),
// as net.ipv4.ping_group_range gives it; empty when it cannot be read.
std::string PingGroupRange();

// The ways a trace probes, as far as privileges go.
enum class TProbeMethod {
    // ICMP echo through ICMP datagram sockets, raw sockets where those are
    // refused.
    Icmp,
    // ICMP echo through raw sockets.
    RawIcmp,
    // UDP datagrams: no privilege needed.
    Udp,
};

// Opens (and closes again) a probe socket of a kind and family; returns 0 or
// the errno. Tests put their own in place of the system's.
using TSocketOpenTest = std::function<int(TProbeSocketKind kind, int family)>;

// The one line that says why ICMP sockets are refused: CAP_NET_RAW, or the
// process's group in net.ipv4.ping_group_range (with its current value).
std::string IcmpPermissionHint();

// Why this process cannot probe by `method` towards an address of `family`
// (AF_INET, AF_INET6), found by opening the sockets the trace would open:
// one line naming what is missing, or an empty text when the sockets open
// (or fail for a reason other than a refused permission, which the trace
// itself reports). An empty `open` opens real sockets.
std::string MissingProbePrivilege(TProbeMethod method, int family, const TSocketOpenTest &open = {});

} // namespace Privileges
