#!/bin/sh
# run-under-xvfb.sh <program> [argument...]
#
# Runs a test program on a private Xvfb through Qt's xcb platform with no
# desktop-environment variables, so that opening a URL goes through
# xdg-open and the handlers registered in the test's own home, as on a
# plain X session. Skipped (77) where Xvfb or xdg-utils are missing.
set -u
for tool in xvfb-run xauth xdg-open xdg-mime; do
  command -v "$tool" > /dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
unset DISPLAY WAYLAND_DISPLAY XDG_CURRENT_DESKTOP XDG_SESSION_DESKTOP XDG_SESSION_TYPE \
  DESKTOP_SESSION KDE_FULL_SESSION KDE_SESSION_VERSION GNOME_DESKTOP_SESSION_ID \
  MATE_DESKTOP_SESSION_ID BROWSER DEFAULT_BROWSER
export QT_QPA_PLATFORM=xcb
exec xvfb-run -a -s "-screen 0 1280x720x24 -noreset" "$@"
