#!/bin/sh
# with-xvfb.sh <program> [argument...]
#
# Runs a program on a private Xvfb display (kept alive between clients) with
# Mesa's software OpenGL, through Qt's xcb platform. Skipped (77) where Xvfb
# is missing.
set -u
for tool in xvfb-run xauth; do
  command -v "$tool" > /dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
unset DISPLAY WAYLAND_DISPLAY
export QT_QPA_PLATFORM=xcb LIBGL_ALWAYS_SOFTWARE=1
exec xvfb-run -a -s "-screen 0 1280x720x24 -noreset +extension GLX" "$@"
