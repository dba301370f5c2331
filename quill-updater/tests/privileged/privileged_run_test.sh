#!/bin/bash
# The privileged run for real. Inside a private mount namespace a set-uid stand-in for pkexec
# is put at /usr/bin/pkexec and a fresh /tmp is mounted; the built finisher then runs as an
# unprivileged user on a root-owned install, is denied, and is run again as root through the
# stand-in, exactly as on a user's machine.
# Usage: privileged_run_test.sh FINISHER PKEXEC_STAND_IN
# Needs root, unshare and setpriv: skipped loudly without them, failed when CI is set.
set -u

finisher=$1
stand_in=$2

harness="the privileged run"
source "$(dirname "$0")/../root_harness.sh"
enter_private_mounts "to mount a set-uid pkexec and to drop to a user" setpriv "$0" "$@"

user=65534 # nobody; no name needed

# The built programs are opened before the fresh /tmp hides them (a checkout may live in /tmp).
exec 3<"$finisher" 4<"$stand_in"
# Everything below lives in this namespace's own /tmp, root's and 0755 all the way up.
mount -t tmpfs -o mode=0755 quill-privileged /tmp || cannot_run "cannot mount a tmpfs on /tmp"
mkdir -p /tmp/bin /tmp/helper
cp /dev/fd/3 /tmp/bin/quill-updater
cp /dev/fd/4 /tmp/helper/pkexec
exec 3<&- 4<&-
chmod 0755 /tmp/bin/quill-updater
chmod 4755 /tmp/helper/pkexec
mount -t overlay quill-pkexec -o lowerdir=/tmp/helper:/usr/bin /usr/bin ||
  cannot_run "cannot lay the stand-in over /usr/bin (overlay)"
[ -u /usr/bin/pkexec ] || cannot_run "the stand-in at /usr/bin/pkexec is not set-uid"

# A fresh user home with the release and the user's temporary folder, and a root-owned
# install; `case` names them.
setup() {
  case_dir=/tmp/$1
  home=$case_dir/home
  opt=$case_dir/opt
  mkdir -p "$home/release" "$home/tmp" "$opt/quill"
  chown -R "$user:$user" "$home"
  chmod 0700 "$home/tmp"
}

user_log() { cat "$home/tmp/quill-update/update.log" 2>/dev/null; }

# Runs the finisher as the user with the given arguments; sets `status`.
run_as_user() {
  setpriv --reuid="$user" --regid="$user" --clear-groups \
    env -i PATH=/usr/bin:/bin TMPDIR="$home/tmp" /tmp/bin/quill-updater "$@" \
    >"$case_dir/out" 2>&1
  status=$?
}

# The log's messages, without their ids, and the ids as U (the user's run) and P (another
# process, which must be one and the same).
messages() { user_log | sed 's/^\[[0-9]*\] //'; }
writers() {
  local own
  own=$(user_log | head -n1 | sed 's/^\[\([0-9]*\)\].*/\1/')
  user_log | sed 's/^\[\([0-9]*\)\].*/\1/' | sed "s/^$own\$/U/; s/^[0-9][0-9]*\$/P/" | tr -d '\n'
  [ "$(user_log | sed 's/^\[\([0-9]*\)\].*/\1/' | grep -vx "$own" | sort -u | wc -l)" -le 1 ] ||
    echo " (more than one other writer)"
}

mode_of() { stat -c %a "$1"; }

# The install is whole: every file holds all the old content or all the new, and nothing
# staged or set aside is left beside it.
expect_whole() { # folder, "old" or "new", names...
  local folder=$1 state=$2
  shift 2
  for name in "$@"; do
    expect_eq "$name in $folder" "$state $name" "$(cat "$folder/$name" 2>/dev/null)"
  done
  expect_eq "leftovers in $folder" "" "$(ls "$folder" | grep -E '\.(old|new)' || true)"
}

echo "== a tree update lands as root, its lines in the user's log; a 6755 file lands 0755"
setup tree
for name in quill quill-host; do
  echo "old $name" >"$opt/quill/$name"
  chmod 0755 "$opt/quill/$name"
  echo "new $name" >"$home/release/$name"
done
chown -R "$user:$user" "$home/release"
chmod 6755 "$home/release/quill-host"
run_as_user --src-dir="$home/release" --install-dir="$opt/quill"
expect_eq "exit status" 0 "$status"
expect_whole "$opt/quill" new quill quill-host
expect_eq "mode of quill-host" 755 "$(mode_of "$opt/quill/quill-host")"
expect_eq "user's log" "quill-updater 1.0.1 starting: src=$home/release install=$opt/quill
update needs authorisation: .quill-swap-lock: Permission denied (os error 13)
quill-updater 1.0.1 starting: src=$home/release install=$opt/quill (apply-only)
replaced: quill, quill-host
done
update applied with authorisation
done" "$(messages | sed 's/replaced: quill-host, quill$/replaced: quill, quill-host/')"
expect_eq "writers of the user's log" UUPPPUU "$(writers)"
expect_eq "root's temporary folder" "" "$(ls -A /tmp/quill-update 2>/dev/null)"

echo "== an AppImage update: a 6755 download lands with the installed file's bits"
setup appimage
echo "old image" >"$opt/Quill.AppImage"
chmod 0750 "$opt/Quill.AppImage"
echo "new image" >"$home/Quill-2.AppImage"
chown "$user:$user" "$home/Quill-2.AppImage"
chmod 6755 "$home/Quill-2.AppImage"
run_as_user --src-file="$home/Quill-2.AppImage" --appimage="$opt/Quill.AppImage"
expect_eq "exit status" 0 "$status"
expect_eq "AppImage" "new image" "$(cat "$opt/Quill.AppImage")"
expect_eq "mode of the AppImage" 750 "$(mode_of "$opt/Quill.AppImage")"
expect_eq "writers of the user's log" UUPPPUU "$(writers)"

# What the privileged run wrote to the user's log, by message.
privileged_messages() {
  local own
  own=$(user_log | head -n1 | sed 's/^\(\[[0-9]*\]\).*/\1/')
  user_log | grep -vF "$own " | sed 's/^\[[0-9]*\] //'
}

echo "== a release entry or download that is a link to a root-only file, such a file itself, or one anyone can change, is refused"
echo "root's secret" >/tmp/secret
chmod 0600 /tmp/secret
setup tree-link
for name in quill quill-host; do
  echo "old $name" >"$opt/quill/$name"
  chmod 0755 "$opt/quill/$name"
done
echo "new quill" >"$home/release/quill"
ln -s /tmp/secret "$home/release/quill-host"
chown -hR "$user:$user" "$home/release"
run_as_user --src-dir="$home/release" --install-dir="$opt/quill"
expect_eq "exit status" 1 "$status"
expect_whole "$opt/quill" old quill quill-host
expect_eq "privileged lines" "quill-updater 1.0.1 starting: src=$home/release install=$opt/quill (apply-only)
update FAILED: refused $home/release/quill-host: a symbolic link" "$(privileged_messages)"
expect_eq "the user's outcome" "update FAILED: the update with authorisation failed (pkexec ended with exit status: 1)" "$(messages | tail -n1)"

for download in link secret shared group-secret; do
  setup "appimage-$download"
  echo "old image" >"$opt/Quill.AppImage"
  chmod 0755 "$opt/Quill.AppImage"
  src=/tmp/secret
  if [ "$download" = link ]; then
    src=$home/Quill-2.AppImage
    ln -s /tmp/secret "$src"
    chown -h "$user:$user" "$src"
  elif [ "$download" = group-secret ]; then # its group may read it, and the user is not in it
    src=/tmp/group-secret
    echo "root's and adm's" >"$src"
    chgrp 4 "$src"
    chmod 0640 "$src"
  elif [ "$download" = shared ]; then # anyone may change it while root copies it
    src=$home/Quill-2.AppImage
    echo "new image" >"$src"
    chown "$user:$user" "$src"
    chmod 6777 "$src"
  fi
  run_as_user --src-file="$src" --appimage="$opt/Quill.AppImage"
  expect_eq "$download: exit status" 1 "$status"
  expect_eq "$download: AppImage" "old image" "$(cat "$opt/Quill.AppImage")"
  expect_eq "$download: leftovers" "" "$(ls "$opt" | grep -E '\.(old|new)' || true)"
  reason="a symbolic link"
  [ "${download#group-}" = secret ] && reason="a file of root's that the user cannot read"
  [ "$download" = shared ] && reason="others can change it"
  expect_eq "$download: refusal" "update FAILED: refused $src: $reason" \
    "$(privileged_messages | tail -n1)"
done

echo "== a source its group can change is refused, unless that group is the user's private group"
setup group-writable
echo "old quill" >"$opt/quill/quill"
chmod 0755 "$opt/quill/quill"
echo "new quill" >"$home/release/quill"
chown -R "$user:$user" "$home/release"
chgrp 100 "$home/release/quill" # "users": not the user's own group
chmod 0664 "$home/release/quill"
run_as_user --src-dir="$home/release" --install-dir="$opt/quill"
expect_eq "shared group: exit status" 1 "$status"
expect_whole "$opt/quill" old quill
expect_eq "shared group: refusal" "update FAILED: refused $home/release/quill: others can change it" \
  "$(privileged_messages | tail -n1)"
# The same file in a group named as the user, their primary one with no other member (what
# umask 002 gives on Debian), is the user's alone: a group database where nobody's is so.
sed 's/^nogroup:/nobody:/' /etc/group >/tmp/group-private
mount --bind /tmp/group-private /etc/group || cannot_run "cannot lay a group database over /etc/group"
chgrp "$user" "$home/release/quill"
run_as_user --src-dir="$home/release" --install-dir="$opt/quill"
umount /etc/group
expect_eq "private group: exit status" 0 "$status"
expect_whole "$opt/quill" new quill

# The privileged run as pkexec starts it (as root, PKEXEC_UID naming the user, swap-only),
# started here directly: the user's run would wait for the held lock itself and never get
# that far. Sets `status`; its lines are in $case_dir/out.
run_privileged() {
  env -i PATH=/usr/bin:/bin HOME=/root PKEXEC_UID="$user" /tmp/bin/quill-updater --apply-only "$@" \
    >"$case_dir/out" 2>&1
  status=$?
}
# Holds the folder's lock as another update of the install does (root's lock file in it, for
# root alone), in the background, and returns once it is held; `holder` is the process that
# holds it.
hold_lock() { # folder, then the holder's commands
  local folder=$1
  shift
  rm -f "$case_dir/held"
  (
    umask 077
    exec 9>>"$folder/.quill-swap-lock"
    flock 9
    touch "$case_dir/held"
    eval "$*"
  ) &
  holder=$!
  for _ in $(seq 100); do
    [ -e "$case_dir/held" ] && return
    sleep 0.1
  done
  fail "the lock of $folder was never held"
}

echo "== the privileged run waits for another update of the same install"
setup lock-wait
echo "old quill" >"$opt/quill/quill"
echo "new quill" >"$home/release/quill"
chown -R "$user:$user" "$home/release"
hold_lock "$opt/quill" 'sleep 3; cat "$opt/quill/quill" >"$case_dir/during"'
run_privileged --src-dir="$home/release" --install-dir="$opt/quill"
wait "$holder"
expect_eq "exit status" 0 "$status"
expect_eq "install while the other update held it" "old quill" "$(cat "$case_dir/during")"
expect_whole "$opt/quill" new quill

echo "== ... and gives up after 20 s with the lock's line, changing nothing"
setup lock-held
echo "old quill" >"$opt/quill/quill"
echo "new quill" >"$home/release/quill"
chown -R "$user:$user" "$home/release"
hold_lock "$opt/quill" 'exec sleep 60'
started=$SECONDS
run_privileged --src-dir="$home/release" --install-dir="$opt/quill"
waited=$((SECONDS - started))
kill "$holder"
wait "$holder" 2>/dev/null
expect_eq "exit status" 1 "$status"
[ "$waited" -ge 20 ] || fail "it gave up after $waited s, before the 20 s"
expect_eq "its last line" "update FAILED: another update of $opt/quill is still running after 20 s; nothing was changed" \
  "$(sed 's/^\[[0-9]*\] //' "$case_dir/out" | tail -n1)"
expect_whole "$opt/quill" old quill

echo "== an install inside a folder the user can write is refused"
setup writable-parent
user_folder=$case_dir/users-folder
mkdir -p "$user_folder/quill"
chown "$user:$user" "$user_folder"
echo "old quill" >"$user_folder/quill/quill"
chmod 0755 "$user_folder/quill/quill"
echo "new quill" >"$home/release/quill"
chown -R "$user:$user" "$home/release"
run_as_user --src-dir="$home/release" --install-dir="$user_folder/quill"
expect_eq "exit status" 1 "$status"
expect_whole "$user_folder/quill" old quill
expect_eq "refusal" "update FAILED: refused $user_folder/quill: $user_folder can be changed by the user who asked, who needs no authorisation for it" \
  "$(privileged_messages | tail -n1)"

# Runs a command with a group database in which the user is a member of "users" (100).
with_users_member() {
  awk -F: -v OFS=: '$1 == "users" { $4 = $4 == "" ? "nobody" : $4 ",nobody" } 1' /etc/group \
    >/tmp/group-member
  mount --bind /tmp/group-member /etc/group || cannot_run "cannot lay a group database over /etc/group"
  "$@"
  umount /etc/group
}

echo "== an install inside a folder that a group of the user's can write is refused"
setup group-parent
group_folder=$case_dir/group-folder
mkdir -p "$group_folder/quill"
chgrp 100 "$group_folder"
chmod 0775 "$group_folder"
echo "old quill" >"$group_folder/quill/quill"
chmod 0755 "$group_folder/quill/quill"
echo "new quill" >"$home/release/quill"
chown -R "$user:$user" "$home/release"
with_users_member run_as_user --src-dir="$home/release" --install-dir="$group_folder/quill"
expect_eq "group: exit status" 1 "$status"
expect_whole "$group_folder/quill" old quill
expect_eq "group: refusal" "update FAILED: refused $group_folder/quill: $group_folder can be changed by the user who asked, who needs no authorisation for it" \
  "$(privileged_messages | tail -n1)"

as_user() { setpriv --reuid="$user" --regid="$user" --clear-groups "$@"; }

# The user may only read the install: neither the folder itself, nor its lock file, whether
# none stands or a killed update of root's left one, lets them keep root's update waiting.
for left in none killed-run; do
  echo "== a user who may only read the install cannot hold its lock ($left)"
  setup "lock-squat-$left"
  echo "old quill" >"$opt/quill/quill"
  echo "new quill" >"$home/release/quill"
  chown -R "$user:$user" "$home/release"
  if [ "$left" = killed-run ]; then
    (umask 077 && : >"$opt/quill/.quill-swap-lock")
  fi
  as_user flock "$opt/quill" sleep 30 &
  squatter=$!
  as_user flock -n "$opt/quill/.quill-swap-lock" true 2>/dev/null &&
    fail "$left: the user could lock the install's lock file"
  started=$SECONDS
  run_privileged --src-dir="$home/release" --install-dir="$opt/quill"
  waited=$((SECONDS - started))
  kill "$squatter"
  wait "$squatter" 2>/dev/null
  expect_eq "$left: exit status" 0 "$status"
  [ "$waited" -lt 15 ] || fail "$left: the user kept the update waiting for $waited s"
  expect_whole "$opt/quill" new quill
  expect_eq "$left: the install's files" "quill" "$(ls -A "$opt/quill")"
done

# The privileged run started through pkexec by the user while another update holds the lock
# of `held`, so that the run waits for it; meanwhile the user points `link`, the spelling the
# run was given, at `elsewhere`, and the other update lets the lock go. Sets `status`; the
# run's lines are in $case_dir/out.
run_with_flip() { # held, link, elsewhere, finisher arguments...
  local held=$1 link=$2 elsewhere=$3 holder run
  shift 3
  hold_lock "$held" 'sleep 4'
  as_user env -i PATH=/usr/bin:/bin /usr/bin/pkexec /tmp/bin/quill-updater --apply-only "$@" \
    >"$case_dir/out" 2>&1 &
  run=$!
  sleep 2
  as_user ln -sfn "$elsewhere" "$link"
  wait "$holder"
  wait "$run"
  status=$?
}
run_lines() { sed 's/^\[[0-9]*\] //' "$case_dir/out"; }

# A folder of the user's own that imitates the install, with a journal of the user's making.
plant() { # journal text
  planted=$home/planted
  mkdir -p "$planted"
  for name in quill quill-host quill.old; do echo "user's $name" >"$planted/$name"; done
  printf '%s' "$1" >"$planted/.quill-swap-journal"
  chown -R "$user:$user" "$planted"
  planted_before=$(cd "$planted" && for f in $(ls -A); do echo "$f=$(cat "$f")"; done)
}
planted_now() { (cd "$planted" && for f in $(ls -A); do echo "$f=$(cat "$f")"; done); }

for state in committed ready; do
  echo "== a link the user flips while the run waits for the lock: a planted $state journal is not read"
  setup "flip-$state"
  for name in quill quill-host; do
    echo "old $name" >"$opt/quill/$name"
    chmod 0755 "$opt/quill/$name"
    echo "new $name" >"$home/release/$name"
  done
  chown -R "$user:$user" "$home/release"
  if [ "$state" = committed ]; then
    plant $'quill-updater swap journal 1\nleftover quill-host\ncommitted\nend\n'
  else
    plant $'quill-updater swap journal 1\npair quill quill-host quill.old\nready\nend\n'
  fi
  as_user ln -s "$opt/quill" "$home/install"
  run_with_flip "$opt/quill" "$home/install" "$planted" \
    --src-dir="$home/release" --install-dir="$home/install"
  expect_eq "$state: exit status" 0 "$status"
  expect_whole "$opt/quill" new quill quill-host
  expect_eq "$state: repairs" "" "$(run_lines | grep '^repaired' || true)"
  expect_eq "$state: the planted folder" "$planted_before" "$(planted_now)"
done

echo "== a bundle reached through a link flipped to another bundle: only the checked one is stamped"
setup flip-bundle
plist() { # version
  printf '<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0"><dict><key>CFBundleVersion</key><string>%s</string></dict></plist>\n' "$1"
}
for bundle in "$opt/Quill.app" "$case_dir/other/Quill.app"; do
  mkdir -p "$bundle/Contents/MacOS"
  plist 1.0 >"$bundle/Contents/Info.plist"
  for name in quill quill-host; do
    echo "old $name" >"$bundle/Contents/MacOS/$name"
    chmod 0755 "$bundle/Contents/MacOS/$name"
  done
done
for name in quill quill-host; do echo "new $name" >"$home/release/$name"; done
chown -R "$user:$user" "$home/release"
as_user ln -s "$opt/Quill.app" "$home/Quill.app"
run_with_flip "$opt/Quill.app/Contents/MacOS" "$home/Quill.app" "$case_dir/other/Quill.app" \
  --src-dir="$home/release" --install-dir="$home/Quill.app" --app-version=2.0
expect_eq "bundle: exit status" 0 "$status"
expect_whole "$opt/Quill.app/Contents/MacOS" new quill quill-host
expect_eq "bundle: the checked Info.plist" "$(plist 2.0)" "$(cat "$opt/Quill.app/Contents/Info.plist")"
expect_whole "$case_dir/other/Quill.app/Contents/MacOS" old quill quill-host
expect_eq "bundle: the other Info.plist" "$(plist 1.0)" \
  "$(cat "$case_dir/other/Quill.app/Contents/Info.plist")"
expect_eq "bundle: the other Contents" "Info.plist
MacOS" "$(ls -A "$case_dir/other/Quill.app/Contents")"
expect_eq "bundle: notes" "bundle:   Info.plist -> 2.0" "$(run_lines | grep '^bundle' || true)"

echo "== a root-owned bundle whose Contents/MacOS the user owns or a group of theirs can write is refused"
for macos in owned group; do
  setup "bundle-macos-$macos"
  bundle=$opt/Quill.app
  mkdir -p "$bundle/Contents/MacOS"
  plist 1.0 >"$bundle/Contents/Info.plist"
  echo "old quill" >"$bundle/Contents/MacOS/quill"
  chmod 0755 "$bundle/Contents/MacOS/quill"
  if [ "$macos" = owned ]; then
    chown "$user:$user" "$bundle/Contents/MacOS"
  else
    chgrp 100 "$bundle/Contents/MacOS"
    chmod 0775 "$bundle/Contents/MacOS"
  fi
  echo "new quill" >"$home/release/quill"
  chown -R "$user:$user" "$home/release"
  with_users_member run_privileged --src-dir="$home/release" --install-dir="$bundle" --app-version=2.0
  expect_eq "MacOS $macos: exit status" 1 "$status"
  expect_whole "$bundle/Contents/MacOS" old quill
  expect_eq "MacOS $macos: Info.plist" "$(plist 1.0)" "$(cat "$bundle/Contents/Info.plist")"
  expect_eq "MacOS $macos: refusal" "update FAILED: refused $bundle/Contents/MacOS: $bundle/Contents/MacOS can be changed by the user who asked, who needs no authorisation for it" \
    "$(run_lines | tail -n1)"
done

echo "== a privileged run whose swap folder is not there fails and changes nothing"
setup missing
as_user env -i PATH=/usr/bin:/bin /usr/bin/pkexec /tmp/bin/quill-updater --apply-only \
  --src-dir="$home/release" --install-dir="$opt/gone" >"$case_dir/out" 2>&1
status=$?
expect_eq "missing: exit status" 1 "$status"
expect_eq "missing: outcome" "update FAILED: no folder $opt/gone to update (No such file or directory (os error 2)); nothing was changed" \
  "$(run_lines | tail -n1)"
expect_eq "missing: nothing made" "quill" "$(ls -A "$opt")"

echo "== signed releases as root: the install's key is trusted, never one that the release brings"
if ! command -v minisign >/dev/null || ! command -v sha256sum >/dev/null; then
  [ -n "${CI:-}" ] && fail "no minisign or sha256sum to sign releases with"
  echo "SKIPPED, NOT TESTED: signed releases as root: no minisign or sha256sum" >&2
else
  keys=/tmp/keys
  mkdir -p "$keys"
  for key in publisher user; do
    minisign -G -W -p "$keys/$key.pub" -s "$keys/$key.sec" >/dev/null
  done
  old_install() {
    for name in quill quill-host; do
      echo "old $name" >"$opt/quill/$name"
      chmod 0755 "$opt/quill/$name"
    done
  }
  # The release signed with `key`, which it also brings as its quill-release.pub.
  signed_release() { # key
    for name in quill quill-host; do echo "new $name" >"$home/release/$name"; done
    cp "$keys/$1.pub" "$home/release/quill-release.pub"
    (cd "$home/release" && sha256sum quill quill-host quill-release.pub >SHA256SUMS)
    minisign -S -s "$keys/$1.sec" -m "$home/release/SHA256SUMS" >/dev/null
    chown -R "$user:$user" "$home/release"
  }

  setup signed-no-key # the user's own key and list count for nothing: nothing is checked
  old_install
  signed_release user
  echo "changed after signing" >>"$home/release/quill-host"
  run_as_user --src-dir="$home/release" --install-dir="$opt/quill"
  expect_eq "no key: exit status" 0 "$status"
  expect_eq "no key: quill-host" "$(cat "$home/release/quill-host")" "$(cat "$opt/quill/quill-host")"
  expect_eq "no key: the install's files" "quill
quill-host" "$(ls -A "$opt/quill")"

  setup signed # the publisher's key, root's, in the install
  old_install
  cp "$keys/publisher.pub" "$opt/quill/quill-release.pub"
  signed_release publisher
  run_as_user --src-dir="$home/release" --install-dir="$opt/quill"
  expect_eq "signed: exit status" 0 "$status"
  expect_whole "$opt/quill" new quill quill-host
  expect_eq "signed: the key" "$(cat "$keys/publisher.pub")" "$(cat "$opt/quill/quill-release.pub")"

  echo "== the record of the installed release's signing time is root's: the user can neither remove nor rewrite it"
  record=$opt/quill/.quill-release-time
  expect_eq "signed: the record's owner and mode" "0 644" "$(stat -c '%u %a' "$record")"
  recorded=$(cat "$record")
  as_user rm -f "$record" 2>/dev/null
  as_user mv "$record" "$home/moved" 2>/dev/null
  as_user sh -c "echo 'quill-updater release record 1' >'$record'" 2>/dev/null
  expect_eq "signed: the record after the user's tries" "$recorded" "$(cat "$record" 2>/dev/null)"

  echo "== ... and a release signed before the installed one is refused, also by the privileged run"
  installed_on=$(date -u -d "@$(sed -n 's/^signed //p' "$record")" +%F)
  echo "older quill-host" >"$home/release/quill-host"
  (cd "$home/release" && sha256sum quill quill-host quill-release.pub >SHA256SUMS)
  minisign -S -s "$keys/publisher.sec" -m "$home/release/SHA256SUMS" \
    -t "$(printf 'timestamp:1700000000\tfile:SHA256SUMS\thashed')" >/dev/null
  chown -R "$user:$user" "$home/release"
  older="update FAILED: the release was signed on 2023-11-14, before the installed one ($installed_on); nothing was changed"
  run_as_user --src-dir="$home/release" --install-dir="$opt/quill"
  expect_eq "older: exit status" 1 "$status"
  # Refused before the user is asked for authorisation.
  expect_eq "older: the user's run" "quill-updater 1.0.1 starting: src=$home/release install=$opt/quill
$older" "$(messages | tail -n2)"
  run_privileged --src-dir="$home/release" --install-dir="$opt/quill"
  expect_eq "older, privileged: exit status" 1 "$status"
  expect_eq "older, privileged: refusal" "$older" "$(sed 's/^\[[0-9]*\] //' "$case_dir/out" | tail -n1)"
  expect_whole "$opt/quill" new quill quill-host
  expect_eq "older: the record" "$recorded" "$(cat "$record")"

  for spoilt in changed user-key; do
    setup "signed-$spoilt"
    old_install
    cp "$keys/publisher.pub" "$opt/quill/quill-release.pub"
    if [ "$spoilt" = changed ]; then
      signed_release publisher
      echo "changed after signing" >>"$home/release/quill-host"
      reason="quill-host does not match the signed SHA256SUMS"
    else
      signed_release user
      reason="SHA256SUMS.minisig was made with key $(sed -n 's/.*public key //p' "$keys/user.pub"), not with the trusted key $(sed -n 's/.*public key //p' "$keys/publisher.pub")"
    fi
    run_as_user --src-dir="$home/release" --install-dir="$opt/quill"
    expect_eq "$spoilt: exit status" 1 "$status"
    expect_whole "$opt/quill" old quill quill-host
    expect_eq "$spoilt: the key" "$(cat "$keys/publisher.pub")" "$(cat "$opt/quill/quill-release.pub")"
    # A list signed by another key is refused by the user's own run already.
    expect_eq "$spoilt: refusal" "update FAILED: $reason; nothing was changed" \
      "$(messages | grep -Fx "update FAILED: $reason; nothing was changed")"
  done

  echo "== a link flipped to the user's own folder, with the user's own key, changes no trusted key"
  setup signed-flip
  old_install
  cp "$keys/publisher.pub" "$opt/quill/quill-release.pub"
  signed_release user
  planted=$home/planted
  mkdir -p "$planted"
  for name in quill quill-host; do echo "user's $name" >"$planted/$name"; done
  cp "$keys/user.pub" "$planted/quill-release.pub"
  chown -R "$user:$user" "$planted"
  planted_before=$(planted_now)
  as_user ln -s "$opt/quill" "$home/install"
  run_with_flip "$opt/quill" "$home/install" "$planted" \
    --src-dir="$home/release" --install-dir="$home/install"
  expect_eq "flip: exit status" 1 "$status"
  expect_whole "$opt/quill" old quill quill-host
  expect_eq "flip: the key" "$(cat "$keys/publisher.pub")" "$(cat "$opt/quill/quill-release.pub")"
  expect_eq "flip: refusal" "update FAILED: SHA256SUMS.minisig was made with key $(sed -n 's/.*public key //p' "$keys/user.pub"), not with the trusted key $(sed -n 's/.*public key //p' "$keys/publisher.pub"); nothing was changed" \
    "$(run_lines | tail -n1)"
  expect_eq "flip: the planted folder" "$planted_before" "$(planted_now)"

  echo "== a signed AppImage in a folder only root can change: the user is asked; refused, nothing changes"
  setup signed-appimage
  apps=$opt/apps
  mkdir "$apps"
  echo "old image" >"$apps/Quill.AppImage"
  chmod 0755 "$apps/Quill.AppImage"
  cp "$keys/publisher.pub" "$apps/quill-release.pub"
  download=$home/download
  # The download beside its list, which names the key the release brings.
  signed_appimage() { # content, then minisign's options
    mkdir -p "$download"
    echo "$1" >"$download/Quill-2.AppImage"
    cp "$keys/publisher.pub" "$download/quill-release.pub"
    (cd "$download" && sha256sum Quill-2.AppImage quill-release.pub >SHA256SUMS)
    shift
    minisign -S -s "$keys/publisher.sec" -m "$download/SHA256SUMS" "$@" >/dev/null
    chown -R "$user:$user" "$download"
  }
  run_appimage() { # each run with a log of its own
    rm -f "$home/tmp/quill-update/update.log"
    run_as_user --src-file="$download/Quill-2.AppImage" --appimage="$apps/Quill.AppImage"
  }
  apps_now() { (cd "$apps" && for f in $(LC_ALL=C ls -A); do echo "$f $(stat -c '%u %a' "$f") $(cat "$f")"; done); }
  signed_appimage "new image"
  apps_before=$(apps_now)
  # pkexec's status when the user dismisses its dialog.
  printf '#!/bin/sh\nexit 126\n' >/tmp/refusing-pkexec
  chmod 0755 /tmp/refusing-pkexec
  mount --bind /tmp/refusing-pkexec /usr/bin/pkexec || cannot_run "cannot lay a refusing pkexec over the stand-in"
  run_appimage
  umount /usr/bin/pkexec
  expect_eq "refused: exit status" 1 "$status"
  expect_eq "refused: the user's run" "update needs authorisation: .quill-swap-lock: Permission denied (os error 13)
update FAILED: authorisation was refused or cancelled (pkexec ended with exit status: 126)" \
    "$(messages | tail -n2)"
  expect_eq "refused: the folder" "$apps_before" "$(apps_now)"

  echo "== ... granted, it lands as root with its own record of the signing time"
  run_appimage
  expect_eq "granted: exit status" 0 "$status"
  expect_eq "granted: the user's log" "quill-updater 1.0.1 starting: src=$download/Quill-2.AppImage install=$apps/Quill.AppImage
update needs authorisation: .quill-swap-lock: Permission denied (os error 13)
quill-updater 1.0.1 starting: src=$download/Quill-2.AppImage install=$apps/Quill.AppImage (apply-only)
replaced: Quill.AppImage, quill-release.pub
done
update applied with authorisation
done" "$(messages)"
  expect_eq "granted: writers of the user's log" UUPPPUU "$(writers)"
  signed_on=$(sed -n 's/^trusted comment: timestamp:\([0-9]*\).*/\1/p' "$download/SHA256SUMS.minisig")
  expect_eq "granted: the folder" ".Quill.AppImage.quill-release-time 0 644 quill-updater release record 1
signed $signed_on
Quill.AppImage 0 755 new image
quill-release.pub 0 644 $(cat "$keys/publisher.pub")" "$(apps_now)"

  echo "== ... and one signed before it is refused by its own record, before the user is asked"
  apps_before=$(apps_now)
  signed_appimage "older image" -t "$(printf 'timestamp:1700000000\tfile:SHA256SUMS\thashed')"
  older="update FAILED: the release was signed on 2023-11-14, before the installed one ($(date -u -d "@$signed_on" +%F)); nothing was changed"
  run_appimage
  expect_eq "older: exit status" 1 "$status"
  expect_eq "older: the user's run" "quill-updater 1.0.1 starting: src=$download/Quill-2.AppImage install=$apps/Quill.AppImage
$older" "$(messages | tail -n2)"
  run_privileged --src-file="$download/Quill-2.AppImage" --appimage="$apps/Quill.AppImage"
  expect_eq "older, privileged: exit status" 1 "$status"
  expect_eq "older, privileged: refusal" "$older" "$(run_lines | tail -n1)"
  expect_eq "older: the folder" "$apps_before" "$(apps_now)"
fi

finish
