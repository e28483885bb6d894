#!/bin/sh
# A small routed network in network namespaces for the probing tests and
# the benchmark. Nothing in it reaches outside the machine: the client's
# only route leads into the topology, and no namespace is connected to the
# host's own network.
#
#   client 10.77.1.2 -- 10.77.1.1 r1 10.77.2.1 -- 10.77.2.2 r2 10.77.3.1
#     -- 10.77.3.2 r3 10.77.4.1 -- 10.77.4.2 target (+ 10.77.5.1..N on lo)
#
# and the same in IPv6 (documentation range): link N is 2001:db8:77:N::/64,
# each side with the host part of its IPv4 address (client
# 2001:db8:77:1::2, target 2001:db8:77:4::2). The lose, silent and
# unreachable changes apply to IPv4 only.
#
# Usage: netns-topology.sh up NAME [EXTRA_TARGETS]
#        netns-topology.sh down NAME
#        netns-topology.sh lose NAME        (the target's answers to the client are dropped)
#        netns-topology.sh silent NAME      (r2 sends no packets of its own)
#        netns-topology.sh unreachable NAME (r3 answers "host unreachable" for the target)
#        netns-topology.sh ratelimit NAME   (the target limits its ICMP errors as
#                                            a default Linux host does)
#        netns-topology.sh mtu NAME         (the r2-r3 link carries 1280 bytes: r2
#                                            answers "fragmentation needed" to larger
#                                            packets with don't-fragment set)
#        netns-topology.sh restore NAME     (undo lose, silent, unreachable, ratelimit
#                                            and mtu, and forget the client's cached
#                                            path MTUs)
#
# A router answers for an unreachable route at most once a second per
# source, its other ICMP answers included (net.ipv4.route.error_cost is not
# per namespace): wait a second before probing one.
#
# NAME prefixes every namespace (NAME-client, NAME-r1, ...); use a name of
# your own per run. "up" removes whatever it built when any step fails.
# Needs root and iproute2.

set -eu

cmd=${1:-}
name=${2:-}
extra=${3:-0}
case "$name" in
    ''|*[!A-Za-z0-9_-]*) echo "usage: $0 up|down|lose|silent|unreachable|ratelimit|mtu|restore NAME [EXTRA_TARGETS]" >&2; exit 2 ;;
esac
case "$extra" in
    ''|*[!0-9]*) echo "$0: EXTRA_TARGETS must be a number" >&2; exit 2 ;;
esac

nodes="client r1 r2 r3 target"
ns() { echo "$name-$1"; }
in_ns() { n=$1; shift; ip netns exec "$(ns "$n")" "$@"; }

down() {
    for n in $nodes; do
        ip netns del "$(ns "$n")" 2>/dev/null || true
    done
}

# Joins node $1 (addresses $3 and $5) and node $2 (addresses $4 and $6) on
# a /24 and a /64 with a veth pair.
link() {
    a=$1 b=$2
    ip link add "v-$a-$b" netns "$(ns "$a")" type veth peer name "v-$b-$a" netns "$(ns "$b")"
    in_ns "$a" ip addr add "$3/24" dev "v-$a-$b"
    in_ns "$b" ip addr add "$4/24" dev "v-$b-$a"
    # nodad: usable at once, not after duplicate address detection.
    in_ns "$a" ip -6 addr add "$5/64" dev "v-$a-$b" nodad
    in_ns "$b" ip -6 addr add "$6/64" dev "v-$b-$a" nodad
    in_ns "$a" ip link set "v-$a-$b" up
    in_ns "$b" ip link set "v-$b-$a" up
    # Fixed IPv6 neighbours: the first neighbour solicitation after the
    # links come up goes unanswered, which would lose the first probes.
    in_ns "$a" ip -6 neigh replace "$6" lladdr "$(in_ns "$b" cat "/sys/class/net/v-$b-$a/address")" \
        dev "v-$a-$b" nud permanent
    in_ns "$b" ip -6 neigh replace "$5" lladdr "$(in_ns "$a" cat "/sys/class/net/v-$a-$b/address")" \
        dev "v-$b-$a" nud permanent
}

up() {
    trap 'down' EXIT
    for n in $nodes; do
        ip netns add "$(ns "$n")"
        in_ns "$n" ip link set lo up
        # Linux answers about one ICMP error a second without this.
        in_ns "$n" sysctl -qw net.ipv4.icmp_ratelimit=0
        in_ns "$n" sysctl -qw net.ipv4.icmp_msgs_per_sec=100000
        in_ns "$n" sysctl -qw net.ipv6.icmp.ratelimit=0
        # IPv6 on, without duplicate address detection on the links to come
        # (their link-local addresses included).
        in_ns "$n" sysctl -qw net.ipv6.conf.all.disable_ipv6=0
        in_ns "$n" sysctl -qw net.ipv6.conf.default.disable_ipv6=0
        in_ns "$n" sysctl -qw net.ipv6.conf.all.accept_dad=0
        in_ns "$n" sysctl -qw net.ipv6.conf.default.accept_dad=0
    done
    link client r1 10.77.1.2 10.77.1.1 2001:db8:77:1::2 2001:db8:77:1::1
    link r1 r2 10.77.2.1 10.77.2.2 2001:db8:77:2::1 2001:db8:77:2::2
    link r2 r3 10.77.3.1 10.77.3.2 2001:db8:77:3::1 2001:db8:77:3::2
    link r3 target 10.77.4.1 10.77.4.2 2001:db8:77:4::1 2001:db8:77:4::2
    for n in r1 r2 r3; do
        in_ns "$n" sysctl -qw net.ipv4.ip_forward=1
        in_ns "$n" sysctl -qw net.ipv6.conf.all.forwarding=1
    done
    # The client reaches the topology only; ICMP datagram sockets are open
    # to every group inside it.
    in_ns client ip route add 10.77.0.0/16 via 10.77.1.1
    in_ns client sysctl -qw net.ipv4.ping_group_range="0 2147483647"
    in_ns r1 ip route add 10.77.0.0/16 via 10.77.2.2
    in_ns r2 ip route add 10.77.1.0/24 via 10.77.2.1
    in_ns r2 ip route add 10.77.0.0/16 via 10.77.3.2
    in_ns r3 ip route add 10.77.0.0/16 via 10.77.3.1
    in_ns r3 ip route add 10.77.5.0/24 via 10.77.4.2
    in_ns target ip route add 10.77.0.0/16 via 10.77.4.1
    in_ns client ip -6 route add 2001:db8:77::/48 via 2001:db8:77:1::1
    in_ns r1 ip -6 route add 2001:db8:77::/48 via 2001:db8:77:2::2
    in_ns r2 ip -6 route add 2001:db8:77:1::/64 via 2001:db8:77:2::1
    in_ns r2 ip -6 route add 2001:db8:77::/48 via 2001:db8:77:3::2
    in_ns r3 ip -6 route add 2001:db8:77::/48 via 2001:db8:77:3::1
    in_ns target ip -6 route add 2001:db8:77::/48 via 2001:db8:77:4::1
    i=1
    while [ "$i" -le "$extra" ] && [ "$i" -le 254 ]; do
        in_ns target ip addr add "10.77.5.$i/32" dev lo
        i=$((i + 1))
    done
    trap - EXIT
}

case "$cmd" in
    up) down; up ;;
    down) down ;;
    lose) in_ns target ip route replace blackhole 10.77.1.0/24 ;;
    silent) in_ns r2 ip rule add iif lo lookup 177 priority 100
            in_ns r2 ip route replace blackhole default table 177 ;;
    unreachable) in_ns r3 ip route replace unreachable 10.77.4.2/32 ;;
    ratelimit) in_ns target sysctl -qw net.ipv4.icmp_ratelimit=1000 net.ipv4.icmp_msgs_per_sec=1000 ;;
    mtu) in_ns r2 ip link set v-r2-r3 mtu 1280
         in_ns r3 ip link set v-r3-r2 mtu 1280 ;;
    restore) in_ns target ip route del blackhole 10.77.1.0/24 2>/dev/null || true
             in_ns r3 ip route del 10.77.4.2/32 2>/dev/null || true
             in_ns r2 ip rule del iif lo lookup 177 priority 100 2>/dev/null || true
             in_ns target sysctl -qw net.ipv4.icmp_ratelimit=0 net.ipv4.icmp_msgs_per_sec=100000
             in_ns r2 ip link set v-r2-r3 mtu 1500
             in_ns r3 ip link set v-r3-r2 mtu 1500
             in_ns client ip route flush cache
             in_ns client ip -6 route flush cache ;;
    *) echo "usage: $0 up|down|lose|silent|unreachable|ratelimit|mtu|restore NAME [EXTRA_TARGETS]" >&2; exit 2 ;;
esac
