#include "policies.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "os/fs.h"
#include "os/path.h"
#include "os/text.h"

namespace quill::setup {

namespace {

// One source of policies, as the browser merges them: lists add up.
struct Gathered {
  std::string user_level_off;
  std::vector<std::pair<std::string, std::string>> blocklist, allowlist;  // entry, where
};

void gather_json(const nlohmann::json& policy, const std::string& where, Gathered& gathered) {
  if (!policy.is_object()) return;
  if (auto flag = policy.find("NativeMessagingUserLevelHosts");
      flag != policy.end() && *flag == false && gathered.user_level_off.empty()) {
    gathered.user_level_off = where;
  }
  for (auto [member, list] : {std::pair{"NativeMessagingBlocklist", &gathered.blocklist},
                              std::pair{"NativeMessagingAllowlist", &gathered.allowlist}}) {
    auto found = policy.find(member);
    if (found == policy.end() || !found->is_array()) continue;
    for (const auto& entry : *found) {
      if (entry.is_string()) list->emplace_back(entry.get<std::string>(), where);
    }
  }
}

void gather_folder(const fs::path& folder, Gathered& gathered) {
  auto files = os::list_directory(folder);
  if (!files) return;
  std::sort(files->begin(), files->end());
  for (const fs::path& name : *files) {
    if (name.extension() != ".json") continue;
    const fs::path file = os::join_path(folder, name);
    auto text = os::read_file(file);
    if (!text) continue;
    gather_json(nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false),
                os::display_text(file), gathered);
  }
}

}  // namespace

Policies read_policies(const BrowserRules& rules, const Context& context) {
  Gathered gathered;
  if (context.platform == Platform::Linux && rules.linux_policies) {
    if (auto folder = resolve(*rules.linux_policies, context.roots)) {
      gather_folder(*folder, gathered);
    }
  }
  Policies policies;
  policies.user_level_off = gathered.user_level_off;
  auto names = [&](const auto& list, const std::string& entry) {
    return std::find_if(list.begin(), list.end(),
                        [&](const auto& item) { return item.first == entry; });
  };
  if (names(gathered.allowlist, context.name) != gathered.allowlist.end()) return policies;
  for (const std::string& entry : {context.name, std::string("*")}) {
    if (auto found = names(gathered.blocklist, entry); found != gathered.blocklist.end()) {
      policies.blocked = "NativeMessagingBlocklist holds \"" + entry + "\" in " + found->second;
      break;
    }
  }
  return policies;
}

}  // namespace quill::setup
