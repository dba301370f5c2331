/*
 * Builds a base name from a destination and turns it into one that is free in the folder. The
 * folder is listed once, when the picker is built; pick then tests the base against that listing,
 * the claimed names and the disk, and adds a number if it is taken. No file is created here, so
 * claimed_ is what keeps a picked name from being given out again.
 */
#include "transaction/free_names.h"

#include <algorithm>
#include <optional>
#include <string>
#include <system_error>

#include "os/fs.h"
#include "os/text.h"

namespace quill::updater {

using std::filesystem::path;
using Native = path::string_type;

path comparable_path(const path& file) {
  std::error_code ignored;
  path absolute = std::filesystem::absolute(file, ignored);
  // absolute gives an empty path on failure; the path as given is then used, so it may stay
  // relative.
  if (absolute.empty()) absolute = file;
  return absolute.lexically_normal();
}

namespace {

bool is_unicode(const path& name) {
  return os::path_from_arg(os::display_text(name)).native() == name.native();
}

// The number N of a name "<base>-N", where N is 1 to 9 digits without a leading zero.
std::optional<int> numbered(const Native& name, const Native& base) {
  if (name.size() <= base.size() + 1 || name.compare(0, base.size(), base) != 0 ||
      name[base.size()] != '-') {
    return std::nullopt;
  }
  const Native digits = name.substr(base.size() + 1);
  // Nine digits reach 999999999 at most, so neither the sum below nor the next number up overflows
  // a 32-bit int.
  if (digits.size() > 9 || digits.front() == '0') return std::nullopt;
  int number = 0;
  for (const auto c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + static_cast<int>(c - '0');
  }
  return number;
}

}  // namespace

NamePicker::NamePicker(FileOps& ops, std::set<Native> reserved)
    : ops_(ops), claimed_(std::move(reserved)) {
  // If listing fails, listed_ stays empty and taken still looks each candidate up on disk.
  if (auto names = ops_.list_directory()) {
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
         ops_.symlink_metadata(path(name)).has_value();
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
    // With "a.new", "a.new-2" and "a.new-7" listed, this starts at 8 and leaves the gap at 3
    // alone. It goes on counting past names that only the disk lookup finds.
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

path move_aside_path(const path& destination) {
  const path extension = destination.extension();  // ".ext"; empty for ".config"
  path aside = destination;
  if (extension.empty()) return aside.replace_extension("old");
  const path old_extension = extension.native().substr(1);
  // An extension that does not survive the round trip through text is replaced by "old", not kept
  // in front of it.
  if (!is_unicode(old_extension)) return aside.replace_extension("old");
  path new_extension(".");
  new_extension += old_extension;
  new_extension += ".old";
  return aside.replace_extension(new_extension);
}

}  // namespace quill::updater
