#!/bin/sh
# Runs a command in a network namespace of its own (inside a user namespace,
# so no privilege is needed), where it may add links and routes freely.
# Exits 77, which CTest reads as skipped, when no namespace can be made.
if ! reason=$(unshare -Urn true 2>&1); then
  echo "skipped: no network namespace can be made here: ${reason:-unshare failed}"
  exit 77
fi
if ! command -v ip >/dev/null 2>&1; then
  echo "skipped: the ip command (iproute2) is missing"
  exit 77
fi
exec unshare -Urn "$@"
