#include "run.h"

#include <chrono>

#include "os/process.h"
#include "os/text.h"
#include "relaunch.h"
#include "repair.h"
#include "swap_appimage.h"
#include "swap_tree.h"

namespace quill::updater {
namespace {

// The parent's time to exit before its files are touched. Nothing is watched: after the pause
// the run goes on whether it has gone or not.
constexpr std::chrono::milliseconds kParentPause{1200};

std::string shown(const std::optional<std::filesystem::path>& first,
                  const std::optional<std::filesystem::path>& second) {
  if (first) return os::display_text(*first);
  if (second) return os::display_text(*second);
  return "-";
}

std::string joined(const std::vector<std::string>& items) {
  std::string text;
  for (const auto& item : items) {
    if (!text.empty()) text += ", ";
    text += item;
  }
  return text;
}

// What an interrupted earlier run left is mended first, each repair on a line of its own, so
// that the swap finds the install whole.
os::Status repair(const Args& args, UpdateLog& log) {
  std::vector<std::filesystem::path> destinations;
  if (args.src_file && args.appimage) {
    destinations.push_back(*args.appimage);
  } else if (args.src_dir && args.install_dir) {
    destinations = tree_destinations(*args.src_dir, *args.install_dir);
  }
  const auto repaired = repair_interrupted_swap(destinations);
  for (const auto& note : repaired.notes) log.write_line("repaired: " + note);
  return repaired.outcome;
}

os::Result<SwapReport> swap(const Args& args, UpdateLog& log) {
  if (auto repaired = repair(args, log); !repaired) return std::unexpected(repaired.error());
  if (args.src_file && args.appimage) return swap_appimage(*args.src_file, *args.appimage);
  if (args.src_dir && args.install_dir) {
    return swap_tree(*args.src_dir, *args.install_dir, args.app_version);
  }
  return std::unexpected(
      os::IoError::custom(os::ErrorKind::InvalidInput,
                          "need --src-dir with --install-dir, or --src-file with --appimage"));
}

void write_report(const SwapReport& report, UpdateLog& log) {
  log.write_line("replaced: " + joined(report.replaced));
  if (!report.skipped.empty()) log.write_line("skipped:  " + joined(report.skipped));
  for (const auto& note : report.bundle) log.write_line("bundle:   " + note);
}

// The retry with more rights, as a swap-only run, needs an authorisation helper; no system
// this finisher is built for has one yet, so it fails before anything is started.
os::IoError authorisation_unavailable() {
  return os::IoError::custom(os::ErrorKind::Other,
                             "no authorisation helper on this system (osascript, pkexec)");
}

void write_failure(const Args& args, const os::IoError& error, UpdateLog& log) {
  if (!args.apply_only && error.kind() == os::ErrorKind::PermissionDenied) {
    log.write_line("update needs authorisation: " + error.display());
    log.write_line("update FAILED: " + authorisation_unavailable().display());
    return;
  }
  log.write_line("update FAILED: " + error.display());
}

}  // namespace

std::string start_line(const Args& args) {
  return std::string("quill-updater ") + kUpdaterVersion +
         " starting: src=" + shown(args.src_file, args.src_dir) +
         " install=" + shown(args.appimage, args.install_dir) +
         (args.apply_only ? " (apply-only)" : "");
}

int run(const Args& args, UpdateLog& log) {
  log.write_line(start_line(args));
  if (!args.apply_only) os::sleep_for(kParentPause);

  const auto report = swap(args, log);
  if (!report) {
    write_failure(args, report.error(), log);
    relaunch_program(args, log);
    return 1;
  }
  write_report(*report, log);
  relaunch_program(args, log);
  log.write_line("done");
  return 0;
}

}  // namespace quill::updater
