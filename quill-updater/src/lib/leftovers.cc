/*
 * Picks names for staged and set-aside files that are free in one folder. The constructor lists
 * the folder once; each pick then tests its candidate against that listing, the names already
 * claimed and the disk itself, and claims the result before returning it. Nothing is created on
 * disk here, so a claim holds only within one NamePicker.
 */
#include "leftovers.h"

#include <algorithm>
#include <optional>
#include <string>
#include <system_error>

#include "os/fs.h"
#include "replace_files.h"

namespace quill::updater {

using std::filesystem::path;
using Native = path::string_type;

path comparable_path(const path& file) {
  std::error_code ignored;
  path absolute = std::filesystem::absolute(file, ignored);
  // std::filesystem::absolute gives an empty path when it fails; the path as given is then
  // normalised instead.
  if (absolute.empty()) absolute = file;
  return absolute.lexically_normal();
}

namespace {

// The number N of a name "<base>-N", where N is 1 to 9 digits without a leading zero.
std::optional<int> numbered(const Native& name, const Native& base) {
  // The size test comes first: it keeps the index of '-' in range and leaves at least one
  // character for digits.front().
  if (name.size() <= base.size() + 1 || name.compare(0, base.size(), base) != 0 ||
      name[base.size()] != '-') {
    return std::nullopt;
  }
  const Native digits = name.substr(base.size() + 1);
  // Nine digits reach 999999999 at most, so neither the sum below nor the caller's highest + 1
  // overflows an int.
  if (digits.size() > 9 || digits.front() == '0') return std::nullopt;
  int number = 0;
  for (const auto c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + static_cast<int>(c - '0');
  }
  return number;
}

}  // namespace

NamePicker::NamePicker(path folder, std::set<Native> reserved)
    : folder_(std::move(folder)), claimed_(std::move(reserved)) {
  if (auto names = os::list_directory(folder_.empty() ? path(".") : folder_)) {
    for (const auto& name : *names) listed_.insert(name.native());
  }
}

path NamePicker::staging_name(const path& destination) {
  path staged = destination.filename();
  staged += ".new";
  return pick(staged);
}

path NamePicker::aside_name(const path& destination) {
  return pick(move_aside_path(destination).filename());
}

bool NamePicker::taken(const Native& name) const {
  // The listing may be stale, and a name differing only in letter case is taken on Windows.
  return listed_.contains(name) || claimed_.contains(name) ||
         os::symlink_metadata(folder_ / name).has_value();
}

path NamePicker::pick(const path& base) {
  Native name = base.native();
  if (taken(name)) {
    int highest = 0;
    for (const auto* names : {&listed_, &claimed_}) {
      for (const auto& other : *names) {
        if (const auto number = numbered(other, base.native()))
          highest = std::max(highest, *number);
      }
    }
    // With quill.exe.new, quill.exe.new-2 and quill.exe.new-5 listed, this starts at 6; gaps are
    // not reused. It goes on counting because the disk may hold a name the listing lacks.
    for (int number = highest + 1;; ++number) {
      path candidate = base;
      candidate += "-" + std::to_string(number);
      name = candidate.native();
      if (!taken(name)) break;
    }
  }
  claimed_.insert(name);
  return path(name);
}

}  // namespace quill::updater
