# shellcheck shell=bash
# What the root harnesses share: skipping loudly (or failing when CI needs the test) when they
# cannot run, running again inside a private mount namespace so that their mounts go with them,
# and counting failed checks. Sourced; `harness` names what is tested ("the privileged run").

cannot_run() {
  if [ -n "${CI:-}" ]; then
    echo "FAILED: $harness cannot be tested here, and CI needs it: $*" >&2
    exit 1
  fi
  echo "SKIPPED, NOT TESTED: $harness: $*" >&2
  exit 77
}

# Unless already there: checks for root and the tools, then runs the script again in a private
# mount namespace.
enter_private_mounts() { # why root is needed, "tools", script, its arguments...
  [ -n "${QUILL_PRIVATE_MOUNTS:-}" ] && return
  local why=$1 tools=$2 tool
  shift 2
  [ "$(id -u)" = 0 ] || cannot_run "needs root ($why)"
  for tool in unshare mount $tools; do
    command -v "$tool" >/dev/null || cannot_run "no $tool"
  done
  unshare -m true 2>/dev/null || cannot_run "unshare -m is not permitted here"
  exec env QUILL_PRIVATE_MOUNTS=1 unshare -m --propagation private bash "$@"
}

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
expect_eq() { # what, expected, got
  [ "$2" = "$3" ] || fail "$1: expected [$2], got [$3]"
}

# The harness's status: 0 only when every check passed.
finish() {
  if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
  fi
  echo "all $harness checks passed"
  exit 0
}
