# shellcheck shell=bash
# Sourced by the test command: the counts of a stage, read from the tools' own output.

# ctest_counts LOG OUTPUT: "PASSED FAILED SKIPPED ENTRIES SKIPPED_ENTRIES" from ctest's log of a
# run (Testing/Temporary/LastTest.log) and what it printed (the log says "Test Passed." for a
# test it skipped; only its list of tests that "did not run" tells). A GoogleTest program counts
# its cases as it reports them; one that ended without its summary, or failed after it, counts as
# a failed case; any other test (a script) is one case.
ctest_counts() {
  if [ ! -f "$1" ] || [ ! -f "$2" ]; then
    echo "0 0 0 0 0"
    return
  fi
  awk '
    FNR == NR {
      if (match($0, /^[ \t]+[0-9]+ - .* \((Skipped|Not Run|Disabled)\)$/)) {
        name = $0
        sub(/^[ \t]+[0-9]+ - /, "", name)
        sub(/ \([A-Za-z ]+\)$/, "", name)
        not_run[name] = 1
      }
      next
    }
    function close_entry() {
      if (!open) return
      entries++
      if (name in not_run) {
        skipped_entries++
        skipped++
      } else if (gtest) {
        passed += p; skipped += s; failed += f
        if (!ok && f == 0) failed++
      } else if (ok) passed++
      else failed++
      open = 0
    }
    /^[0-9]+\/[0-9]+ Testing: / {
      close_entry()
      open = 1; gtest = 0; p = s = f = 0; ok = 0
      name = $0
      sub(/^[0-9]+\/[0-9]+ Testing: /, "", name)
    }
    /^\[==========\] [0-9]+ tests? from .* ran\./ { gtest = 1 }
    /^\[  PASSED  \] [0-9]+ tests?\./ { p = $4 }
    /^\[  SKIPPED \] [0-9]+ tests?, listed below:/ { s = $4 }
    /^\[  FAILED  \] [0-9]+ tests?, listed below:/ { f = $4 }
    /^Test Passed\./ { ok = 1 }
    END {
      close_entry()
      printf "%d %d %d %d %d\n", passed, failed, skipped, entries, skipped_entries
    }
  ' "$2" "$1"
}

# fuzz_counts OUTPUT: "PASSED FAILED SKIPPED INPUTS" from what scripts/fuzz.sh printed: each
# target it started ("== target: ..."), libFuzzer's own "DONE" line for one that ended well,
# "!! target failed" for one that did not, and libFuzzer's count of inputs run.
fuzz_counts() {
  awk '
    /^== [a-z_]+: / { started++ }
    /^#[0-9]+.*DONE/ { passed++ }
    /^!! [a-z_]+ failed/ { failed++ }
    /^stat::number_of_executed_units:/ { inputs += $2 }
    END { printf "%d %d %d %d\n", passed, failed, started - passed - failed, inputs }
  ' "$1"
}

# "4m05s"
duration() { printf '%dm%02ds' $(($1 / 60)) $(($1 % 60)); }
