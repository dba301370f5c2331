#!/bin/sh
# Wine makes no junction, but shows a symbolic link to a folder as a reparse point: the
# machine-wide folder of ours, and one below it, planted as links for setup_tests under Wine.
set -eu
root=$1
rm -rf "$root"
mkdir -p "$root/top/programdata" "$root/top/target" \
  "$root/below/programdata/Quill" "$root/below/target"
ln -s ../target "$root/top/programdata/Quill"
ln -s ../../target "$root/below/programdata/Quill/NativeMessagingHosts"
