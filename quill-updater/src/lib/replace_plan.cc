#include "replace_plan.h"

#include <system_error>

#include "leftovers.h"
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
  const Key owned[] = {key_of(pair.destination), key_of(move_aside_path(pair.destination)),
                       key_of(staging_path(pair.destination))};
  const auto same = [](const Key& a, const Key& b) {
    return a.path == b.path || (a.file && a.file == b.file);
  };
  // Set aside or staged over its own source, the pair would lose its new content.
  if (same(owned[1], source) || same(owned[2], source) || taken_.holds(source)) return false;
  for (const auto& key : owned) {
    if (taken_.holds(key) || sources_.holds(key)) return false;
  }
  for (const auto& key : owned) taken_.add(key);
  sources_.add(source);
  return true;
}

}  // namespace quill::updater
