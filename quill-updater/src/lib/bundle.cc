#include "bundle.h"

namespace quill::updater {
namespace {

// A name with the extension "app" in any ASCII case; ".app" alone has no extension.
bool marks_bundle(const std::filesystem::path& component) {
  const auto extension = component.extension();  // ".app", or empty for ".app" and ".."
  const auto& ext = extension.native();
  if (ext.size() != 4) return false;
  const char expected[] = "app";
  for (std::size_t i = 0; i < 3; ++i) {
    auto c = ext[i + 1];
    if (c >= 'A' && c <= 'Z') c = static_cast<decltype(c)>(c - 'A' + 'a');
    if (c != static_cast<decltype(c)>(expected[i])) return false;
  }
  return true;
}

}  // namespace

std::optional<std::filesystem::path> find_bundle_root(const std::filesystem::path& path) {
  std::optional<std::filesystem::path> innermost;
  std::filesystem::path rebuilt;
  for (const auto& component : path) {
    rebuilt /= component;
    // Each later match replaces the earlier one, so "/A.app/Contents/B.app/x" gives
    // "/A.app/Contents/B.app".
    if (marks_bundle(component)) innermost = rebuilt;
  }
  return innermost;
}

}  // namespace quill::updater
