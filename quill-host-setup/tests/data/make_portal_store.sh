#!/usr/bin/env bash
# Writes the fixtures of portal_permission_test.cc: the desktop's real permission store
# (xdg-desktop-portal's xdg-permission-store, on a private session bus, in a scratch data folder)
# fills its `webextensions` table, and the file it wrote is copied here.
#   portal_store_small: three entries, small enough that the test names its bytes.
#   portal_store_wide:  many hosts, and one entry whose framing offsets take two bytes.
#   portal_store_suffix: one entry, quill.host, the end of the name the tests look up.
#   portal_store_empty: a table whose only entry was deleted again.
# Rerun it only to refresh them; the tests read the committed copies.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
for tool in dbus-run-session gdbus /usr/libexec/xdg-permission-store; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/setup.sh installs it)" >&2; exit 1; }
done
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export HOME=$scratch

# Runs the script on stdin with `set_permission HOST APP WORD` and `store` (the store's methods)
# on a private bus, then copies the table's file to $1. The store answers a change only once it
# has written the file.
fill() {
  export XDG_DATA_HOME=$scratch/$1
  dbus-run-session -- bash -c '
    set -euo pipefail
    store=(gdbus call --session --dest org.freedesktop.impl.portal.PermissionStore
           --object-path /org/freedesktop/impl/portal/PermissionStore
           --method org.freedesktop.impl.portal.PermissionStore)
    set_permission() { "${store[@]}.SetPermission" webextensions true "$1" "$2" "[\"$3\"]" >/dev/null; }
    source /dev/stdin'
  cp "$XDG_DATA_HOME/flatpak/db/webextensions" "$here/$1"
  echo "wrote $here/$1 ($(stat -c %s "$here/$1") bytes)"
}

fill portal_store_small <<'CALLS'
set_permission com.quill.host snap.firefox yes
set_permission com.other snap.firefox no
set_permission com.other snap.thunderbird yes
CALLS

fill portal_store_wide <<'CALLS'
for i in $(seq 1 40); do set_permission "org.example.host$i" snap.firefox yes; done
set_permission com.quill.host snap.firefox yes
set_permission com.quill.host snap.thunderbird no
set_permission com.quill.refused snap.firefox no
set_permission com.quill.ask snap.firefox ask
set_permission com.quill.others snap.librewolf yes
"${store[@]}.SetValue" webextensions true com.quill.wide "<'$(printf 'x%.0s' $(seq 300))'>" >/dev/null
for i in $(seq 1 30); do set_permission com.quill.wide "snap.app$i" no; done
set_permission com.quill.wide snap.firefox yes
CALLS

fill portal_store_suffix <<'CALLS'
set_permission quill.host snap.firefox yes
CALLS

fill portal_store_empty <<'CALLS'
set_permission com.quill.host snap.firefox yes
"${store[@]}.Delete" webextensions com.quill.host >/dev/null
CALLS
