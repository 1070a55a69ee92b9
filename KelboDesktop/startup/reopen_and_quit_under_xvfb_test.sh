#!/bin/sh
# The running program as the desktop session sees it: a second start by the
# same user hands over to it over the per-user socket and ends with status
# 0 while the first keeps running; two SIGTERMs in a row end the first once,
# through its staged termination, with status 0. Skipped (77) without Xvfb.
set -u
program="$1"
command -v Xvfb > /dev/null || exit 77

work="$(mktemp -d)"
xvfb=""
first=""
cleanup() {
  [ -n "$first" ] && kill -KILL "$first" 2> /dev/null
  [ -n "$xvfb" ] && kill "$xvfb" 2> /dev/null
  rm -rf "$work"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1280x720x24 -nolisten tcp 3> "$work/display" 2> /dev/null &
xvfb=$!
tries=0
until [ -s "$work/display" ]; do
  tries=$((tries + 1)); [ "$tries" -lt 100 ] || { echo "no display"; exit 1; }
  sleep 0.1
done
export DISPLAY=":$(cat "$work/display")"
unset WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS QT_QPA_PLATFORM
mkdir -p "$work/config" "$work/data" "$work/run"
chmod 700 "$work/run"
export HOME="$work" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_RUNTIME_DIR="$work/run"

"$program" 2> "$work/first.err" &
first=$!
tries=0
until [ -S "$work/run/kelbo-desktop-callback.socket" ]; do
  tries=$((tries + 1))
  [ "$tries" -lt 200 ] || { echo "the first start never listened"; cat "$work/first.err"; exit 1; }
  sleep 0.05
done

timeout 20 "$program" 2> "$work/second.err"
status=$?
[ "$status" -eq 0 ] || { echo "the second start ended with status $status"; exit 1; }
kill -0 "$first" || { echo "the first start ended"; exit 1; }

kill -TERM "$first"
kill -TERM "$first" 2> /dev/null
wait "$first"
status=$?
first=""
[ "$status" -eq 0 ] || { echo "the first start ended with status $status"; cat "$work/first.err"; exit 1; }
echo "second start handed over; the first ended with status 0"
