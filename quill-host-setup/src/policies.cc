#include "policies.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "os/fs.h"
#include "os/path.h"
#include "os/registry.h"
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

// On Windows a policy the machine sets hides the same policy set for the user, lists included.
void gather_registry(std::string_view key, Gathered& gathered) {
  constexpr auto view = os::RegistryView::Native;  // Software\Policies is one key in both views
  bool flag_set = false;
  struct ListPolicy {
    const char* member;
    std::vector<std::pair<std::string, std::string>>* entries;
    bool set = false;
  };
  ListPolicy lists[] = {{"NativeMessagingBlocklist", &gathered.blocklist},
                        {"NativeMessagingAllowlist", &gathered.allowlist}};
  for (auto hive : {os::RegistryHive::LocalMachine, os::RegistryHive::CurrentUser}) {
    const RegistryPlace place{hive, view, std::string(key)};
    if (!flag_set) {
      auto flag = os::read_registry_dword(hive, place.key, "NativeMessagingUserLevelHosts", view);
      if (flag && *flag) {
        flag_set = true;
        if (**flag == 0) gathered.user_level_off = describe(place);
      }
    }
    for (ListPolicy& list : lists) {
      const RegistryPlace list_place{hive, view, place.key + "\\" + list.member};
      if (list.set || !os::registry_key_exists(hive, list_place.key, view)) continue;
      list.set = true;
      // Entries are the values 1, 2, ...: the browser stops at the first one missing.
      for (int index = 1;; ++index) {
        auto entry = os::read_registry_text(hive, list_place.key, std::to_string(index), view);
        if (!entry || !*entry) break;
        list.entries->emplace_back(**entry, describe(list_place));
      }
    }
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
  if (context.platform == Platform::Windows && !rules.windows_policies.empty()) {
    gather_registry(rules.windows_policies, gathered);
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
