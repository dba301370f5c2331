#include "browser_table.h"

#include <algorithm>

namespace quill::setup {

namespace {

using enum Anchor;

// Windows keeps our manifests in our own folder, one per registry key written (Chrome, Brave
// and Vivaldi share Chrome's key, so they share its manifest too).
SystemRules windows_folder(std::string_view user, std::string_view machine,
                           std::vector<Location> presence) {
  return {Location{LocalAppData, user}, Location{ProgramData, machine}, {}, std::move(presence)};
}

const std::vector<BrowserRules>& table() {
  static const std::vector<BrowserRules> rows = {
      {Browser::Chrome,
       "chrome",
       "Google Chrome",
       Family::Chromium,
       {Location{ConfigHome, "google-chrome/NativeMessagingHosts"},
        Location{SystemRoot, "etc/opt/chrome/native-messaging-hosts"},
        {},
        {{ConfigHome, "google-chrome"}, {SystemRoot, "opt/google/chrome"}}},
       {Location{Home, "Library/Application Support/Google/Chrome/NativeMessagingHosts"},
        Location{SystemRoot, "Library/Google/Chrome/NativeMessagingHosts"},
        {},
        {{Home, "Library/Application Support/Google/Chrome"},
         {SystemRoot, "Applications/Google Chrome.app"}}},
       windows_folder("Quill/NativeMessagingHosts/chrome", "Quill/NativeMessagingHosts/chrome",
                      {{LocalAppData, "Google/Chrome/User Data"}}),
       {"Google\\Chrome"},
       "chrome.exe",
       "com.google.Chrome",
       "config/google-chrome/NativeMessagingHosts"},
      {Browser::Chromium,
       "chromium",
       "Chromium",
       Family::Chromium,
       {Location{ConfigHome, "chromium/NativeMessagingHosts"},
        Location{SystemRoot, "etc/chromium/native-messaging-hosts"},
        {},
        {{ConfigHome, "chromium"},
         {SystemRoot, "usr/lib/chromium"},
         {SystemRoot, "usr/lib/chromium-browser"}}},
       {Location{Home, "Library/Application Support/Chromium/NativeMessagingHosts"},
        Location{SystemRoot, "Library/Application Support/Chromium/NativeMessagingHosts"},
        {},
        {{Home, "Library/Application Support/Chromium"},
         {SystemRoot, "Applications/Chromium.app"}}},
       windows_folder("Quill/NativeMessagingHosts/chromium", "Quill/NativeMessagingHosts/chromium",
                      {{LocalAppData, "Chromium/User Data"}}),
       {"Chromium", "Google\\Chrome"},
       "",
       "org.chromium.Chromium",
       "config/chromium/NativeMessagingHosts"},
      {Browser::Edge,
       "edge",
       "Microsoft Edge",
       Family::Chromium,
       {Location{ConfigHome, "microsoft-edge/NativeMessagingHosts"},
        Location{SystemRoot, "etc/opt/edge/native-messaging-hosts"},
        {},
        {{ConfigHome, "microsoft-edge"}, {SystemRoot, "opt/microsoft/msedge"}}},
       {Location{Home, "Library/Application Support/Microsoft Edge/NativeMessagingHosts"},
        Location{SystemRoot, "Library/Microsoft/Edge/NativeMessagingHosts"},
        {},
        {{Home, "Library/Application Support/Microsoft Edge"},
         {SystemRoot, "Applications/Microsoft Edge.app"}}},
       windows_folder("Quill/NativeMessagingHosts/edge", "Quill/NativeMessagingHosts/edge",
                      {{LocalAppData, "Microsoft/Edge/User Data"}}),
       {"Microsoft\\Edge", "Chromium", "Google\\Chrome"},
       "msedge.exe",
       "com.microsoft.Edge",
       "config/microsoft-edge/NativeMessagingHosts"},
      {Browser::Brave,
       "brave",
       "Brave",
       Family::Chromium,
       {Location{ConfigHome, "BraveSoftware/Brave-Browser/NativeMessagingHosts"},
        Location{SystemRoot, "etc/opt/brave/native-messaging-hosts"},
        {},
        {{ConfigHome, "BraveSoftware/Brave-Browser"}, {SystemRoot, "opt/brave.com/brave"}}},
       {Location{Home,
                 "Library/Application Support/BraveSoftware/Brave-Browser/NativeMessagingHosts"},
        std::nullopt,
        {},
        {{Home, "Library/Application Support/BraveSoftware/Brave-Browser"},
         {SystemRoot, "Applications/Brave Browser.app"}}},
       windows_folder("Quill/NativeMessagingHosts/chrome", "Quill/NativeMessagingHosts/chrome",
                      {{LocalAppData, "BraveSoftware/Brave-Browser/User Data"}}),
       {"Google\\Chrome"},
       "brave.exe",
       "com.brave.Browser",
       "config/BraveSoftware/Brave-Browser/NativeMessagingHosts"},
      {Browser::Vivaldi,
       "vivaldi",
       "Vivaldi",
       Family::Chromium,
       {Location{ConfigHome, "vivaldi/NativeMessagingHosts"},
        Location{SystemRoot, "etc/opt/vivaldi/native-messaging-hosts"},
        {},
        {{ConfigHome, "vivaldi"}, {SystemRoot, "opt/vivaldi"}}},
       {Location{Home, "Library/Application Support/Vivaldi/NativeMessagingHosts"},
        std::nullopt,
        {},
        {{Home, "Library/Application Support/Vivaldi"}, {SystemRoot, "Applications/Vivaldi.app"}}},
       windows_folder("Quill/NativeMessagingHosts/chrome", "Quill/NativeMessagingHosts/chrome",
                      {{LocalAppData, "Vivaldi/User Data"}}),
       {"Google\\Chrome"},
       "vivaldi.exe",
       "com.vivaldi.Vivaldi",
       "config/vivaldi/NativeMessagingHosts"},
      {Browser::Firefox,
       "firefox",
       "Firefox",
       Family::Firefox,
       {Location{Home, ".mozilla/native-messaging-hosts"},
        Location{SystemRoot, "usr/lib/mozilla/native-messaging-hosts"},
        {Location{SystemRoot, "usr/lib64/mozilla/native-messaging-hosts"}},
        {{Home, ".mozilla/firefox"},
         {SystemRoot, "usr/lib/firefox"},
         {SystemRoot, "usr/lib/firefox-esr"}}},
       {Location{Home, "Library/Application Support/Mozilla/NativeMessagingHosts"},
        Location{SystemRoot, "Library/Application Support/Mozilla/NativeMessagingHosts"},
        {},
        {{Home, "Library/Application Support/Firefox"}, {SystemRoot, "Applications/Firefox.app"}}},
       windows_folder("Quill/NativeMessagingHosts/firefox", "Quill/NativeMessagingHosts/firefox",
                      {{AppData, "Mozilla/Firefox"}}),
       {"Mozilla"},
       "firefox.exe",
       "org.mozilla.firefox",
       ".mozilla/native-messaging-hosts"},
  };
  return rows;
}

std::string hosts_key(std::string_view browser_key, std::string_view name) {
  std::string key = "Software\\";
  key += browser_key;
  key += "\\NativeMessagingHosts\\";
  key += name;
  return key;
}

}  // namespace

const SystemRules& BrowserRules::rules_for(Platform platform) const {
  switch (platform) {
    case Platform::MacOS:
      return macos_rules;
    case Platform::Windows:
      return windows_rules;
    case Platform::Linux:
      break;
  }
  return linux_rules;
}

std::span<const BrowserRules> browser_table() { return table(); }

const BrowserRules& rules_of(Browser browser) {
  return *std::find_if(table().begin(), table().end(),
                       [&](const BrowserRules& rules) { return rules.browser == browser; });
}

std::optional<Browser> browser_named(std::string_view id) {
  for (const auto& rules : table()) {
    if (rules.id == id) return rules.browser;
  }
  return std::nullopt;
}

std::string_view family_name(Family family) {
  return family == Family::Chromium ? "Chromium family" : "Firefox";
}

std::string_view scope_name(Scope scope) { return scope == Scope::User ? "user" : "machine"; }

std::vector<RegistryPlace> registry_read_order(const BrowserRules& rules, std::string_view name) {
  using os::RegistryHive;
  using os::RegistryView;
  std::vector<RegistryPlace> places;
  for (auto [hive, view] : {std::pair{RegistryHive::CurrentUser, RegistryView::Native},
                            std::pair{RegistryHive::LocalMachine, RegistryView::Bits32},
                            std::pair{RegistryHive::LocalMachine, RegistryView::Bits64}}) {
    for (std::string_view key : rules.registry_keys) {
      places.push_back({hive, view, hosts_key(key, name)});
    }
  }
  return places;
}

RegistryPlace registry_write_place(const BrowserRules& rules, Scope scope, std::string_view name) {
  if (scope == Scope::User) {
    return {os::RegistryHive::CurrentUser, os::RegistryView::Native,
            hosts_key(rules.registry_keys.front(), name)};
  }
  return {os::RegistryHive::LocalMachine, os::RegistryView::Bits64,
          hosts_key(rules.registry_keys.front(), name)};
}

std::string describe(const RegistryPlace& place) {
  std::string text;
  if (place.hive == os::RegistryHive::CurrentUser) {
    text = "HKCU";
  } else {
    text = "HKLM";
    if (place.view == os::RegistryView::Bits32) text += " (32-bit view)";
    if (place.view == os::RegistryView::Bits64) text += " (64-bit view)";
  }
  return text + "\\" + place.key;
}

std::string app_paths_key(const BrowserRules& rules) {
  return "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\" +
         std::string(rules.app_paths_exe);
}

}  // namespace quill::setup
