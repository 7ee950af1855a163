#!/bin/sh
# Runs a receiver test as one of two devices on a private link. The test runs
# inside fresh user, network, mount and PID namespaces ("here": 10.201.0.1/24 on
# tv0) joined by a veth pair to a second network namespace ("peer": 10.201.0.2/24
# on tv1). Each side runs its own system bus and avahi-daemon, so nothing is
# announced or asked beyond the pair, and everything dies with the test.
#
# The test sees DBUS_SYSTEM_BUS_ADDRESS (here), TOLVA_PEER_BUS (the peer's bus)
# and TOLVA_PEER_NETNS (for `ip netns exec`). With TOLVA_MDNS_HERE=off no
# avahi-daemon runs here (the peer keeps its own).
set -eu
case "${1-}" in
  --inside | --node) ;;
  *) exec unshare -rnmpf --mount-proc "$0" --inside "$@" ;;
esac

# node SIDE IFACE WITH_AVAHI: a system bus and (optionally) avahi-daemon for one side,
# in the caller's network and mount namespace.
node() {
  side=$1 iface=$2 avahi=$3 d="$work/$1"
  mkdir -p "$d"
  mount -t tmpfs tmpfs /run/avahi-daemon 2>/dev/null || { mkdir -p /run/avahi-daemon && mount -t tmpfs tmpfs /run/avahi-daemon; }
  cat > "$d/bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>system</type><listen>unix:path=$d/bus</listen><auth>EXTERNAL</auth>
<policy context="default"><allow user="*"/><allow own="*"/><allow send_destination="*"/><allow receive_sender="*"/></policy>
</busconfig>
EOF
  dbus-daemon --config-file="$d/bus.conf" --nofork > "$d/dbus.log" 2>&1 &
  echo $! > "$work/$side-dbus.pid"
  [ "$avahi" = on ] || return 0
  cat > "$d/avahi.conf" <<EOF
[server]
host-name=tolva-$side
use-ipv4=yes
use-ipv6=no
allow-interfaces=$iface
[publish]
publish-hinfo=no
publish-workstation=no
publish-aaaa-on-ipv4=no
EOF
  for i in $(seq 100); do [ -S "$d/bus" ] && break; sleep 0.1; done
  DBUS_SYSTEM_BUS_ADDRESS="unix:path=$d/bus" avahi-daemon -f "$d/avahi.conf" --no-drop-root --no-chroot --no-rlimits \
    > "$d/avahi.log" 2>&1 &
  echo $! > "$work/$side-avahi.pid"
}

if [ "$1" = --node ]; then
  work=$2
  node "$3" "$4" "$5"
  exit 0
fi
shift

work=$(mktemp -d /tmp/tolva-mdns.XXXXXX)
cleanup() {
  for f in "$work"/*.pid; do [ -f "$f" ] && kill "$(cat "$f")" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

ip link set lo up
mkdir -p /run/netns
mount -t tmpfs tmpfs /run/netns
ip netns add peer
ip link add tv0 type veth peer name tv1
ip link set tv1 netns peer
ip addr add 10.201.0.1/24 dev tv0
ip link set tv0 up
ip netns exec peer sh -c 'ip link set lo up && ip addr add 10.201.0.2/24 dev tv1 && ip link set tv1 up'

# avahi-daemon wants its runtime folder to belong to its user: within these
# namespaces only uid 0 exists, so copies of passwd and group give avahi uid 0.
sed 's/^avahi:x:[0-9]*:[0-9]*:/avahi:x:0:0:/' /etc/passwd > "$work/passwd"
sed 's/^avahi:x:[0-9]*:/avahi:x:0:/' /etc/group > "$work/group"
mount --bind "$work/passwd" /etc/passwd
mount --bind "$work/group" /etc/group

# Waits until the side's daemon has established its host name (server state 2).
ready() {
  for i in $(seq 300); do
    if DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/$1/bus" dbus-send --system --print-reply \
        --dest=org.freedesktop.Avahi / org.freedesktop.Avahi.Server.GetState 2>/dev/null | grep -q 'int32 2'; then
      return 0
    fi
    sleep 0.1
  done
  echo "avahi-daemon of $1 did not start:" >&2
  cat "$work/$1/avahi.log" >&2 || true
  return 1
}

here_avahi=on
[ "${TOLVA_MDNS_HERE-}" = off ] && here_avahi=off
node here tv0 "$here_avahi"
# `ip netns exec` gives the peer a mount namespace of its own, where its
# /run/avahi-daemon is another folder; its processes keep it.
ip netns exec peer "$0" --node "$work" peer tv1 on
[ "$here_avahi" = on ] && ready here
ready peer
for i in $(seq 100); do [ -S "$work/here/bus" ] && break; sleep 0.1; done

export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/here/bus"
export TOLVA_PEER_BUS="unix:path=$work/peer/bus"
export TOLVA_PEER_NETNS=peer
rc=0
"$@" || rc=$?
if [ "$rc" -ne 0 ]; then
  for f in "$work"/*/avahi.log; do echo "--- $f" >&2; tail -20 "$f" >&2; done
fi
exit "$rc"
