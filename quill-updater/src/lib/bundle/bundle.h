#pragma once
// What the finisher knows of macOS application bundles (folders named *.app).

#include <filesystem>
#include <optional>
#include <string>

#include "transaction/file_ops.h"

namespace quill::updater {

// The innermost bundle on `path` (the path rebuilt up to the last component that is a *.app
// name), or nothing. Only the path is looked at.
std::optional<std::filesystem::path> find_bundle_root(const std::filesystem::path& path);

// The bundle's property list: <root>/Contents/Info.plist.
std::filesystem::path bundle_plist_path(const std::filesystem::path& bundle_root);
// The folder of the bundle's executables, the one a swap replaces files in: <root>/Contents/MacOS.
std::filesystem::path bundle_executables_folder(const std::filesystem::path& bundle_root);

inline constexpr const char* kDefaultExecutableName = "Quill Download Manager";

// The name of the bundle's main executable in Contents/MacOS, as its Info.plist names it, or
// the default name when the plist names none, cannot be read, or names something other than
// one plain file name.
std::string bundle_executable_name(const std::filesystem::path& bundle_root);
// The same, reading Info.plist through the bundle's opened Contents folder.
std::string bundle_executable_name(FileOps& contents);

}  // namespace quill::updater
