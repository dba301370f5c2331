#include "run.h"

#include <chrono>
#include <memory>

#include "authorisation.h"
#include "folder_ops.h"
#include "os/folder_lock.h"
#include "os/privileged_fs.h"
#include "os/process.h"
#include "os/text.h"
#include "privileged_run.h"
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

// How long a run waits for another update of the same install to end, as for a held file.
constexpr std::chrono::milliseconds kLockWait{20000};
constexpr std::chrono::milliseconds kLockPoll{100};

std::optional<std::filesystem::path> swap_folder(const Args& args) {
  if (args.src_file && args.appimage) return appimage_swap_folder(*args.appimage);
  if (args.src_dir && args.install_dir) return tree_swap_folder(*args.install_dir);
  return std::nullopt;
}

// One finisher per install: the lock on the folder whose files the swap replaces. A folder
// that does not exist has nothing to swap or mend, and needs none.
os::Result<std::optional<os::FolderLock>> lock_install(const std::filesystem::path& folder) {
  const auto deadline = std::chrono::steady_clock::now() + kLockWait;
  for (;;) {
    auto lock = os::try_lock_folder(folder);
    if (!lock) {
      if (lock.error().kind() == os::ErrorKind::NotFound) return std::optional<os::FolderLock>();
      return std::unexpected(lock.error());
    }
    if (*lock) return std::move(*lock);
    if (std::chrono::steady_clock::now() >= deadline) {
      return std::unexpected(os::IoError::custom(
          os::ErrorKind::Other, "another update of " + os::display_text(folder) +
                                    " is still running after 20 s; nothing was changed"));
    }
    os::sleep_for(kLockPoll);
  }
}

// What an interrupted earlier run left is mended first, each repair on a line of its own, so
// that the swap finds the install whole.
os::Status repair(const std::filesystem::path& folder, FileOps& ops, UpdateLog& log) {
  const auto repaired = repair_interrupted_swap(folder, ops, RetryPolicy{});
  for (const auto& note : repaired.notes) log.write_line("repaired: " + note);
  return repaired.outcome;
}

// The swap under the install's lock, which `lock` keeps until the caller lets it go.
os::Result<SwapReport> swap(const Args& args, UpdateLog& log, std::optional<os::FolderLock>& lock) {
  const auto folder = swap_folder(args);
  if (!folder) {
    return std::unexpected(
        os::IoError::custom(os::ErrorKind::InvalidInput,
                            "need --src-dir with --install-dir, or --src-file with --appimage"));
  }
  // A privileged run changes only the install folder it opened, once checked, and copies
  // only sources it opened for the user who asked.
  std::unique_ptr<FileOps> ops = std::make_unique<FileOps>();
  if (const auto user = privileged_user(args)) {
    auto opened = os::open_folder_for(*folder, *user);
    if (!opened) return std::unexpected(opened.error());
    ops = std::make_unique<FolderOps>(std::move(*opened), *user);
  }
  auto locked = lock_install(*folder);
  if (!locked) return std::unexpected(locked.error());
  lock = std::move(*locked);
  if (auto repaired = repair(*folder, *ops, log); !repaired) {
    return std::unexpected(repaired.error());
  }
  if (args.src_file && args.appimage) {
    return swap_appimage(*args.src_file, *args.appimage, *ops, RetryPolicy{});
  }
  return swap_tree(*args.src_dir, *args.install_dir, args.app_version, *ops, RetryPolicy{});
}

void write_report(const SwapReport& report, UpdateLog& log) {
  log.write_line("replaced: " + joined(report.replaced));
  if (!report.skipped.empty()) log.write_line("skipped:  " + joined(report.skipped));
  for (const auto& note : report.bundle) log.write_line("bundle:   " + note);
}

// The swap and its outcome in the log; true when the install was updated. A swap denied for
// lack of rights is retried with more rights unless this is already the swap-only run.
bool swap_and_report(const Args& args, UpdateLog& log, const AuthorisationRetry& retry) {
  std::optional<os::FolderLock> lock;
  const auto report = swap(args, log, lock);
  if (report) {
    write_report(*report, log);
    return true;
  }
  const os::IoError& error = report.error();
  if (args.apply_only || error.kind() != os::ErrorKind::PermissionDenied) {
    log.write_line("update FAILED: " + error.display());
    return false;
  }
  // The run with more rights takes the lock itself.
  lock.reset();
  log.write_line("update needs authorisation: " + error.display());
  if (auto applied = retry(args, log); !applied) {
    log.write_line("update FAILED: " + applied.error().display());
    return false;
  }
  log.write_line("update applied with authorisation");
  return true;
}

}  // namespace

std::string start_line(const Args& args) {
  return std::string("quill-updater ") + kUpdaterVersion +
         " starting: src=" + shown(args.src_file, args.src_dir) +
         " install=" + shown(args.appimage, args.install_dir) +
         (args.apply_only ? " (apply-only)" : "");
}

int run(const Args& args, UpdateLog& log) {
  return run(args, log, apply_with_system_authorisation);
}

int run(const Args& args, UpdateLog& log, const AuthorisationRetry& retry) {
  log.write_line(start_line(args));
  if (!args.apply_only) os::sleep_for(kParentPause);

  const bool updated = swap_and_report(args, log, retry);
  relaunch_program(args, log);
  if (!updated) return 1;
  log.write_line("done");
  return 0;
}

}  // namespace quill::updater
