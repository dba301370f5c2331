#include "replace_files.h"

#include <utility>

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

os::Status rename_with_retries(FileOps& ops, const RetryPolicy& retry, const path& from,
                               const path& to) {
  os::Status renamed;
  for (int attempt = 1; attempt <= retry.attempts; ++attempt) {
    if (attempt > 1) ops.pause(retry.pause);
    renamed = ops.rename_replacing(from, to);
    if (renamed) return renamed;
  }
  return renamed;
}

class Transaction {
 public:
  Transaction(FileOps& ops, const RetryPolicy& retry) : ops_(ops), retry_(retry) {}

  os::Status run(const std::vector<ReplacePair>& pairs) {
    for (const auto& pair : pairs) {
      const path aside = move_aside_path(pair.destination);
      (void)ops_.remove_file(aside);  // a leftover of an earlier run
      if (auto set_aside = rename_with_retries(ops_, retry_, pair.destination, aside); !set_aside) {
        return roll_back(set_aside.error());
      }
      moved_.emplace_back(aside, pair.destination);
    }
    for (const auto& pair : pairs) {
      if (auto copy = ops_.copy_file(pair.source, pair.destination); !copy) {
        return roll_back(copy.error());
      }
      copied_.push_back(pair.destination);
    }
    // A set-aside file still in use (a running program) stays; the next run deletes it.
    for (const auto& [aside, destination] : moved_) (void)ops_.remove_file(aside);
    return {};
  }

 private:
  os::Status roll_back(os::IoError error) {
    for (const auto& destination : copied_) (void)ops_.remove_file(destination);
    for (auto it = moved_.rbegin(); it != moved_.rend(); ++it) {
      (void)ops_.rename_replacing(it->first, it->second);
    }
    return std::unexpected(std::move(error));
  }

  FileOps& ops_;
  const RetryPolicy& retry_;
  std::vector<std::pair<path, path>> moved_;  // (set-aside name, destination)
  std::vector<path> copied_;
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
  return Transaction(ops, retry).run(pairs);
}

os::Status replace_files(const std::vector<ReplacePair>& pairs) {
  FileOps ops;
  return replace_files(pairs, ops, RetryPolicy{});
}

os::Status replace_file(const path& source, const path& destination) {
  return replace_files({ReplacePair{source, destination}});
}

}  // namespace quill::updater
