#include "leftovers.h"

#include <algorithm>
#include <string>
#include <system_error>

#include "os/fs.h"
#include "replace_files.h"

namespace quill::updater {

using std::filesystem::path;
using Native = path::string_type;

path staging_path(const path& destination) {
  path staged = destination;
  staged += ".new";
  return staged;
}

path numbered_aside_path(const path& destination, int number) {
  path aside = move_aside_path(destination);
  if (number > 0) aside += "-" + std::to_string(number);
  return aside;
}

path comparable_path(const path& file) {
  std::error_code ignored;
  path absolute = std::filesystem::absolute(file, ignored);
  if (absolute.empty()) absolute = file;
  return absolute.lexically_normal();
}

namespace {

// The number N of a name "<aside>-N", where N is 1 to 9 digits without a leading zero.
std::optional<int> aside_number(const Native& name, const Native& aside) {
  if (name.size() <= aside.size() + 1 || name.compare(0, aside.size(), aside) != 0 ||
      name[aside.size()] != '-') {
    return std::nullopt;
  }
  const Native digits = name.substr(aside.size() + 1);
  if (digits.size() > 9 || digits.front() == '0') return std::nullopt;
  int number = 0;
  for (const auto c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + static_cast<int>(c - '0');
  }
  return number;
}

}  // namespace

const std::set<Native>& LeftoverFinder::names_in(const path& dir) {
  auto found = listings_.find(dir);
  if (found != listings_.end()) return found->second;
  std::set<Native> names;
  if (auto listed = os::list_directory(dir.empty() ? path(".") : dir)) {
    for (const auto& name : *listed) names.insert(name.native());
  }
  return listings_.emplace(dir, std::move(names)).first->second;
}

Leftovers LeftoverFinder::find(const path& destination) {
  const path dir = destination.parent_path();
  const auto& names = names_in(dir);
  const auto usable = [&](const path& file) {
    return names.contains(file.filename().native()) && !protected_.contains(comparable_path(file));
  };
  Leftovers leftovers;
  if (const path staged = staging_path(destination); usable(staged)) leftovers.staged = staged;
  const path aside = move_aside_path(destination);
  if (usable(aside)) leftovers.set_aside.push_back({0, aside});
  const Native aside_name = aside.filename().native();
  Native prefix = aside_name;
  prefix.push_back('-');
  std::vector<SetAside> numbered;
  for (auto it = names.lower_bound(prefix);
       it != names.end() && it->compare(0, prefix.size(), prefix) == 0; ++it) {
    const Native& name = *it;
    if (const auto number = aside_number(name, aside_name)) {
      const path file = dir / name;
      if (!protected_.contains(comparable_path(file))) numbered.push_back({*number, file});
    }
  }
  std::sort(numbered.begin(), numbered.end(),
            [](const SetAside& a, const SetAside& b) { return a.number < b.number; });
  leftovers.set_aside.insert(leftovers.set_aside.end(), numbered.begin(), numbered.end());
  return leftovers;
}

}  // namespace quill::updater
