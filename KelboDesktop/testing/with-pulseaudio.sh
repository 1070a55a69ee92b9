#!/bin/sh
# Runs a command against a private PulseAudio server whose only output is a
# null sink named "kelbo_test" (48 kHz stereo), in a temporary runtime
# folder; the command finds it through PULSE_SERVER and reads what was
# played from "kelbo_test.monitor". The server is stopped however the
# command ends. What the sink plays is recorded from its monitor into the
# file named by KELBO_TEST_MONITOR (raw s16le, 48 kHz stereo) while the
# command runs. Exits 77 (skipped) when PulseAudio is not installed.
#
#   with-pulseaudio.sh <command> [arguments...]
set -eu
command -v pulseaudio >/dev/null 2>&1 && command -v pactl >/dev/null 2>&1 || {
    echo "with-pulseaudio: pulseaudio is not installed" >&2
    exit 77
}
folder="$(mktemp -d)"
server="unix:$folder/native"
XDG_RUNTIME_DIR="$folder" HOME="$folder" pulseaudio -n --daemonize=no --exit-idle-time=-1 \
    --log-target=file:"$folder/log" \
    -L "module-native-protocol-unix socket=$folder/native auth-anonymous=1" \
    -L "module-null-sink sink_name=kelbo_test rate=48000 channels=2" &
daemon=$!
recorder=""
cleanup() {
    [ -n "$recorder" ] && kill -INT "$recorder" 2>/dev/null || true
    kill "$daemon" 2>/dev/null || true
    wait "$daemon" 2>/dev/null || true
    rm -rf "$folder"
}
trap cleanup EXIT INT TERM

tries=0
until PULSE_SERVER="$server" pactl info >/dev/null 2>&1; do
    tries=$((tries + 1))
    if [ "$tries" -gt 100 ]; then
        echo "with-pulseaudio: the server did not start" >&2
        cat "$folder/log" >&2 || true
        exit 1
    fi
    sleep 0.05
done
PULSE_SERVER="$server" pactl set-default-sink kelbo_test
PULSE_SERVER="$server" pacat -r --latency-msec=20 -d kelbo_test.monitor --format=s16le \
    --rate=48000 --channels=2 > "$folder/monitor.raw" 2>/dev/null &
recorder=$!

status=0
PULSE_SERVER="$server" XDG_RUNTIME_DIR="$folder" KELBO_TEST_MONITOR="$folder/monitor.raw" \
    "$@" || status=$?
exit "$status"
