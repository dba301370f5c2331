#include "policies.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "os/fs.h"
#include "os/path.h"
#include "os/registry.h"
#include "os/regular_file.h"
#include "os/text.h"

namespace quill::setup {

namespace {

// Policy files list a browser's settings; an administrator's lists can grow long, not this long.
constexpr std::size_t kMaxPolicyFileSize = 16 << 20;

// The policies as the browser settles them: sources are taken in the browser's order of
// priority and the first one that sets a policy decides it; a list is never merged with
// another source's.
struct Gathered {
  struct Flag {
    bool set = false;
    std::string off_in;  // where it is false
  } user_level;
  struct List {
    explicit List(const char* name) : member(name) {}
    const char* member;
    bool set = false;
    std::vector<std::string> entries;
    std::string where;
    bool holds(const std::string& entry) const {
      return std::find(entries.begin(), entries.end(), entry) != entries.end();
    }
  };
  List blocklist{"NativeMessagingBlocklist"};
  List allowlist{"NativeMessagingAllowlist"};
};

void gather_json(const nlohmann::json& policy, const std::string& where, Gathered& gathered) {
  if (!policy.is_object()) return;
  // A value of the wrong type fails the browser's schema and is dropped.
  if (auto flag = policy.find("NativeMessagingUserLevelHosts");
      flag != policy.end() && flag->is_boolean() && !gathered.user_level.set) {
    gathered.user_level = {true, *flag == false ? where : ""};
  }
  for (Gathered::List* list : {&gathered.blocklist, &gathered.allowlist}) {
    auto found = policy.find(list->member);
    if (list->set || found == policy.end() || !found->is_array()) continue;
    list->set = true;
    list->where = where;
    for (const auto& entry : *found) {
      if (entry.is_string()) list->entries.push_back(entry.get<std::string>());
    }
  }
}

// Linux: the last file in name order wins.
void gather_folder(const fs::path& folder, Gathered& gathered) {
  auto files = os::list_directory(folder);
  if (!files) return;
  std::sort(files->rbegin(), files->rend());
  for (const fs::path& name : *files) {
    if (name.extension() != ".json") continue;
    const fs::path file = os::join_path(folder, name);
    auto text = os::read_regular_file(file, kMaxPolicyFileSize);
    if (!text) continue;
    gather_json(nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false),
                os::display_text(file), gathered);
  }
}

// Windows: the machine's key wins over the user's.
void gather_registry(std::string_view key, Gathered& gathered) {
  constexpr auto view = os::RegistryView::Native;  // Software\Policies is one key in both views
  for (auto hive : {os::RegistryHive::LocalMachine, os::RegistryHive::CurrentUser}) {
    const RegistryPlace place{hive, view, std::string(key)};
    if (!gathered.user_level.set) {
      auto flag = os::read_registry_dword(hive, place.key, "NativeMessagingUserLevelHosts", view);
      if (flag && *flag) gathered.user_level = {true, **flag == 0 ? describe(place) : ""};
    }
    for (Gathered::List* list : {&gathered.blocklist, &gathered.allowlist}) {
      const RegistryPlace list_place{hive, view, place.key + "\\" + list->member};
      if (list->set || !os::registry_key_exists(hive, list_place.key, view)) continue;
      list->set = true;
      list->where = describe(list_place);
      // Entries are the values 1, 2, ...: the browser stops at the first one missing.
      for (int index = 1;; ++index) {
        auto entry = os::read_registry_text(hive, list_place.key, std::to_string(index), view);
        if (!entry || !*entry) break;
        list->entries.push_back(**entry);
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
  policies.user_level_off = gathered.user_level.off_in;
  if (gathered.allowlist.holds(context.name)) return policies;
  for (const std::string& entry : {context.name, std::string("*")}) {
    if (gathered.blocklist.holds(entry)) {
      policies.blocked =
          "NativeMessagingBlocklist holds \"" + entry + "\" in " + gathered.blocklist.where;
      break;
    }
  }
  return policies;
}

}  // namespace quill::setup
