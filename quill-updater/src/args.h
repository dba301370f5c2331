#pragma once
// The finisher's parsed command line.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quill::updater {

struct Args {
  std::optional<std::filesystem::path> src_dir;
  std::optional<std::filesystem::path> src_file;
  std::optional<std::filesystem::path> install_dir;
  std::optional<std::filesystem::path> appimage;
  std::optional<std::string> app_version;
  std::optional<std::filesystem::path> relaunch;
  std::vector<std::string> relaunch_args;
  bool apply_only = false;
  // The new release's program watched this many seconds after the commit, the update undone
  // when it does not start.
  std::optional<int> verify_start{};
};

inline constexpr const char* kUpdaterVersion = "1.0.1";

}  // namespace quill::updater
