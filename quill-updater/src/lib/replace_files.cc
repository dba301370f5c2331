#include "replace_files.h"

#include <algorithm>
#include <set>
#include <utility>

#include "leftovers.h"
#include "os/fs.h"
#include "os/text.h"
#include "replace_plan.h"

namespace quill::updater {
namespace {

using std::filesystem::path;

bool is_unicode(const path& name) {
  return os::path_from_arg(os::display_text(name)).native() == name.native();
}

// A list that the guard does not admit whole would lose a file that one of its pairs needs.
os::Status refuse_conflicts(const std::vector<ReplacePair>& pairs) {
  PlanGuard guard;
  for (const auto& pair : pairs) {
    if (!guard.admit(pair)) {
      return std::unexpected(
          os::IoError::custom(os::ErrorKind::InvalidInput,
                              "conflicting replacement of " + os::display_text(pair.destination)));
    }
  }
  return {};
}

// Every destination is replaced by a rename of a whole, flushed copy, so that at any moment
// each name holds the old or the new file; only between setting a destination aside and
// renaming its new copy in is the name briefly missing, and a later run puts it back.
class Transaction {
 public:
  Transaction(const std::vector<ReplacePair>& pairs, FileOps& ops, const RetryPolicy& retry)
      : pairs_(pairs), ops_(ops), retry_(retry), leftovers_(paths_of(pairs)) {}

  os::Status run() {
    for (const auto& pair : pairs_) {
      const path staged = staging_path(pair.destination);
      (void)ops_.remove_file(staged);  // an unfinished copy of an earlier run
      staged_.push_back(staged);
      if (auto copied = ops_.copy_file(pair.source, staged, pair.permissions); !copied) {
        return roll_back(copied.error());
      }
      if (auto flushed = ops_.flush_file(staged); !flushed) return roll_back(flushed.error());
    }
    for (std::size_t i = 0; i < pairs_.size(); ++i) {
      const path& destination = pairs_[i].destination;
      const path aside = free_aside_path(destination);
      if (auto set_aside = rename_with_retries(ops_, retry_, destination, aside); !set_aside) {
        return roll_back(set_aside.error());
      }
      moved_.emplace_back(aside, destination);
      if (auto placed = rename_with_retries(ops_, retry_, staged_[i], destination); !placed) {
        return roll_back(placed.error());
      }
      ++placed_;
    }
    // The new names must be on disk before the only other copy of the old files goes.
    for (const auto& dir : folders_of(pairs_)) {
      if (auto flushed = ops_.flush_directory(dir); !flushed) return roll_back(flushed.error());
    }
    // A set-aside file still in use (a running program) stays; a later run deletes it.
    for (const auto& [aside, destination] : moved_) (void)ops_.remove_file(aside);
    return {};
  }

 private:
  static std::set<path> paths_of(const std::vector<ReplacePair>& pairs) {
    std::set<path> paths;
    for (const auto& pair : pairs) {
      paths.insert(comparable_path(pair.source));
      paths.insert(comparable_path(pair.destination));
    }
    return paths;
  }

  static std::vector<path> folders_of(const std::vector<ReplacePair>& pairs) {
    std::set<path> seen;
    std::vector<path> folders;
    for (const auto& pair : pairs) {
      const path folder = pair.destination.parent_path();
      if (seen.insert(comparable_path(folder)).second) folders.push_back(folder);
    }
    return folders;
  }

  // The usual <name>.old once the leftovers of earlier runs are deleted; while one of them
  // cannot be (a program still running from it, say), a numbered name above every leftover's,
  // so that the newest set-aside file is always the one with the highest number.
  path free_aside_path(const path& destination) {
    int highest = -1;
    for (const auto& leftover : leftovers_.find(destination).set_aside) {
      (void)ops_.remove_file(leftover.path);
      if (os::symlink_metadata(leftover.path)) highest = std::max(highest, leftover.number);
    }
    return numbered_aside_path(destination, highest + 1);
  }

  os::Status roll_back(os::IoError error) {
    for (std::size_t i = moved_.size(); i-- > 0;) {
      const auto& [aside, destination] = moved_[i];
      if (i < placed_) {
        // Over the new copy; should that fail, the new file stays, whole.
        (void)ops_.rename_replacing(aside, destination);
      } else {
        // The name is missing until this succeeds, so it gets the usual wait.
        (void)rename_with_retries(ops_, retry_, aside, destination);
      }
    }
    for (std::size_t i = placed_; i < staged_.size(); ++i) (void)ops_.remove_file(staged_[i]);
    return std::unexpected(std::move(error));
  }

  const std::vector<ReplacePair>& pairs_;
  FileOps& ops_;
  const RetryPolicy& retry_;
  LeftoverFinder leftovers_;
  std::vector<path> staged_;                  // one per pair, from its copy on
  std::vector<std::pair<path, path>> moved_;  // (set-aside name, destination)
  std::size_t placed_ = 0;                    // pairs whose new copy is in place
};

}  // namespace

path move_aside_path(const path& destination) {
  const path extension = destination.extension();  // ".ext"; empty for ".config"
  path aside = destination;
  if (extension.empty()) return aside.replace_extension("old");
  const path old_extension = extension.native().substr(1);
  if (!is_unicode(old_extension)) return aside.replace_extension("old");
  path new_extension(".");
  new_extension += old_extension;
  new_extension += ".old";
  return aside.replace_extension(new_extension);
}

os::Status replace_files(const std::vector<ReplacePair>& pairs, FileOps& ops,
                         const RetryPolicy& retry) {
  if (auto refused = refuse_conflicts(pairs); !refused) return refused;
  return Transaction(pairs, ops, retry).run();
}

os::Status replace_files(const std::vector<ReplacePair>& pairs) {
  FileOps ops;
  return replace_files(pairs, ops, RetryPolicy{});
}

os::Status replace_file(const path& source, const path& destination) {
  return replace_files({ReplacePair{source, destination}});
}

}  // namespace quill::updater
