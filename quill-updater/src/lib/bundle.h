#pragma once
// What the finisher knows of macOS application bundles (folders named *.app).

#include <filesystem>
#include <optional>

namespace quill::updater {

// The innermost bundle on `path` (the path rebuilt up to the last component that is a *.app
// name), or nothing. Only the path is looked at.
std::optional<std::filesystem::path> find_bundle_root(const std::filesystem::path& path);

}  // namespace quill::updater
