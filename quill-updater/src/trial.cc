#include "trial.h"

#include <chrono>
#include <cstdio>

#include "bundle/bundle.h"
#include "os/spawn.h"
#include "relaunch.h"
#include "transaction/trial.h"
#include "transaction/undone_release.h"

namespace quill::updater {
namespace {

// "0.4 s"
std::string seconds_text(std::chrono::milliseconds time) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(time.count()) / 1000.0);
  return text;
}

SigningTime now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// What went wrong with the start, in words after "the new release's program"; absent when it
// started.
std::optional<std::string> failure_of(const os::Result<os::StartWatch>& watched) {
  if (!watched) return "did not start (" + watched.error().display() + ")";
  if (!watched->ended || watched->ended->success()) return std::nullopt;
  return "ended with " + watched->ended->display() + " " + seconds_text(watched->after) +
         " after it started";
}

}  // namespace

std::optional<std::string> no_trial_reason(const Args& args) {
  if (args.apply_only) return "start not verified: a swap-only run starts no program";
  if (!args.relaunch) return "start not verified: no program to start (--relaunch)";
  const bool bundle =
      find_bundle_root(*args.relaunch) || (args.install_dir && find_bundle_root(*args.install_dir));
  if (bundle) {
    return "start not verified: a bundle is started through /usr/bin/open, which does not say "
           "whether the program started";
  }
  return std::nullopt;
}

int finish_on_trial(const Args& args, UpdateLog& log, FileOps& ops,
                    const std::optional<std::string>& release) {
  const std::chrono::seconds watch(*args.verify_start);
  const auto watched = relaunch_watched(args, log, watch);
  const auto failure = failure_of(watched);
  const RetryPolicy retry;
  if (!failure) {
    log.write_line(watched->ended
                       ? "started: ended with " + watched->ended->display() + " " +
                             seconds_text(watched->after) + " after it started"
                       : "started: still running after " + std::to_string(watch.count()) + " s");
    // A set-aside file still in use stays listed for a later run, as at any commit.
    (void)end_trial(ops, retry);
    (void)clear_undone_release(ops);
    log.write_line("done");
    return 0;
  }
  // Recorded once the undo is written down, so that no record names a release left in place.
  const auto undone = undo_trial(ops, retry, [&] {
    if (release) (void)write_undone_release({*release, now()}, ops);
  });
  for (const auto& note : undone.notes) log.write_line("undo: " + note);
  if (!undone.outcome) {
    log.write_line("update FAILED: the new release's program " + *failure + "; " +
                   undone.outcome.error().display());
  } else {
    log.write_line("update rolled back: the new release's program " + *failure +
                   "; the previous release is back");
  }
  relaunch_program(args, log);
  return 1;
}

}  // namespace quill::updater
