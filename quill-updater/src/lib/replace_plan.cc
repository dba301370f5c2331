#include "replace_plan.h"

#include <system_error>

#include "os/fs.h"

namespace quill::updater {
namespace {

// Links are not followed: the transaction renames and deletes links themselves.
PlanGuard::Key key_of(const std::filesystem::path& path) {
  std::error_code ignored;
  auto absolute = std::filesystem::absolute(path, ignored);
  if (absolute.empty()) absolute = path;
  PlanGuard::Key key{absolute.lexically_normal().native(), std::nullopt};
  if (auto info = os::symlink_metadata(path)) key.file.emplace(info->volume, info->index);
  return key;
}

}  // namespace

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
  const Key move_aside = key_of(move_aside_path(pair.destination));
  const bool own_source_deleted =
      move_aside.path == source.path || (move_aside.file && move_aside.file == source.file);
  if (own_source_deleted || destinations_.holds(destination) || destinations_.holds(move_aside) ||
      sources_.holds(move_aside) || move_asides_.holds(move_aside) ||
      move_asides_.holds(destination) || move_asides_.holds(source)) {
    return false;
  }
  destinations_.add(destination);
  sources_.add(source);
  move_asides_.add(move_aside);
  return true;
}

}  // namespace quill::updater
