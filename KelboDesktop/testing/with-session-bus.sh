#!/bin/sh
# Runs a command on a D-Bus session bus of its own, with HOME and the XDG
# folders in a fresh temporary folder, and stops everything it started when
# the command ends, fails or is interrupted. Nothing reaches the user's own
# session or keyring.
#
#   with-session-bus.sh [--secret-service | --no-secret-service] command [argument...]
#
# --secret-service (the default): gnome-keyring's secret service runs on the
#   bus with its login collection (the default one) unlocked.
# --no-secret-service: a bus on which nothing provides the secret service
#   and nothing can be started on demand.
#
# The command sees KELBO_SESSION_BUS set to "secret-service" or "none".
# With KELBO_KEYRING_VOLUME set to a size (run under `unshare -rm`), the
# data folder that holds the keyring's files is a tmpfs of that size, which
# the command may fill or remount read-only; with KELBO_KEYRING_VOLUME_FULL
# set as well, a file "filler" in it takes all its room before the keyring
# starts, so that the keyring cannot make its login collection.
# Exits with the command's status, or 77 (skipped) when a tool is missing.
set -eu

mode=secret-service
case "${1:-}" in
--secret-service) shift ;;
--no-secret-service) mode=none; shift ;;
esac
if [ $# -eq 0 ]; then
    echo "usage: $0 [--secret-service | --no-secret-service] command [argument...]" >&2
    exit 2
fi

tools="setsid dbus-run-session dbus-daemon dbus-send"
[ "$mode" = secret-service ] && tools="$tools gnome-keyring-daemon"
for tool in $tools; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "with-session-bus: $tool is not installed; skipped" >&2
        exit 77
    fi
done

root=$(mktemp -d "${TMPDIR:-/tmp}/kelbo-session-bus.XXXXXX")
cleanup() {
    [ -n "${KELBO_KEYRING_VOLUME:-}" ] && umount "$root/data" 2>/dev/null
    rm -rf "$root"
}
trap cleanup EXIT

mkdir -m 700 "$root/home" "$root/data" "$root/config" "$root/cache" "$root/state" "$root/runtime"
if [ -n "${KELBO_KEYRING_VOLUME:-}" ] &&
    ! mount -t tmpfs -o "size=$KELBO_KEYRING_VOLUME,mode=700" tmpfs "$root/data" 2>/dev/null; then
    echo "with-session-bus: no tmpfs for the keyring here; skipped" >&2
    exit 77
fi
if [ -n "${KELBO_KEYRING_VOLUME_FULL:-}" ]; then
    cat /dev/zero >"$root/data/filler" 2>/dev/null || true
fi
export HOME="$root/home" XDG_DATA_HOME="$root/data" XDG_CONFIG_HOME="$root/config" \
    XDG_CACHE_HOME="$root/cache" XDG_STATE_HOME="$root/state" XDG_RUNTIME_DIR="$root/runtime" \
    KELBO_SESSION_BUS="$mode"
unset DBUS_SESSION_BUS_ADDRESS DISPLAY WAYLAND_DISPLAY GNOME_KEYRING_CONTROL SSH_AUTH_SOCK

# No service folders: nothing is started on demand, so a missing service
# fails at once instead of being activated from the system's files.
cat >"$root/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$root/runtime</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF

# Inside the bus: start the keyring when asked, run the command, stop the
# keyring whatever happened. dbus-run-session stops the bus after it.
inner='
set -u
keyring=
stop_keyring() {
    if [ -n "$keyring" ]; then
        kill "$keyring" 2>/dev/null || true
        wait "$keyring" 2>/dev/null || true
    fi
}
trap stop_keyring EXIT
trap "exit 130" INT
trap "exit 143" TERM
if [ "$KELBO_SESSION_BUS" = secret-service ]; then
    printf "kelbo-test" | gnome-keyring-daemon --foreground --unlock --components=secrets \
        >"$KELBO_BUS_ROOT/keyring.out" 2>"$KELBO_BUS_ROOT/keyring.log" &
    keyring=$!
    tries=0
    until dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
            org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
            grep -q "boolean true"; do
        tries=$((tries + 1))
        if [ "$tries" -gt 100 ] || ! kill -0 "$keyring" 2>/dev/null; then
            echo "with-session-bus: the secret service did not start" >&2
            cat "$KELBO_BUS_ROOT/keyring.log" >&2
            exit 1
        fi
        sleep 0.05
    done
fi
"$@"
'
# The bus and everything on it run in a process group of their own, so an
# interruption stops all of it.
KELBO_BUS_ROOT="$root" setsid dbus-run-session --config-file="$root/bus.conf" -- \
    sh -c "$inner" sh "$@" &
group=$!
stop_group() {
    kill -TERM -"$group" 2>/dev/null
    wait "$group" 2>/dev/null
    exit "$1"
}
trap 'stop_group 130' INT
trap 'stop_group 143' TERM
set +e
wait "$group"
status=$?
exit $status
