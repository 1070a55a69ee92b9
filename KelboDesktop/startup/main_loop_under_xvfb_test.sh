#!/bin/sh
# Starts the program from the build tree under Xvfb, as `make run` does on a
# machine without a display, and stops it with SIGTERM once it is in its main
# loop; it must end with status 0. The termination signals are blocked just
# before the application object is made, and from then on a SIGTERM is
# delivered only by the main loop, so a clean exit shows the loop ran.
# Skipped (77) where Xvfb is not installed.
set -u
program="$1"
command -v xvfb-run > /dev/null || exit 77

data="$(mktemp -d)"
trap 'rm -rf "$data"' EXIT
unset DISPLAY WAYLAND_DISPLAY
export XDG_DATA_HOME="$data"
# The per-user socket and the settings in folders of their own, so that no
# program another test runs is taken for a running instance.
mkdir -m 700 "$data/runtime"
export XDG_RUNTIME_DIR="$data/runtime" XDG_CONFIG_HOME="$data/config"

xvfb-run -a -s "-screen 0 1280x720x24 -noreset" sh -c '
  "$1" &
  pid=$!
  # Until SIGTERM (bit 15) is blocked, at most 10 s.
  tries=0
  while :; do
    status_file=$(cat "/proc/$pid/status" 2> /dev/null)
    mask=$(printf "%s\n" "$status_file" | sed -n "s/^SigBlk:[[:space:]]*//p")
    if [ -z "$mask" ] || printf "%s\n" "$status_file" | grep -q "^State:[[:space:]]*Z"; then
      wait "$pid"
      echo "the program ended before its main loop with status $?"
      exit 1
    fi
    [ $((0x$mask & 0x4000)) -ne 0 ] && break
    tries=$((tries + 1))
    [ "$tries" -lt 200 ] || { echo "the program never blocked SIGTERM"; kill -KILL "$pid"; exit 1; }
    sleep 0.05
  done
  # A program that fails on its first turns of the loop ends within this.
  sleep 1
  kill -TERM "$pid"
  wait "$pid"
  status=$?
  [ "$status" -eq 0 ] || echo "the program ended with status $status"
  exit "$status"
' sh "$program"
