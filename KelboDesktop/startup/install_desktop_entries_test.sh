#!/bin/sh
# install_desktop_entries_test.sh <build folder>
#
# Installs the build into a temporary prefix and checks what the desktop
# needs to start the program from its menu and the callback from the
# browser: each entry valid, its Exec the installed program, executable;
# the icon the program's entry names installed; every one of them listed in
# the manifest that keeps the install self-contained for the updater.
set -eu
build="$1"
root=$(mktemp -d "${TMPDIR:-/tmp}/kelbo-install-entries.XXXXXX")
trap 'rm -rf "$root"' EXIT
prefix="$root/kelbo"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
field() { sed -n "s/^$1=//p" "$2" | head -n 1; }

cmake --install "$build" --prefix "$prefix" > "$root/install.log" 2>&1 ||
  { cat "$root/install.log" >&2; echo "FAIL: cmake --install" >&2; exit 1; }
manifest="$prefix/.kelbo-install-manifest"

check_entry() { # <entry file name> <program inside the prefix>
  entry="$prefix/share/applications/$1"
  [ -f "$entry" ] || { fail "$1 is not installed"; return; }
  if command -v desktop-file-validate > /dev/null; then
    desktop-file-validate "$entry" || fail "$1 is not a valid desktop entry"
  fi
  program=$(field Exec "$entry" | cut -d ' ' -f 1)
  [ "$program" = "$prefix/$2" ] || fail "$1 starts '$program', not $prefix/$2"
  [ -x "$program" ] || fail "$1 starts '$program', which is not an executable file"
  grep -qx "share/applications/$1" "$manifest" || fail "$1 is not in the install manifest"
}
check_entry kelbo-desktop.desktop bin/KelboDesktop
check_entry kelbo-desktop-callback.desktop bin/kelbo-desktop-callback

program_entry="$prefix/share/applications/kelbo-desktop.desktop"
[ "$(field Name "$program_entry")" = Kelbo ] || fail "the program's entry is not named Kelbo"
icon=$(field Icon "$program_entry")
icons=0
for file in "$prefix"/share/icons/hicolor/*/apps/"$icon".png; do
  [ -f "$file" ] || continue
  icons=$((icons + 1))
  grep -qx "${file#"$prefix"/}" "$manifest" || fail "$file is not in the install manifest"
done
[ "$icons" -gt 0 ] || fail "no icon '$icon' in share/icons/hicolor"
callback_entry="$prefix/share/applications/kelbo-desktop-callback.desktop"
[ "$(field MimeType "$callback_entry")" = "x-scheme-handler/kelbo-desktop;" ] ||
  fail "the callback's entry does not handle kelbo-desktop URLs"

[ "$failures" -eq 0 ] && echo "the install's desktop entries are whole"
exit "$failures"
