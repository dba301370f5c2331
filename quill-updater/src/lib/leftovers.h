#pragma once
// The names the replacement transaction gives a destination's other files, and finding those
// that an earlier run left behind. Only these names, derived from a destination, are ever
// treated as leftovers: a user's own notes.old is never one.

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace quill::updater {

// Where the new content is written and flushed before it is renamed into place: beside the
// destination (the same volume), quill.exe -> quill.exe.new.
std::filesystem::path staging_path(const std::filesystem::path& destination);

// The destination's set-aside name: 0 is the usual <name>.old; a number above 0 gives
// <name>.old-<number>, the name used while an older set-aside file cannot be deleted.
std::filesystem::path numbered_aside_path(const std::filesystem::path& destination, int number);

struct SetAside {
  int number = 0;
  std::filesystem::path path;
};

struct Leftovers {
  std::optional<std::filesystem::path> staged;
  std::vector<SetAside> set_aside;  // ascending numbers: the last one was set aside last
};

// Finds what earlier runs left beside destinations, listing each folder once. Paths in
// `protected_paths` (the files a transaction works on) are never reported.
class LeftoverFinder {
 public:
  explicit LeftoverFinder(std::set<std::filesystem::path> protected_paths = {})
      : protected_(std::move(protected_paths)) {}

  Leftovers find(const std::filesystem::path& destination);

 private:
  const std::set<std::filesystem::path::string_type>& names_in(const std::filesystem::path& dir);

  std::set<std::filesystem::path> protected_;
  std::map<std::filesystem::path, std::set<std::filesystem::path::string_type>> listings_;
};

// A path as the transaction compares it: absolute and normal.
std::filesystem::path comparable_path(const std::filesystem::path& path);

}  // namespace quill::updater
