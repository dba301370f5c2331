/*
 * Updates a directory install, flat or a macOS bundle, from an unpacked release. The folders are
 * opened by one of two pairs of openers, for the user's own rights or for a privileged run, and
 * Layout maps release names to places in them. The long swap_tree needs the lock held and earlier
 * swaps mended; it verifies the signed list, sorts names into candidates and skipped ones, lets
 * check_plan admit or refuse the candidates, and commits the admitted ones together. The remaining
 * steps, the qil.exe copy and the bundle's version, are written to the journal first and carried
 * out last.
 */
#include "swap/swap_tree.h"

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include "bundle/bundle.h"
#include "os/fs.h"
#include "os/privileged_fs.h"
#include "os/text.h"
#include "release/release_check.h"
#include "swap/follow_ups.h"
#include "swap/signed_release.h"
#include "transaction/install_permissions.h"
#include "transaction/replace_files.h"
#include "transaction/replace_plan.h"
#include "transaction/update_lock.h"

namespace quill::updater {
namespace {

using std::filesystem::path;

// Where a release file goes: beside its namesake in a flat install; in a bundle, only the
// system's executables, under the names the bundle expects.
class Layout {
 public:
  // In a bundle the executable's name is asked of the opened Contents folder, and the default
  // stands in when there is none. A flat install leaves the name empty, as destination() does not
  // use it there.
  Layout(const path& install_dir, FileOps* contents)
      : install_dir_(install_dir), bundle_root_(find_bundle_root(install_dir)) {
    if (bundle_root_) {
      executable_name_ = contents ? bundle_executable_name(*contents) : kDefaultExecutableName;
    }
  }

  const std::optional<path>& bundle_root() const { return bundle_root_; }

  // nullopt means that the bundle has no place for the file. If the bundle's executable is called
  // "Quill", quill-gui goes to Contents/MacOS/Quill while quill-host keeps its name. In a flat
  // install each name gets a path, whether or not a file is there, so callers must still check for
  // the namesake.
  std::optional<path> destination(const path& name) const {
    if (!bundle_root_) return install_dir_ / name;
    const path macos = *bundle_root_ / "Contents" / "MacOS";
    const std::string text = os::display_text(name);
    // The publisher's key lives beside the executables, where the swap folder's key is read.
    if (text == "quill" || text == "quill-host" || text == "quill-updater" ||
        text == kReleaseKeyName) {
      return macos / name;
    }
    if (text == "quill-gui") return macos / os::path_from_arg(executable_name_);
    return std::nullopt;
  }

 private:
  path install_dir_;
  // Empty in a flat install; its presence is what selects the bundle's mapping.
  std::optional<path> bundle_root_;
  std::string executable_name_;
};

// Opens `install_dir`'s folders with `open_root` and `open_below` (a folder within one).
template <class OpenRoot, class OpenBelow>
os::Result<InstallFolders> open_folders(const path& install_dir, OpenRoot open_root,
                                        OpenBelow open_below) {
  InstallFolders folders;
  const auto bundle_root = find_bundle_root(install_dir);
  // A flat install needs one folder only, and `contents` stays null.
  if (!bundle_root) {
    auto swap = open_root(install_dir);
    if (!swap) return std::unexpected(swap.error());
    folders.swap = std::move(*swap);
    return folders;
  }
  // Each folder is opened through the one above it. The root serves only as the first step and is
  // dropped on return, while Contents and MacOS stay open in the result.
  auto root = os::Result<std::unique_ptr<FileOps>>(open_root(*bundle_root));
  if (!root) return std::unexpected(root.error());
  auto contents = open_below(**root, path("Contents"));
  if (!contents) return std::unexpected(contents.error());
  auto macos = open_below(**contents, path("MacOS"));
  if (!macos) return std::unexpected(macos.error());
  folders.contents = std::move(*contents);
  folders.swap = std::move(*macos);
  return folders;
}

// qil.exe from the release's quill.exe, when a pair places quill.exe and qil.exe is a file of
// its own that no release file replaces.
std::optional<ReplacePair> short_name_pair(const std::vector<ReplacePair>& candidates,
                                           FileOps& ops) {
  const path alias = ops.folder() / kShortNameCopy;
  // An absent qil.exe is not added, and a link is left as it is: only a separate file would keep
  // the old program after quill.exe changes.
  const auto info = ops.symlink_metadata(kShortNameCopy);
  if (!info || info->type != os::FileType::Regular) return std::nullopt;
  const auto main = std::ranges::find_if(candidates, [&](const ReplacePair& pair) {
    return is_main_executable(pair.destination, ops);
  });
  // A release that brings its own qil.exe goes first; a second pair for the same destination would
  // conflict with it.
  const bool replaced = std::ranges::any_of(
      candidates, [&](const ReplacePair& pair) { return pair.destination == alias; });
  if (main == candidates.end() || replaced) return std::nullopt;
  // Source and digest come from quill.exe's pair, so the copy is checked against the same signed
  // bytes and passes require_listed without an entry of its own. Only the permission bits are
  // those of the old qil.exe.
  return ReplacePair{main->source, alias, install_permissions(info->permissions),
                     main->signed_digest};
}

}  // namespace

path tree_swap_folder(const path& install_dir) {
  if (const auto root = find_bundle_root(install_dir)) return bundle_executables_folder(*root);
  return install_dir;
}

os::Result<InstallFolders> open_tree_install(const path& install_dir) {
  // A folder that is not there has nothing to swap or mend: its FileOps finds nothing.
  const auto open_root = [](const path& dir) -> os::Result<std::unique_ptr<FileOps>> {
    auto opened = os::OpenedFolder::open(dir);
    if (!opened) {
      // Only an absent folder is passed over; other failures to open it end the run.
      if (opened.error().kind() != os::ErrorKind::NotFound) return std::unexpected(opened.error());
      return std::make_unique<FileOps>(dir);
    }
    return std::make_unique<FileOps>(std::move(*opened), std::nullopt);
  };
  const auto open_below = [](FileOps& parent,
                             const path& name) -> os::Result<std::unique_ptr<FileOps>> {
    // A parent without an opened folder leaves only its path to go by.
    const auto* at = parent.opened();
    // A link there is followed, as in the install's own path.
    if (!at) return std::make_unique<FileOps>(parent.folder() / name);
    auto opened = at->open_folder(name);
    if (!opened) return std::make_unique<FileOps>(parent.folder() / name);
    return std::make_unique<FileOps>(std::move(*opened), std::nullopt);
  };
  return open_folders(install_dir, open_root, open_below);
}

os::Result<InstallFolders> open_tree_install_for(const path& install_dir, os::UserId user) {
  // Here even an absent folder is an error. Falling back to a plain path, as the opener for the
  // user's own rights does, would reach a folder that was not checked for `user`.
  const auto open_root = [user](const path& dir) -> os::Result<std::unique_ptr<FileOps>> {
    auto opened = os::open_folder_for(dir, user);
    if (!opened) return std::unexpected(opened.error());
    return std::make_unique<FileOps>(std::move(*opened), user);
  };
  const auto open_below = [user](FileOps& parent,
                                 const path& name) -> os::Result<std::unique_ptr<FileOps>> {
    // Used without a null test: a parent comes from one of these two openers, and both build their
    // FileOps from an opened folder.
    auto opened = parent.opened()->open_folder_for(name, user);
    if (!opened) return std::unexpected(opened.error());
    return std::make_unique<FileOps>(std::move(*opened), user);
  };
  return open_folders(install_dir, open_root, open_below);
}

os::Result<SwapReport> swap_tree(const path& src_dir, const path& install_dir,
                                 const std::optional<std::string>& app_version) {
  auto folders = open_tree_install(install_dir);
  if (!folders) return std::unexpected(folders.error());
  // Taken before the mending, which itself changes files. `contents` is null for a flat install,
  // here and below.
  if (auto locked = lock_for_update(*folders->swap, folders->contents.get()); !locked) {
    return std::unexpected(locked.error());
  }
  const RetryPolicy retry;
  const auto mended = mend_interrupted_swap(*folders->swap, folders->contents.get(), retry);
  if (!mended.outcome) return std::unexpected(mended.outcome.error());
  return swap_tree(src_dir, install_dir, app_version, *folders, retry);
}

os::Result<SwapReport> swap_tree(const path& src_dir, const path& install_dir,
                                 const std::optional<std::string>& app_version,
                                 InstallFolders& folders, const RetryPolicy& retry, bool on_trial) {
  FileOps& ops = *folders.swap;
  // A caller that opens the folders itself must have taken the lock through this same FileOps.
  if (!ops.holds_update_lock()) return std::unexpected(not_locked(ops));
  const Layout layout(install_dir, folders.contents.get());
  const auto names = os::list_directory(src_dir);
  if (!names) return std::unexpected(names.error());
  // With a trusted key, the release's list is verified before anything is changed.
  const auto signed_list = signed_release_list(ops, src_dir);
  if (!signed_list) return std::unexpected(signed_list.error());
  if (*signed_list) {
    // Tells require_whole which listed files matter. One with no regular namesake in the install
    // may be missing from the release, since the swap would not place it anyway.
    const auto installed = [&](const path& name) {
      const auto destination = layout.destination(name);
      const auto info =
          destination ? ops.metadata(destination->filename()) : os::Result<os::FileInfo>();
      return info && info->type == os::FileType::Regular;
    };
    if (auto whole = require_whole((*signed_list)->sums, src_dir, installed); !whole) {
      return std::unexpected(whole.error());
    }
  }

  SwapReport report;
  std::vector<ReplacePair> candidates;
  for (const auto& name : *names) {
    const path source = src_dir / name;
    // Set aside only when there is a verified list; without one these names go through the layout
    // like the others.
    if (*signed_list && is_signature_file(name)) {
      report.skipped.push_back(os::display_text(name));
      continue;
    }
    // A subfolder of the release is no regular file, so it gets no destination and ends up among
    // the skipped names.
    const auto destination =
        os::regular_file_info(source) ? layout.destination(name) : std::nullopt;
    // The file name is enough, as destinations lie directly in the swap folder, be it the flat
    // install or Contents/MacOS.
    const auto installed =
        destination ? ops.metadata(destination->filename()) : os::Result<os::FileInfo>();
    // `destination` is tested first because without one `installed` says nothing about a file.
    if (destination && installed && installed->type == os::FileType::Regular) {
      candidates.push_back({source, *destination, install_permissions(installed->permissions)});
      // The digest is found by the source's name, so quill-gui is looked up as quill-gui even when
      // the bundle calls its executable something else.
      if (*signed_list) take_signed_digest((*signed_list)->sums, candidates.back());
    } else {
      report.skipped.push_back(os::display_text(name));
    }
  }
  // On trial qil.exe is one of the transaction's own pairs, from the release's quill.exe, so
  // that an undo puts it back with the rest.
  const path alias = ops.folder() / kShortNameCopy;
  // Built after the loop because it copies the source and digest of quill.exe's candidate. Outside
  // a trial it stays empty, and the copy is left to the follow-ups.
  const auto alias_pair = on_trial ? short_name_pair(candidates, ops) : std::nullopt;
  if (alias_pair) candidates.push_back(*alias_pair);
  // A file the plan cannot take without losing another is skipped like one with no namesake.
  const CheckedPlan plan = check_plan(std::move(candidates), ops);
  // The added pair has quill.exe as its source, so reporting it by source name would list
  // quill.exe twice. This test lets the loops below treat it separately.
  const auto is_alias_pair = [&](const ReplacePair& pair) {
    return alias_pair && pair.destination == alias && pair.source == alias_pair->source;
  };
  // A reserved name or a conflict is only skipped, but a name the journal cannot hold ends the
  // swap. Nothing has been replaced at this point, so the error leaves the install as it was.
  for (const auto& pair : plan.refused()) {
    // Skipped, it would leave the install part old, part new.
    if (const path name = pair.destination.filename();
        !is_reserved_name(name) && !journal_can_name(name)) {
      return std::unexpected(os::IoError::custom(
          os::ErrorKind::InvalidData, "the release's " + os::display_text(pair.source.filename()) +
                                          " has a name an update cannot write down" +
                                          std::string(kNothingChanged)));
    }
    if (!is_alias_pair(pair)) report.skipped.push_back(os::display_text(pair.source.filename()));
  }
  // Only admitted pairs are held to the list: a skipped file is not installed and needs no digest.
  if (*signed_list) {
    if (auto listed = require_listed(plan.admitted()); !listed) {
      return std::unexpected(listed.error());
    }
    if (auto keys = require_readable_keys(plan.admitted(), ops); !keys) {
      return std::unexpected(keys.error());
    }
  }

  // The steps after the commit, listed in its journal until they are done.
  FollowUps then;
  for (const auto& pair : plan.admitted()) {
    if (is_main_executable(pair.destination, ops)) {
      // With a pair of its own, qil.exe is already part of the transaction, so the follow-up is
      // asked for only without one.
      then.refresh_short_name_copy = !alias_pair && has_short_name_copy(ops);
    }
  }
  // Needs both a bundle and a version; in a flat install a given version is ignored.
  if (layout.bundle_root() && app_version) then.stamp_version = *app_version;

  // Reached when no release file has a namesake the plan accepts. A bundle may still have its
  // version to stamp.
  if (plan.admitted().empty()) {
    // No commit to list them: the journal lists them alone.
    if (!then.empty() && ops.opened()) {
      if (auto listed = list_follow_ups(then, ops); !listed) return std::unexpected(listed.error());
    }
  } else if (auto replaced = replace_files(
                 plan, ops, retry, then,
                 *signed_list ? std::optional((*signed_list)->signed_at) : std::nullopt, on_trial);
             !replaced) {
    // Leaving here also keeps the follow-ups from running after a failed replacement.
    return std::unexpected(replaced.error());
  }
  // Names are reported as replaced only now, after the commit has succeeded.
  for (const auto& pair : plan.admitted()) {
    if (is_alias_pair(pair)) {
      report.bundle.push_back(std::string(kShortNameCopy) + " refreshed");
    } else {
      report.replaced.push_back(os::display_text(pair.source.filename()));
    }
  }
  // The plan can admit quill.exe and still refuse its copy. The swap stands, so this becomes a
  // note and not an error.
  if (alias_pair && std::ranges::any_of(plan.refused(), is_alias_pair)) {
    report.bundle.push_back(std::string(kShortNameCopy) +
                            " refresh failed: conflicting replacement");
  }
  // The new files are in place by now, so what these steps return goes into the report as text and
  // does not fail the swap.
  for (auto& note : finish_follow_ups(then, ops, folders.contents.get(), retry)) {
    report.bundle.push_back(std::move(note));
  }
  return report;
}

}  // namespace quill::updater
