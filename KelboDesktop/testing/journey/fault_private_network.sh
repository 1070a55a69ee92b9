#!/bin/sh
# Runs a command in a network namespace of its own, so that the journey can
# take the network away from the program for real without touching the
# machine's: loopback, and one link with a default route through it, as a
# machine with one cable. The command finds in KELBO_JOURNEY_UPLINK the far
# end of that cable: setting it down takes the carrier away, as pulling the
# cable does. The local table's rule moves from 0 to 1000, so that rules put
# before it can make loopback ports unreachable.
#
#   fault_private_network.sh command [argument...]
#
# Without the right to make a namespace (neither root nor user namespaces),
# or without iproute2, the command runs in the machine's network,
# KELBO_JOURNEY_UPLINK unset.
set -eu
if [ $# -eq 0 ]; then
    echo "usage: $0 command [argument...]" >&2
    exit 2
fi

# iproute2 lives in the system folders, which an ordinary user's PATH may lack.
PATH="$PATH:/usr/sbin:/sbin"
export PATH

if [ "${KELBO_PRIVATE_NETWORK_INSIDE:-}" != 1 ]; then
    if ! command -v ip >/dev/null 2>&1; then
        echo "fault_private_network: ip (iproute2) is not installed; the machine's network stays" >&2
        exec "$@"
    fi
    export KELBO_PRIVATE_NETWORK_INSIDE=1
    # Tried in a throwaway namespace first: one that cannot hold the link
    # would leave the command with no network at all.
    for how in "--net" "--net --map-root-user"; do
        # shellcheck disable=SC2086
        if unshare $how ip link add kelbo-probe type veth peer name kelbo-probe2 \
            >/dev/null 2>&1; then
            # shellcheck disable=SC2086
            exec unshare $how sh "$0" "$@"
        fi
    done
    echo "fault_private_network: no network namespace with a link of its own can be made;" \
        "the machine's network stays" >&2
    unset KELBO_PRIVATE_NETWORK_INSIDE
    exec "$@"
fi
unset KELBO_PRIVATE_NETWORK_INSIDE

ip link set lo up
ip rule add pref 1000 lookup local
ip rule del pref 0
ip link add kelbo-uplink type veth peer name kelbo-far-end
ip addr add 10.213.0.2/24 dev kelbo-uplink
ip link set kelbo-far-end up
ip link set kelbo-uplink up
ip route add default via 10.213.0.1 dev kelbo-uplink
export KELBO_JOURNEY_UPLINK=kelbo-far-end
exec "$@"
