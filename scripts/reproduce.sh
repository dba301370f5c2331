#!/usr/bin/env bash
# Checks that this commit builds to the same bytes wherever, whenever and by whomever it is
# built: two scratch clones of HEAD at different paths are built one after the other (the
# second later, under another umask and, when this runs as root, as the user nobody), each
# making the packages (cpack) and the release folder (the release-folder target, unsigned), and
# every file of the two is compared. Where they differ, diffoscope (Debian's
# diffoscope-minimal) shows how.
# Usage: scripts/reproduce.sh [preset...]   (default: release windows; the Linux package is
#        the release preset's). Exit status 0 when every file is the same, 1 otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."
source=$PWD
presets=("$@")
((${#presets[@]})) || presets=(release windows)
commit=$(git rev-parse HEAD)
if [ -n "$(git status --porcelain --untracked-files=no)" ]; then
  echo "note: the work tree has changes that are not committed; building the commit $commit alone"
fi
scratch=$(mktemp -d "${TMPDIR:-/tmp}/quill-reproduce.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
first=$scratch/a/quill
second=$scratch/b/another/place/quill-companions
# As root, the second build is another user's: nobody's, through setpriv.
as_other=()
if [ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null && id nobody >/dev/null 2>&1; then
  chmod 755 "$scratch"
  as_other=(setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups
            env HOME="$scratch/b" USER=nobody LOGNAME=nobody)
fi

# build DIR UMASK PRESET [COMMAND PREFIX...]: a clone of the commit at DIR, its packages and
# release folder built (by the user the prefix runs as).
build() {
  local dir=$1 mask=$2 preset=$3 log
  shift 3
  log=$scratch/$(basename "$dir")-$preset.log
  if [ ! -d "$dir" ]; then
    # --no-local: objects copied, never hard links to this repository's (the second clone
    # changes owner).
    git clone -q --no-local --no-checkout "$source" "$dir"
    git -C "$dir" checkout -q --detach "$commit"
    # The Windows build's libsodium, cross-built by scripts/setup.sh from Debian's source.
    [ -d build/third-party ] && mkdir -p "$dir/build" && cp -a build/third-party "$dir/build/"
    if (($#)); then chown -R nobody: "$scratch/b"; fi
  fi
  echo "building $preset in $dir (umask $mask, as $("$@" id -un))"
  if ! (umask "$mask" && cd "$dir" && "$@" cmake --preset "$preset" &&
        "$@" cmake --build --preset "$preset" --target release-folder &&
        "$@" cpack --config "build/$preset/CPackConfig.cmake" -B "build/$preset/packages") \
        >"$log" 2>&1; then
    tail -30 "$log" >&2
    echo "!! the build of $preset in $dir failed (its output is above)" >&2
    exit 1
  fi
}

status=0
for preset in "${presets[@]}"; do
  build "$first" 022 "$preset"
  build "$second" 077 "$preset" "${as_other[@]}"
  one=$first/build/$preset
  other=$second/build/$preset
  while read -r name; do
    if cmp -s "$one/$name" "$other/$name"; then
      printf '%s: %s is the same in both builds (SHA-256 %s)\n' "$preset" "$name" \
        "$(sha256sum <"$one/$name" | cut -c1-64)"
    else
      status=1
      printf '%s: %s DIFFERS between the builds; diffoscope says:\n' "$preset" "$name"
      diffoscope --text - "$one/$name" "$other/$name" || true
    fi
  done < <(cd "$one" && {
             ls packages/*.zip packages/*.tar.gz 2>/dev/null || true
             ls -d release/*
           } | LC_ALL=C sort)
done
if ((status == 0)); then
  echo "every package and release file is the same in both builds of $commit"
else
  echo "!! the builds of $commit differ (see above)"
fi
exit $status
