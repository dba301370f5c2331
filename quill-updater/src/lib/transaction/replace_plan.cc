#include "transaction/replace_plan.h"

#include <system_error>

#include "os/fs.h"
#include "transaction/journal.h"

namespace quill::updater {
// Links are not followed: the transaction renames and deletes links themselves. A file of the
// install is looked up in its opened folder, a release file by its path.
PlanGuard::Key PlanGuard::key_of(const std::filesystem::path& path) const {
  std::error_code ignored;
  auto absolute = std::filesystem::absolute(path, ignored);
  if (absolute.empty()) absolute = path;
  Key key{absolute.lexically_normal().native(), std::nullopt};
  const auto name = ops_.name_of(path);
  const auto info = name ? ops_.symlink_metadata(*name) : os::symlink_metadata(path);
  // A volume that gives its files no index tells none apart by it.
  if (info && info->index != 0) key.file.emplace(info->volume, info->index);
  return key;
}

bool PlanGuard::Names::holds(const Key& key) const {
  return paths.contains(key.path) || (key.file && files.contains(*key.file));
}

void PlanGuard::Names::add(const Key& key) {
  paths.insert(key.path);
  if (key.file) files.insert(*key.file);
}

bool PlanGuard::admit(const ReplacePair& pair) {
  const Key source = key_of(pair.source);
  const Key destination = key_of(pair.destination);
  // Staged and set-aside names are picked free when the transaction starts; what remains is
  // a destination replaced twice, or one that another pair reads.
  if (destination.path == source.path || (destination.file && destination.file == source.file) ||
      taken_.holds(source) || taken_.holds(destination) || sources_.holds(destination)) {
    return false;
  }
  taken_.add(destination);
  sources_.add(source);
  return true;
}

CheckedPlan check_plan(std::vector<ReplacePair> pairs, FileOps& ops) {
  CheckedPlan plan;
  PlanGuard guard(ops);
  for (auto& pair : pairs) {
    // The journal's names are the finisher's own, never a program file.
    const bool admitted = journal_can_name(pair.destination.filename()) && guard.admit(pair);
    (admitted ? plan.admitted_ : plan.refused_).push_back(std::move(pair));
  }
  return plan;
}

}  // namespace quill::updater
