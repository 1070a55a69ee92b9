#!/bin/sh
# register-handler.sh <home> <desktop-entry> <mime-type>...
#
# Installs a desktop entry into the XDG folders of <home> and makes it the
# default handler of each MIME type there (x-scheme-handler/kelbo-desktop
# for the callback forwarder), as a user's desktop would. For tests and
# `make run`, which point HOME and the XDG folders at a home of their own.
set -eu
if [ "$#" -lt 3 ]; then
  echo "usage: register-handler.sh <home> <desktop-entry> <mime-type>..." >&2
  exit 2
fi
home="$1"
entry="$2"
shift 2
command -v xdg-mime > /dev/null || { echo "register-handler.sh: xdg-mime is not installed" >&2; exit 1; }

export XDG_DATA_HOME="$home/.local/share"
export XDG_CONFIG_HOME="$home/.config"
mkdir -p "$XDG_DATA_HOME/applications" "$XDG_CONFIG_HOME"
cp "$entry" "$XDG_DATA_HOME/applications/"
name="$(basename "$entry")"
for type in "$@"; do
  HOME="$home" xdg-mime default "$name" "$type"
  registered="$(HOME="$home" xdg-mime query default "$type")"
  if [ "$registered" != "$name" ]; then
    echo "register-handler.sh: $type is handled by '$registered', not $name" >&2
    exit 1
  fi
done
