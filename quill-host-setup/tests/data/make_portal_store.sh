#!/usr/bin/env bash
# Writes portal_store_webextensions, the fixture of portal_permission_test.cc: the desktop's
# real permission store (xdg-desktop-portal's xdg-permission-store, on a private session bus,
# in a scratch data folder) fills its `webextensions` table and this copies the file it wrote.
# Rerun it only to refresh the fixture; the tests read the committed copy.
# Usage: make_portal_store.sh [output file]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=${1:-$here/portal_store_webextensions}
for tool in dbus-run-session gdbus /usr/libexec/xdg-permission-store; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/setup.sh installs it)" >&2; exit 1; }
done
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export HOME=$scratch XDG_DATA_HOME=$scratch/data
# The store writes the table's file after each change; the calls below are waited for.
dbus-run-session -- bash -s <<'SESSION'
set -euo pipefail
store=(gdbus call --session --dest org.freedesktop.impl.portal.PermissionStore
       --object-path /org/freedesktop/impl/portal/PermissionStore
       --method org.freedesktop.impl.portal.PermissionStore)
set_permission() { "${store[@]}.SetPermission" webextensions true "$1" "$2" "['$3']" >/dev/null; }
for i in $(seq 1 40); do set_permission "org.example.host$i" snap.firefox yes; done
set_permission com.quill.host snap.firefox yes
set_permission com.quill.host snap.thunderbird no
set_permission com.quill.refused snap.firefox no
set_permission com.quill.ask snap.firefox ask
set_permission com.quill.others snap.librewolf yes
# A large entry: its framing offsets take two bytes.
"${store[@]}.SetValue" webextensions true com.quill.wide "<'$(printf 'x%.0s' $(seq 300))'>" >/dev/null
for i in $(seq 1 30); do set_permission com.quill.wide "snap.app$i" no; done
set_permission com.quill.wide snap.firefox yes
SESSION
cp "$scratch/data/flatpak/db/webextensions" "$out"
echo "wrote $out ($(stat -c %s "$out") bytes)"
