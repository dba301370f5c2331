#include "run.h"

#include <chrono>
#include <memory>

#include "authorisation.h"
#include "os/privileged_fs.h"
#include "os/process.h"
#include "os/text.h"
#include "privileged_run.h"
#include "relaunch.h"
#include "release/signing_time.h"
#include "swap/follow_ups.h"
#include "swap/release_identity.h"
#include "swap/signed_release.h"
#include "swap/swap_appimage.h"
#include "swap/swap_tree.h"
#include "transaction/journal.h"
#include "transaction/release_record.h"
#include "transaction/trial.h"
#include "transaction/undone_release.h"
#include "transaction/update_lock.h"
#include "trial.h"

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

// The install's folders, each opened once before the lock and reached only through that
// opening from then on. A privileged run opens only folders it checked, and copies only
// sources it opened for the user who asked.
os::Result<InstallFolders> open_install(const Args& args, std::optional<os::UserId> user) {
  if (args.src_dir && args.install_dir) {
    return user ? open_tree_install_for(*args.install_dir, *user)
                : open_tree_install(*args.install_dir);
  }
  const auto folder = appimage_swap_folder(*args.appimage);
  InstallFolders folders;
  auto opened = user ? os::open_folder_for(folder, *user) : os::OpenedFolder::open(folder);
  if (opened) {
    folders.swap = std::make_unique<FileOps>(std::move(*opened), user);
  } else if (!user && opened.error().kind() == os::ErrorKind::NotFound) {
    folders.swap = std::make_unique<FileOps>(folder);  // nothing to swap or mend there
  } else {
    return std::unexpected(opened.error());
  }
  return folders;
}

// What the run keeps of its swap until it ends: the install's folders, which hold its lock
// (one finisher per install), whether the swap is on trial, and the release's identity where
// the record of an undone one needs it.
struct Held {
  std::optional<InstallFolders> folders;
  bool on_trial = false;
  std::optional<std::string> release;
  bool applied_with_authorisation = false;
};

// A release undone on this machine is refused before any change; on trial its identity is
// kept for the record, should it be undone.
os::Status check_not_undone(const Args& args, FileOps& ops, Held& held) {
  const auto undone = read_undone_release(ops);
  if (!held.on_trial && !undone) return {};
  const bool tree = args.src_dir && args.install_dir;
  auto identity = release_identity(ops, tree ? *args.src_dir : *args.src_file, !tree);
  if (!identity) return std::unexpected(identity.error());
  if (undone && undone->release == *identity) {
    return std::unexpected(os::IoError::custom(os::ErrorKind::InvalidData,
                                               "this release did not start on this machine on " +
                                                   signing_date(undone->undone_at) +
                                                   " and was undone; nothing was changed"));
  }
  held.release = std::move(*identity);
  return {};
}

// The swap under the install's lock, which `held` keeps until the run ends.
os::Result<SwapReport> swap(const Args& args, UpdateLog& log, Held& held) {
  const bool tree = args.src_dir && args.install_dir;
  if (!tree && !(args.src_file && args.appimage)) {
    return std::unexpected(
        os::IoError::custom(os::ErrorKind::InvalidInput,
                            "need --src-dir with --install-dir, or --src-file with --appimage"));
  }
  const auto user = privileged_user(args);
  auto folders = open_install(args, user);
  if (!folders) {
    if (user && folders.error().kind() == os::ErrorKind::NotFound) {
      const auto folder =
          tree ? tree_swap_folder(*args.install_dir) : appimage_swap_folder(*args.appimage);
      return std::unexpected(os::IoError::custom(
          os::ErrorKind::NotFound, "no folder " + os::display_text(folder) + " to update (" +
                                       folders.error().display() + "); nothing was changed"));
    }
    return std::unexpected(folders.error());
  }
  held.folders = std::move(*folders);
  FileOps& ops = *held.folders->swap;
  if (auto locked = lock_for_update(ops, held.folders->contents.get()); !locked) {
    // A user who cannot take the lock is asked for authorisation next: a release that the run
    // with more rights would refuse is refused here, without asking. That run checks again.
    if (!user && locked.error().kind() == os::ErrorKind::PermissionDenied) {
      const auto release_dir = tree ? *args.src_dir : args.src_file->parent_path();
      const auto record =
          tree ? std::filesystem::path(kRecordName) : appimage_record_name(*args.appimage);
      if (auto list = signed_release_list(ops, release_dir, record); !list) {
        return std::unexpected(list.error());
      }
    }
    return std::unexpected(locked.error());
  }
  // What an interrupted earlier run left is mended first, each repair on a line of its own,
  // so that the swap finds the install whole.
  const RetryPolicy retry;
  const auto mended = mend_interrupted_swap(ops, held.folders->contents.get(), retry);
  for (const auto& note : mended.notes) log.write_line("repaired: " + note);
  if (!mended.outcome) return std::unexpected(mended.outcome.error());
  held.on_trial = args.verify_start && !user && !no_trial_reason(args);
  if (auto checked = check_not_undone(args, ops, held); !checked) {
    return std::unexpected(checked.error());
  }
  if (tree) {
    return swap_tree(*args.src_dir, *args.install_dir, args.app_version, *held.folders, retry,
                     held.on_trial);
  }
  return swap_appimage(*args.src_file, *args.appimage, ops, retry, held.on_trial);
}

void write_report(const SwapReport& report, UpdateLog& log) {
  log.write_line("replaced: " + joined(report.replaced));
  if (!report.skipped.empty()) log.write_line("skipped:  " + joined(report.skipped));
  for (const auto& note : report.bundle) log.write_line("bundle:   " + note);
}

// The swap and its outcome in the log; true when the install was updated. A swap denied for
// lack of rights is retried with more rights unless this is already the swap-only run.
bool swap_and_report(const Args& args, UpdateLog& log, const AuthorisationRetry& retry,
                     Held& held) {
  const auto report = swap(args, log, held);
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
  if (held.folders) {
    held.folders->swap->drop_update_lock();
    if (held.folders->contents) held.folders->contents->drop_update_lock();
  }
  log.write_line("update needs authorisation: " + error.display());
  if (auto applied = retry(args, log); !applied) {
    log.write_line("update FAILED: " + applied.error().display());
    return false;
  }
  log.write_line("update applied with authorisation");
  held.applied_with_authorisation = true;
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

  Held held;
  const bool updated = swap_and_report(args, log, retry, held);
  FileOps* ops = held.folders ? held.folders->swap.get() : nullptr;
  if (updated && held.on_trial && ops && has_swap_on_trial(*ops)) {
    return finish_on_trial(args, log, *ops, held.release);
  }
  if (updated && args.verify_start) {
    std::optional<std::string> reason = no_trial_reason(args);
    if (held.applied_with_authorisation) reason = kNoTrialWithAuthorisation;
    if (!reason && held.on_trial) reason = "start not verified: the update replaced nothing";
    if (reason) log.write_line(*reason);
  }
  // Any other release that lands ends the refusal of one undone before.
  if (updated && held.release && ops) (void)clear_undone_release(*ops);
  relaunch_program(args, log);
  if (!updated) return 1;
  log.write_line("done");
  return 0;
}

}  // namespace quill::updater
