#!/bin/sh
# Runs a command (already on a session bus of its own, see
# testing/with-session-bus.sh) with a second private bus as the system bus.
# python3-dbusmock stands in for logind there, with one session named by
# XDG_SESSION_ID, and for the freedesktop screen saver on the session bus.
# Everything started here is stopped when the command ends. Exits with the
# command's status, or 77 (skipped) when a tool is missing.
set -eu

py=/usr/bin/python3
for tool in dbus-daemon gdbus "$py"; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "with-mock-system-bus: $tool is not installed; skipped" >&2
        exit 77
    fi
done
if ! "$py" -c "import dbusmock" 2>/dev/null; then
    echo "with-mock-system-bus: python3-dbusmock is not installed; skipped" >&2
    exit 77
fi

root=$(mktemp -d "${TMPDIR:-/tmp}/kelbo-system-bus.XXXXXX")
pids=""
cleanup() {
    for pid in $pids; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$root"
}
trap cleanup EXIT INT TERM

dbus-daemon --session --nofork --nopidfile --print-address=3 3>"$root/address" &
pids="$pids $!"
tries=0
until [ -s "$root/address" ]; do
    tries=$((tries + 1))
    [ "$tries" -lt 200 ] || { echo "with-mock-system-bus: no bus" >&2; exit 1; }
    sleep 0.05
done
DBUS_SYSTEM_BUS_ADDRESS=$(head -n 1 "$root/address")
export DBUS_SYSTEM_BUS_ADDRESS

"$py" -m dbusmock --system --template logind >"$root/logind.log" 2>&1 &
pids="$pids $!"
"$py" -m dbusmock --session org.freedesktop.ScreenSaver /org/freedesktop/ScreenSaver \
    org.freedesktop.ScreenSaver >"$root/screensaver.log" 2>&1 &
pids="$pids $!"
gdbus wait --system --timeout 20 org.freedesktop.login1
gdbus wait --session --timeout 20 org.freedesktop.ScreenSaver

XDG_SESSION_ID=c7
export XDG_SESSION_ID
gdbus call --system --dest org.freedesktop.login1 --object-path /org/freedesktop/login1 \
    --method org.freedesktop.DBus.Mock.AddSession c7 seat0 1000 tester true >/dev/null

set +e
"$@"
status=$?
exit "$status"
