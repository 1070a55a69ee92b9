#!/bin/sh
# A start that fails, as the user meets it: the program, installed beside a
# resource folder of its own, writes the failure's line to standard error,
# shows its alert on a display of its own (a screenshot of each is kept),
# and ends with status 1 once the alert is closed with the keyboard. Two
# real failures: a content-identities file that is no array, and the
# earlier application's library held open by a process of its own.
# Skipped (77) without Xvfb or xdotool.
set -u
program="$1" resources="$2" holder="$3" shots="$4"
command -v Xvfb > /dev/null && command -v xdotool > /dev/null || exit 77

work="$(mktemp -d)"
xvfb=""
holding=""
cleanup() {
  [ -n "$holding" ] && kill "$holding" 2> /dev/null
  [ -n "$xvfb" ] && kill "$xvfb" 2> /dev/null
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$shots"

Xvfb -displayfd 3 -screen 0 1280x720x24 -nolisten tcp 3> "$work/display" 2> /dev/null &
xvfb=$!
tries=0
until [ -s "$work/display" ]; do
  tries=$((tries + 1)); [ "$tries" -lt 100 ] || { echo "no display"; exit 1; }
  sleep 0.1
done
export DISPLAY=":$(cat "$work/display")"
unset WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS QT_QPA_PLATFORM

# install <case>: the program in <case>/bin, its resources in <case>/share/kelbo.
install_case() {
  mkdir -p "$work/$1/bin" "$work/$1/share/kelbo" "$work/$1/config" "$work/$1/data" "$work/$1/run"
  chmod 700 "$work/$1/run"
  cp "$program" "$work/$1/bin/"
  for entry in "$resources"/*; do
    if [ "$(basename "$entry")" = OfflineSeed ]; then
      ln -s "$entry" "$work/$1/share/kelbo/OfflineSeed"
    else
      cp -R "$entry" "$work/$1/share/kelbo/"
    fi
  done
}

# visible_window: the program's first visible window, waited for up to 30 s.
# Polled rather than `search --sync`: a window Qt destroys while xdotool
# reads its attributes ends xdotool with BadWindow and no answer.
visible_window() {
  tries=0
  while [ "$tries" -lt 300 ]; do
    found=$(xdotool search --onlyvisible --class KelboDesktop 2> /dev/null | head -n 1)
    [ -n "$found" ] && { echo "$found"; return; }
    tries=$((tries + 1))
    sleep 0.1
  done
}

# fail <case> <expected line>: runs the case, closes the alert, checks all.
fail() {
  name="$1" expected="$2"
  HOME="$work/$name" XDG_CONFIG_HOME="$work/$name/config" XDG_DATA_HOME="$work/$name/data" \
    XDG_RUNTIME_DIR="$work/$name/run" \
    "$work/$name/bin/$(basename "$program")" 2> "$work/$name/stderr" &
  pid=$!
  window=$(visible_window)
  [ -n "$window" ] || { echo "$name: no alert on screen"; kill "$pid"; return 1; }
  sleep 0.5
  import -display "$DISPLAY" -window root "$shots/startup-failure-$name.png" 2> /dev/null
  grep -Fxq "$expected" "$work/$name/stderr" || {
    echo "$name: standard error was:"; cat "$work/$name/stderr"; kill "$pid"; return 1; }
  xdotool windowfocus --sync "$window" key Return
  wait "$pid"
  status=$?
  [ "$status" -eq 1 ] || { echo "$name: ended with status $status"; return 1; }
  echo "$name: alert shown, status 1"
}

install_case identities
printf '{}' > "$work/identities/share/kelbo/ContentIdentities.json"
fail identities "Kelbo startup: invalidResponse" || exit 1

install_case legacy
mkdir -p "$work/legacy/data/app.kelbo.companion"
mkfifo "$work/legacy/hold"
"$holder" "$work/legacy/data/app.kelbo.companion" < "$work/legacy/hold" > "$work/legacy/held" &
holding=$!
exec 4> "$work/legacy/hold"
tries=0
until grep -q open "$work/legacy/held" 2> /dev/null; do
  tries=$((tries + 1)); [ "$tries" -lt 100 ] || { echo "the holder did not open"; exit 1; }
  sleep 0.1
done
fail legacy "Kelbo startup: 旧版资源库仍在使用，请退出旧版后重试。" || exit 1
exec 4>&-
wait "$holding"
holding=""
