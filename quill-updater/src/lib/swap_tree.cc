/*
 * Updates a directory install, flat or a macOS bundle, from an unpacked release. Layout gives
 * release names their places, the long swap_tree keeps the files that have an installed namesake,
 * check_plan refuses those that conflict, and the rest are committed together. Two further steps
 * follow that commit: refreshing qil.exe and stamping the version into Info.plist. Their failures
 * become notes in the SwapReport, not errors, because the new files are already in place.
 */
#include "swap_tree.h"

#include <string_view>
#include <utility>
#include <vector>

#include "bundle.h"
#include "install_permissions.h"
#include "os/fs.h"
#include "os/text.h"
#include "replace_files.h"
#include "replace_plan.h"
#include "version_stamp.h"

namespace quill::updater {
namespace {

using std::filesystem::path;

constexpr std::string_view kMainExecutable = "quill.exe";
constexpr std::string_view kShortNameCopy = "qil.exe";

// Where a release file goes: beside its namesake in a flat install; in a bundle, only the
// system's executables, under the names the bundle expects.
class Layout {
 public:
  explicit Layout(const path& install_dir)
      : install_dir_(install_dir), bundle_root_(find_bundle_root(install_dir)) {
    if (bundle_root_) executable_name_ = bundle_executable_name(*bundle_root_);
  }

  const std::optional<path>& bundle_root() const { return bundle_root_; }

  // nullopt means that the bundle has no place for the file. With a bundle executable named
  // "Quill", quill-gui maps to Contents/MacOS/Quill, while quill-host keeps its name. A flat
  // install maps each name, so the caller still has to check that a file is there.
  std::optional<path> destination(const path& name) const {
    if (!bundle_root_) return install_dir_ / name;
    const path macos = *bundle_root_ / "Contents" / "MacOS";
    const std::string text = os::display_text(name);
    if (text == "quill" || text == "quill-host" || text == "quill-updater") return macos / name;
    if (text == "quill-gui") return macos / os::path_from_arg(executable_name_);
    return std::nullopt;
  }

 private:
  path install_dir_;
  std::optional<path> bundle_root_;
  std::string executable_name_;
};

// The short-name copy is refreshed only where it already is a file of its own.
std::optional<path> short_name_copy_of(const path& destination) {
  // The native strings are compared exactly, letter case included, so "Quill.exe" does not match.
  // A path without a parent names no folder in which to look for the copy.
  if (destination.filename().native() != path(kMainExecutable).native() ||
      !destination.has_parent_path()) {
    return std::nullopt;
  }
  return destination.parent_path() / kShortNameCopy;
}

// A transaction of its own, whose source is the installed quill.exe. It must therefore run after
// the main commit, or it would copy the old program.
void refresh_short_name_copy(const path& alias, const path& main_executable, FileOps& ops,
                             const RetryPolicy& retry, SwapReport& report) {
  const auto info = os::symlink_metadata(alias);
  // An absent copy is not created and a link is not replaced; neither leaves a note.
  if (!info || info->type != os::FileType::Regular) return;
  const std::string name(kShortNameCopy);
  const ReplacePair pair{main_executable, alias, install_permissions(info->permissions)};
  if (auto refreshed = replace_files({pair}, ops, retry); refreshed) {
    report.bundle.push_back(name + " refreshed");
  } else {
    report.bundle.push_back(name + " refresh failed: " + refreshed.error().display());
  }
}

std::string stamp_note(const path& bundle_root, const std::string& app_version) {
  const auto outcome = stamp_bundle_version(bundle_root, app_version);
  if (!outcome) return "Info.plist update failed: " + outcome.error().display();
  // Missing version keys are an outcome of their own, told apart from a failed update and from a
  // written version.
  if (*outcome == StampOutcome::no_version_keys) {
    return "Info.plist has no version keys; left alone";
  }
  return "Info.plist -> " + app_version;
}

}  // namespace

path tree_swap_folder(const path& install_dir) {
  const Layout layout(install_dir);
  if (layout.bundle_root()) return *layout.bundle_root() / "Contents" / "MacOS";
  return install_dir;
}

os::Result<SwapReport> swap_tree(const path& src_dir, const path& install_dir,
                                 const std::optional<std::string>& app_version) {
  FileOps ops;
  return swap_tree(src_dir, install_dir, app_version, ops, RetryPolicy{});
}

os::Result<SwapReport> swap_tree(const path& src_dir, const path& install_dir,
                                 const std::optional<std::string>& app_version, FileOps& ops,
                                 const RetryPolicy& retry) {
  const Layout layout(install_dir);
  const auto names = os::list_directory(src_dir);
  if (!names) return std::unexpected(names.error());

  SwapReport report;
  std::vector<ReplacePair> candidates;
  for (const auto& name : *names) {
    const path source = src_dir / name;
    // A subfolder of the release is not a regular file; without a destination it is reported as
    // skipped.
    const auto destination =
        os::regular_file_info(source) ? layout.destination(name) : std::nullopt;
    const auto installed = destination ? os::regular_file_info(*destination) : std::nullopt;
    if (installed) {
      candidates.push_back({source, *destination, install_permissions(installed->permissions)});
    } else {
      report.skipped.push_back(os::display_text(name));
    }
  }
  // A file the plan cannot take without losing another is skipped like one with no namesake.
  const CheckedPlan plan = check_plan(std::move(candidates));
  for (const auto& pair : plan.refused()) {
    report.skipped.push_back(os::display_text(pair.source.filename()));
  }

  // A failure here returns before the refresh and the stamp, so neither runs after a failed
  // replacement.
  if (auto replaced = replace_files(plan, ops, retry); !replaced) {
    return std::unexpected(replaced.error());
  }

  for (const auto& pair : plan.admitted()) {
    const path name = pair.source.filename();
    report.replaced.push_back(os::display_text(name));
    if (name.native() != path(kMainExecutable).native()) continue;
    // The destination is passed as the source of the copy, since it holds the new program by now.
    if (const auto alias = short_name_copy_of(pair.destination)) {
      refresh_short_name_copy(*alias, pair.destination, ops, retry, report);
    }
  }
  // Stamped once per swap, and only in a bundle; a version given for a flat install has no effect.
  if (layout.bundle_root() && app_version) {
    report.bundle.push_back(stamp_note(*layout.bundle_root(), *app_version));
  }
  return report;
}

}  // namespace quill::updater
