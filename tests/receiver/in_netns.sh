#!/bin/sh
# Runs a receiver test inside its own user, network and mount namespace with
# only a loopback interface, so that nothing it binds or announces reaches the
# machine's networks. The system bus is pointed at nothing: a path socket
# crosses network namespaces, and the machine's mDNS daemon must not announce
# for the test.
export DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent/tolva-test-system-bus
exec unshare -rnm sh -c 'ip link set lo up && exec "$@"' sh "$@"
