#!/bin/sh
# Runs a probe test inside its own user, network and mount namespace: only a
# loopback interface, which also holds 203.0.113.10 (an address the shipped
# public-only policy accepts), and an /etc/hosts of the test's own names, so
# that the system resolver answers them without any query leaving.
exec unshare -rnm sh -c '
  set -e
  ip link set lo up
  ip addr add 203.0.113.10/32 dev lo
  hosts=$(mktemp)
  cat > "$hosts" <<HOSTS
127.0.0.1 localhost
203.0.113.10 public.test
10.0.0.5 private.test
127.0.0.1 loop.test
::1 v6loop.test
::ffff:127.0.0.1 mapped.test
169.254.169.254 metadata.test
203.0.113.10 mixed.test
192.168.0.7 mixed.test
HOSTS
  mount --bind "$hosts" /etc/hosts
  exec "$@"' sh "$@"
