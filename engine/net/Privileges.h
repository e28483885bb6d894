#pragma once

// Probing needs CAP_NET_RAW and nothing else. A program that runs with more
// (as root) gives up every other capability once it knows it will probe.

#include <string>

namespace Privileges {

// Whether the process may open raw sockets (CAP_NET_RAW is effective).
bool HasNetRaw();

// Drops every capability but CAP_NET_RAW (kept only when it is permitted
// already) from the bounding, effective, permitted and inheritable sets, and
// sets no-new-privileges so no later exec gains any back. Returns an empty text on
// success, else what failed.
std::string KeepOnlyNetRaw();

// The group range of ICMP datagram sockets ("1 0" closes them to everyone),
// as net.ipv4.ping_group_range gives it; empty when it cannot be read.
std::string PingGroupRange();

} // namespace Privileges
