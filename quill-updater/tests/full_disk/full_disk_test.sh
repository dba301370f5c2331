#!/bin/bash
# The finisher on a full disk, for real. Inside a private mount namespace a small tmpfs holds
# the install, the update log's folder and the user's own files; a filler file leaves exactly K
# pages free, and K is swept one page at a time from nothing to enough, so that the space runs
# out at every step in turn: the log's lines, the journal, each staged copy, the commit mark,
# the short-name copy's refresh, the AppImage's copy. tmpfs counts its space in whole pages,
# so a sweep by page reaches every allocation the finisher makes.
# After each run: the status tells failure from success (and "done" is never logged for a
# failure), every program file is wholly old or wholly new, nothing staged, set aside or
# journalled is left, the user's files and earlier log lines are untouched, the desktop program
# (the recorder, kept off the full disk so that it can write what it saw) was relaunched, and a
# second run once the filler is gone finishes the update.
# With `wine`, the Windows build runs under Wine on the same tmpfs (drive Z:), with a prefix
# booted inside the namespace so that its server, which opens the files, sees the mount, and
# with the prefix's temporary folder (the log's) on the tmpfs too: the Windows calls meet the
# full disk for real (ERROR_DISK_FULL).
# Usage: full_disk_test.sh FINISHER RECORDER [wine]
# Needs root, unshare, mount and fallocate (and Wine): skipped loudly without them, failed when
# CI is set.
set -u

finisher=$1
recorder=$2
on_wine=${3:-}

harness="the finisher on a full disk"
source "$(dirname "$0")/../root_harness.sh"
enter_private_mounts "to mount a small tmpfs" "fallocate stat cmp ${on_wine:+wine wineserver}" \
  "$0" "$@"

work=$(mktemp -d) || cannot_run "no scratch folder"
disk=$work/disk
cleanup() {
  [ -n "$on_wine" ] && wineserver -k 2>/dev/null
  umount "$disk" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$disk"
mount -t tmpfs -o size=512k,nr_inodes=400,mode=0755 quill-full-disk "$disk" ||
  cannot_run "cannot mount a tmpfs"
page=$(stat -f -c %S "$disk")
tmp=$disk/tmp

# A path as the finisher is given it: under Wine, on drive Z:.
arg() {
  if [ -n "$on_wine" ]; then
    printf 'Z:%s' "${1//\//\\}"
  else
    printf '%s' "$1"
  fi
}
if [ -n "$on_wine" ]; then
  export WINEPREFIX=$work/wineprefix WINEDEBUG=-all LANG=C.UTF-8
  export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
  unset DISPLAY
  mkdir -p "$WINEPREFIX"
  wineserver -p || cannot_run "no Wine server"
  timeout 300 wine wineboot -i >/dev/null 2>&1
  for variable in TEMP TMP; do
    wine reg add 'HKCU\Environment' /v "$variable" /d "$(arg "$tmp")" /f >/dev/null 2>&1 ||
      cannot_run "cannot set the Wine prefix's $variable"
  done
fi

free_pages() { stat -f -c %a "$disk"; }
# The system's code for a full disk: ENOSPC, or ERROR_DISK_FULL and ERROR_HANDLE_DISK_FULL.
no_space=28
[ -n "$on_wine" ] && no_space='(112|39)'

free_inodes() { stat -f -c %d "$disk"; }

# A file of `bytes` bytes that says which release and which file it is, on every line.
make_file() { # path, release, name, bytes
  yes "$2 $3" | head -c "$4" >"$1"
}

gui=$work/gui/quill-gui${on_wine:+.exe}
mkdir -p "$work/gui"
cp "$recorder" "$gui"
record=$gui.record
log=$tmp/quill-update/update.log

# The user's own files beside the program's, some named like the finisher's.
users_files_in() { # folder, names...
  local folder=$1
  shift
  for name in "$@"; do
    echo "the user's own $name" >"$folder/$name"
  done
}
expect_users_files() { # when, folder, names...
  local when=$1 folder=$2
  shift 2
  for name in "$@"; do
    expect_eq "$when: the user's $name" "the user's own $name" "$(cat "$folder/$name" 2>/dev/null)"
  done
}

# Lays out the log: none yet (its folder and file are made by the run), or earlier runs' lines
# ending just short of a page boundary, so that this run's second line needs a new page.
earlier_log=$work/earlier-log
lay_log() { # "fresh" or "page-end"
  mkdir -p "$tmp"
  : >"$earlier_log"
  if [ "$1" = page-end ]; then
    mkdir -p "$tmp/quill-update"
    local start_line_room=$((${#start_message} + 4 + 7)) # "[pid] " and a line feed, 7 digits
    yes "[1] an earlier run's line" | head -c $((2 * page - start_line_room - 3)) >"$earlier_log"
    echo >>"$earlier_log"
    cp "$earlier_log" "$log"
  fi
}

# What runs out: `pages` (a filler file leaves `k` pages free) or `inodes` (empty filler files
# leave `k` files that can still be created, and room to spare).
running_out=pages
fill_to() { # k
  if [ "$running_out" = inodes ]; then
    mkdir "$disk/filler.d"
    local spare=$(($(free_inodes) - $1)) i
    for ((i = 0; i < spare; i++)); do : >"$disk/filler.d/$i"; done
    expect_eq "free inodes before the run" "$1" "$(free_inodes)"
    return
  fi
  local spare=$(($(free_pages) - $1))
  if [ "$spare" -lt 0 ]; then
    fail "the disk is too small for $1 free pages"
    return
  fi
  [ "$spare" -eq 0 ] || fallocate -l $((spare * page)) "$disk/filler"
  expect_eq "free pages before the run" "$1" "$(free_pages)"
}

# Runs the finisher on the disk, relaunching the recorder; sets `status` and `messages` (the
# log's lines of this run).
run_finisher() { # args...
  rm -f "$record"
  local before
  before=$(stat -c %s "$log" 2>/dev/null || echo 0)
  # (Wine keeps its server's socket under TMPDIR: it is left as it is there.)
  if [ -n "$on_wine" ]; then
    wine "$finisher" "$@" --relaunch="$(arg "$gui")" --relaunch-arg=--updated >"$work/out" 2>&1
  else
    TMPDIR="$tmp" "$finisher" "$@" --relaunch="$gui" --relaunch-arg=--updated >"$work/out" 2>&1
  fi
  status=$?
  messages=$(tail -c +$((before + 1)) "$log" 2>/dev/null |
    sed 's/^\[[0-9]*\] //')
}

# What every run must leave, whatever its outcome. `cwd`: where the desktop program was
# relaunched; empty for a swap-only run, which relaunches nothing.
expect_run_ends_well() { # when, cwd
  local when=$1
  expect_eq "$when: console output" "" "$(cat "$work/out")"
  expect_eq "$when: earlier log lines" "" "$(head -c "$(stat -c %s "$earlier_log")" "$log" \
    2>/dev/null | cmp - "$earlier_log" 2>&1)"
  if [ -z "$2" ]; then
    expect_eq "$when: relaunched by a swap-only run" "" "$(cat "$record" 2>/dev/null)"
  else
    # The relaunched program runs on its own: a loaded machine, Wine above all, can take
    # seconds to start it.
    local waited=0
    while [ ! -s "$record" ] && [ "$waited" -lt 600 ]; do
      sleep 0.1
      waited=$((waited + 1))
    done
    local relaunched
    relaunched="cwd=$(arg "$2")
arg=--updated"
    [ "$(cat "$record" 2>/dev/null)" = "$relaunched" ] ||
      fail "$when: the desktop program was not relaunched within $((waited / 10)) s" \
        "(record: [$(cat "$record" 2>/dev/null)]); the run's log: [$messages]"
  fi
  case $status in
  0)
    expect_eq "$when: last line of a success" "done" "$(echo "$messages" | tail -n1)"
    ;;
  1)
    echo "$messages" | grep -qx "done" && fail "$when: a failed run logged done"
    echo "$messages" | grep -q '^replaced: ' && fail "$when: a failed run logged replaced"
    # Only the space may have failed the run; with nothing free at all not even that can be
    # said, nor anything by a run that found no room for its log.
    if [ "$k" -gt 0 ] && [ -n "$messages" ]; then
      echo "$messages" | grep -qE "^update FAILED: .*\(os error $no_space\)" ||
        fail "$when: no failure for lack of space in the log: $messages"
    fi
    ;;
  *) fail "$when: exit status $status" ;;
  esac
}

# Names in `folder` beside the expected ones: anything staged, set aside or journalled.
expect_listing() { # when, folder, names...
  local when=$1 folder=$2
  shift 2
  expect_eq "$when: files in $folder" "$(printf '%s\n' "$@" | sort)" "$(ls -A "$folder" | sort)"
}

# The same file, byte for byte.
same() { cmp -s "$1" "$2"; }

echo "== the tree swap, space running out at every step"
release=$work/release
old=$work/old
mkdir -p "$release" "$old"
# A small old install and a larger release, quill.exe largest, so that the refresh of its
# short-name copy qil.exe, after the swap has given back the old files' pages, can still run
# out of space on its own.
declare -A old_bytes=([quill.exe]=3000 [quill-host.exe]=2000 [lib.dll]=1000)
declare -A new_bytes=([quill.exe]=$((8 * page - 100)) [quill-host.exe]=$((2 * page - 100))
  [lib.dll]=$((3 * page - 100)))
programs=(quill.exe quill-host.exe lib.dll)
for name in "${programs[@]}"; do
  make_file "$old/$name" old "$name" "${old_bytes[$name]}"
  make_file "$release/$name" new "$name" "${new_bytes[$name]}"
done
cp "$old/quill.exe" "$old/qil.exe"
echo "in the release only" >"$release/README"
cp -a "$release" "$work/release-as-downloaded"
install=$disk/install
tree_users_files=(notes.txt quill.exe.old lib.dll.new quill-host.exe.old-2 README.old)
start_message="quill-updater 1.0.1 starting: src=$(arg "$release") install=$(arg "$install")"

lay_tree() { # log state, k
  rm -rf "${disk:?}"/*
  mkdir -p "$install"
  cp "$old"/* "$install/"
  users_files_in "$install" "${tree_users_files[@]}"
  users_files_in "$disk" mine.txt
  lay_log "$1"
  fill_to "$2"
}

# Every program file old, or every one new (qil.exe may stay old only when the log says its
# refresh failed), and nothing else in the install but the user's files.
expect_tree() { # when, "old" or "new"
  local when=$1 state=$2 name
  for name in "${programs[@]}"; do
    if [ "$state" = old ]; then
      same "$install/$name" "$old/$name" || fail "$when: $name is not the old one"
    else
      same "$install/$name" "$release/$name" || fail "$when: $name is not the new one"
    fi
  done
  if [ "$state" = old ]; then
    same "$install/qil.exe" "$old/qil.exe" || fail "$when: qil.exe is not the old one"
  elif ! same "$install/qil.exe" "$release/quill.exe"; then
    same "$install/qil.exe" "$old/qil.exe" || fail "$when: qil.exe is neither old nor new"
    echo "$messages" | grep -qE "^bundle:   qil.exe refresh failed: .*\(os error $no_space\)" ||
      fail "$when: qil.exe left old without a note"
  fi
  expect_listing "$when" "$install" "${programs[@]}" qil.exe "${tree_users_files[@]}"
  expect_users_files "$when" "$install" "${tree_users_files[@]}"
  expect_users_files "$when" "$disk" mine.txt
  expect_eq "$when: the release" "" "$(diff -r "$release" "$work/release-as-downloaded")"
}

tree_args=(--src-dir="$(arg "$release")" --install-dir="$(arg "$install")")

# Sweeps k up from 0 until a run finishes the whole update; counts the runs that failed
# (`failed_runs`) and those that succeeded with a step after the swap failed, as a note
# (`noted_failures`: qil.exe or Info.plist left old).
sweep() { # mode, log state, lay, check, cwd, args...
  local mode=$1 log_state=$2 lay=$3 check=$4 cwd=$5
  shift 5
  failed_runs=0
  noted_failures=0
  for ((k = 0; k <= 64; k++)); do
    local when="$mode, $log_state log, $k $running_out free"
    "$lay" "$log_state" "$k"
    run_finisher "$@"
    expect_run_ends_well "$when" "$cwd"
    local first_status=$status full=0
    if [ "$status" = 1 ]; then
      failed_runs=$((failed_runs + 1))
      "$check" "$when" old
    else
      "$check" "$when" new
      if echo "$messages" | grep -q '^bundle:   .* failed: '; then
        noted_failures=$((noted_failures + 1))
      else
        full=1
      fi
    fi
    rm -rf "$disk/filler" "$disk/filler.d"
    # Swap-only, to spare the parent's pause: the relaunch was seen above.
    run_finisher "$@" --apply-only
    expect_run_ends_well "$when, run again with room" ""
    expect_eq "$when, run again with room: exit status" 0 "$status"
    "$check" "$when, run again with room" new
    echo "$messages" | grep -q '^bundle:   .* failed: ' && fail "$when, run again with room: $messages"
    [ "$failures" -eq 0 ] || return
    echo "$when: $first_status"
    [ "$full" = 1 ] && return
  done
  fail "$mode, $log_state log: no room was ever enough"
}

for log_state in fresh page-end; do
  sweep tree "$log_state" lay_tree expect_tree "$install" "${tree_args[@]}"
  # Space ran out at the journal, at each of the three staged copies, at the commit mark:
  # every page that the swap takes before it commits came short in one run.
  min_failed=$((1 + 8 + 2 + 3 + 1))
  [ "$failed_runs" -ge "$min_failed" ] ||
    fail "tree, $log_state log: only $failed_runs runs ran out of space; expected $min_failed"
  [ "$noted_failures" -ge 1 ] ||
    fail "tree, $log_state log: the refresh of qil.exe never ran out of space"
done

echo "== the tree swap, files running out at every step"
# Each file the swap creates (the journal, each staged copy, the commit mark) is in turn the one
# the file system has no inode left for. (The refresh of qil.exe needs fewer than the commit
# gives back, so it cannot be the one.)
running_out=inodes
for log_state in fresh page-end; do
  sweep tree "$log_state" lay_tree expect_tree "$install" "${tree_args[@]}"
  [ "$failed_runs" -ge 5 ] ||
    fail "tree, $log_state log: only $failed_runs runs ran out of files; expected 5"
done
running_out=pages

echo "== the tree swap in a bundle, space running out up to the version stamp"
bundle=$disk/Quill.app
macos=$bundle/Contents/MacOS
bundle_release=$work/bundle-release
bundle_old=$work/bundle-old
mkdir -p "$bundle_release" "$bundle_old"
# Old executables small and new ones large, and an Info.plist longer than what the commit gives
# back (the journal and the old executables), so that the stamp can still find no room once the
# swap has committed.
make_file "$bundle_old/quill" old quill 1000
make_file "$bundle_old/QuillDM" old QuillDM 1000
make_file "$bundle_old/quill-host" old quill-host 1000
make_file "$bundle_release/quill" new quill $((3 * page - 100))
make_file "$bundle_release/quill-gui" new QuillDM $((4 * page - 100))
echo "in the release only" >"$bundle_release/README"
{
  printf '<dict>\n<key>CFBundleExecutable</key><string>QuillDM</string>\n'
  printf '<key>CFBundleVersion</key><string>2.3.0</string>\n'
  printf '<key>CFBundleShortVersionString</key><string>2.3.0</string>\n<key>Notes</key><string>'
  yes "a long note" | head -c $((5 * page + 100)) | tr '\n' ' '
  printf '</string>\n</dict>\n'
} >"$bundle_old/Info.plist"
sed 's|<string>2.3.0</string>|<string>2.4.0</string>|' "$bundle_old/Info.plist" >"$work/Info.plist.stamped"
cp -a "$bundle_release" "$work/bundle-release-as-downloaded"
bundle_users_files=(notes.txt quill.old QuillDM.new)
start_message="quill-updater 1.0.1 starting: src=$(arg "$bundle_release") install=$(arg "$macos")"

lay_bundle() { # log state, k
  rm -rf "${disk:?}"/*
  mkdir -p "$macos"
  cp "$bundle_old"/quill "$bundle_old"/QuillDM "$bundle_old"/quill-host "$macos/"
  cp "$bundle_old/Info.plist" "$bundle/Contents/"
  users_files_in "$macos" "${bundle_users_files[@]}"
  users_files_in "$disk" mine.txt
  lay_log "$1"
  fill_to "$2"
}

# The executables all old or all new (quill-host is not in the release: always old), and
# Info.plist stamped with them, or left old with a note; nothing else in the bundle.
expect_bundle() { # when, "old" or "new"
  local when=$1 state=$2
  same "$macos/quill-host" "$bundle_old/quill-host" || fail "$when: quill-host changed"
  if [ "$state" = old ]; then
    same "$macos/quill" "$bundle_old/quill" || fail "$when: quill is not the old one"
    same "$macos/QuillDM" "$bundle_old/QuillDM" || fail "$when: QuillDM is not the old one"
    same "$bundle/Contents/Info.plist" "$bundle_old/Info.plist" || fail "$when: Info.plist changed"
  else
    same "$macos/quill" "$bundle_release/quill" || fail "$when: quill is not the new one"
    same "$macos/QuillDM" "$bundle_release/quill-gui" || fail "$when: QuillDM is not the new one"
    if ! same "$bundle/Contents/Info.plist" "$work/Info.plist.stamped"; then
      same "$bundle/Contents/Info.plist" "$bundle_old/Info.plist" ||
        fail "$when: Info.plist is neither old nor stamped"
      echo "$messages" | grep -qE "^bundle:   Info.plist update failed: .*\(os error $no_space\)" ||
        fail "$when: Info.plist left old without a note"
    fi
  fi
  expect_listing "$when" "$bundle/Contents" Info.plist MacOS
  expect_listing "$when" "$macos" quill QuillDM quill-host "${bundle_users_files[@]}"
  expect_users_files "$when" "$macos" "${bundle_users_files[@]}"
  expect_users_files "$when" "$disk" mine.txt
  expect_eq "$when: the release" "" "$(diff -r "$bundle_release" "$work/bundle-release-as-downloaded")"
}

for log_state in fresh page-end; do
  sweep bundle "$log_state" lay_bundle expect_bundle "$macos" \
    --src-dir="$(arg "$bundle_release")" --install-dir="$(arg "$macos")" --app-version=v2.4.0
  [ "$noted_failures" -ge 1 ] ||
    fail "bundle, $log_state log: the version stamp never ran out of space"
done

echo "== the AppImage swap, space running out at every step"
apps=$disk/apps
image=$apps/Quill.AppImage
download=$work/Quill-2.AppImage
make_file "$work/Quill.AppImage.old-version" old Quill.AppImage 5000
make_file "$download" new Quill.AppImage $((6 * page - 10))
cp "$download" "$work/download-as-saved"
appimage_users_files=(Quill.AppImage.old Quill.AppImage.new notes.txt)
start_message="quill-updater 1.0.1 starting: src=$(arg "$download") install=$(arg "$image")"

lay_appimage() { # log state, k
  rm -rf "${disk:?}"/*
  mkdir -p "$apps"
  cp "$work/Quill.AppImage.old-version" "$image"
  chmod 0755 "$image"
  users_files_in "$apps" "${appimage_users_files[@]}"
  users_files_in "$disk" mine.txt
  lay_log "$1"
  fill_to "$2"
}

expect_appimage() { # when, "old" or "new"
  local when=$1 state=$2
  if [ "$state" = old ]; then
    same "$image" "$work/Quill.AppImage.old-version" || fail "$when: the AppImage is not the old one"
  else
    same "$image" "$download" || fail "$when: the AppImage is not the new one"
  fi
  [ -n "$on_wine" ] || [ -x "$image" ] || fail "$when: the AppImage cannot be started"
  expect_listing "$when" "$apps" Quill.AppImage "${appimage_users_files[@]}"
  expect_users_files "$when" "$apps" "${appimage_users_files[@]}"
  expect_users_files "$when" "$disk" mine.txt
  same "$download" "$work/download-as-saved" || fail "$when: the download changed"
}

for log_state in fresh page-end; do
  sweep appimage "$log_state" lay_appimage expect_appimage "$apps" \
    --src-file="$(arg "$download")" --appimage="$(arg "$image")"
  [ "$failed_runs" -ge $((1 + 6 + 1)) ] ||
    fail "appimage, $log_state log: only $failed_runs runs ran out of space"
done

finish
