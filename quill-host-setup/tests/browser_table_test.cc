#include <gtest/gtest.h>

#include <map>

#include "browser_table.h"
#include "roots.h"

namespace quill::setup {
namespace {

// A location as people write it: "$CONFIG/google-chrome/NativeMessagingHosts"; "-" for none.
std::string written(const std::optional<Location>& location) {
  if (!location) return "-";
  static const std::map<Anchor, std::string> anchors = {{Anchor::Home, "~"},
                                                        {Anchor::ConfigHome, "$CONFIG"},
                                                        {Anchor::DataHome, "$DATA"},
                                                        {Anchor::SystemRoot, ""},
                                                        {Anchor::LocalAppData, "%LOCALAPPDATA%"},
                                                        {Anchor::AppData, "%APPDATA%"},
                                                        {Anchor::ProgramData, "%PROGRAMDATA%"}};
  return anchors.at(location->anchor) + "/" + std::string(location->relative);
}

struct Row {
  Browser browser;
  Platform platform;
  std::string user;
  std::string machine;
};

// Where each browser reads manifests, per user and machine-wide ($CONFIG is XDG_CONFIG_HOME,
// else ~/.config). On Windows the folder is ours; the registry points at it.
const Row kFolders[] = {
    {Browser::Chrome, Platform::Linux, "$CONFIG/google-chrome/NativeMessagingHosts",
     "/etc/opt/chrome/native-messaging-hosts"},
    {Browser::Chromium, Platform::Linux, "$CONFIG/chromium/NativeMessagingHosts",
     "/etc/chromium/native-messaging-hosts"},
    {Browser::Edge, Platform::Linux, "$CONFIG/microsoft-edge/NativeMessagingHosts",
     "/etc/opt/edge/native-messaging-hosts"},
    {Browser::Brave, Platform::Linux, "$CONFIG/BraveSoftware/Brave-Browser/NativeMessagingHosts",
     "/etc/opt/brave/native-messaging-hosts"},
    {Browser::Vivaldi, Platform::Linux, "$CONFIG/vivaldi/NativeMessagingHosts",
     "/etc/opt/vivaldi/native-messaging-hosts"},
    {Browser::Firefox, Platform::Linux, "~/.mozilla/native-messaging-hosts",
     "/usr/lib/mozilla/native-messaging-hosts"},
    {Browser::Chrome, Platform::MacOS,
     "~/Library/Application Support/Google/Chrome/NativeMessagingHosts",
     "/Library/Google/Chrome/NativeMessagingHosts"},
    {Browser::Chromium, Platform::MacOS,
     "~/Library/Application Support/Chromium/NativeMessagingHosts",
     "/Library/Application Support/Chromium/NativeMessagingHosts"},
    {Browser::Edge, Platform::MacOS,
     "~/Library/Application Support/Microsoft Edge/NativeMessagingHosts",
     "/Library/Microsoft/Edge/NativeMessagingHosts"},
    {Browser::Brave, Platform::MacOS,
     "~/Library/Application Support/BraveSoftware/Brave-Browser/NativeMessagingHosts", "-"},
    {Browser::Vivaldi, Platform::MacOS,
     "~/Library/Application Support/Vivaldi/NativeMessagingHosts", "-"},
    {Browser::Firefox, Platform::MacOS,
     "~/Library/Application Support/Mozilla/NativeMessagingHosts",
     "/Library/Application Support/Mozilla/NativeMessagingHosts"},
    {Browser::Chrome, Platform::Windows, "%LOCALAPPDATA%/Quill/NativeMessagingHosts/chrome",
     "%PROGRAMDATA%/Quill/NativeMessagingHosts/chrome"},
    {Browser::Chromium, Platform::Windows, "%LOCALAPPDATA%/Quill/NativeMessagingHosts/chromium",
     "%PROGRAMDATA%/Quill/NativeMessagingHosts/chromium"},
    {Browser::Edge, Platform::Windows, "%LOCALAPPDATA%/Quill/NativeMessagingHosts/edge",
     "%PROGRAMDATA%/Quill/NativeMessagingHosts/edge"},
    // Brave and Vivaldi read Chrome's registry key, so they share Chrome's manifest.
    {Browser::Brave, Platform::Windows, "%LOCALAPPDATA%/Quill/NativeMessagingHosts/chrome",
     "%PROGRAMDATA%/Quill/NativeMessagingHosts/chrome"},
    {Browser::Vivaldi, Platform::Windows, "%LOCALAPPDATA%/Quill/NativeMessagingHosts/chrome",
     "%PROGRAMDATA%/Quill/NativeMessagingHosts/chrome"},
    {Browser::Firefox, Platform::Windows, "%LOCALAPPDATA%/Quill/NativeMessagingHosts/firefox",
     "%PROGRAMDATA%/Quill/NativeMessagingHosts/firefox"},
};

TEST(BrowserTableTest, ManifestFoldersPerSystemAndScope) {
  for (const Row& row : kFolders) {
    const SystemRules& rules = rules_of(row.browser).rules_for(row.platform);
    SCOPED_TRACE(std::string(rules_of(row.browser).id) + " on system " +
                 std::to_string(static_cast<int>(row.platform)));
    EXPECT_EQ(written(rules.user_folder), row.user);
    EXPECT_EQ(written(rules.system_folder), row.machine);
  }
  EXPECT_EQ(std::size(kFolders), browser_table().size() * 3);
  // Firefox on Linux also reads the lib64 folder, after lib.
  ASSERT_EQ(rules_of(Browser::Firefox).linux_rules.more_system_folders.size(), 1u);
  EXPECT_EQ(written(rules_of(Browser::Firefox).linux_rules.more_system_folders[0]),
            "/usr/lib64/mozilla/native-messaging-hosts");
}

TEST(BrowserTableTest, FlatpakSandboxes) {
  const std::map<Browser, std::pair<std::string, std::string>> expected = {
      {Browser::Chrome, {"com.google.Chrome", "config/google-chrome/NativeMessagingHosts"}},
      {Browser::Chromium, {"org.chromium.Chromium", "config/chromium/NativeMessagingHosts"}},
      {Browser::Edge, {"com.microsoft.Edge", "config/microsoft-edge/NativeMessagingHosts"}},
      {Browser::Brave,
       {"com.brave.Browser", "config/BraveSoftware/Brave-Browser/NativeMessagingHosts"}},
      {Browser::Vivaldi, {"com.vivaldi.Vivaldi", "config/vivaldi/NativeMessagingHosts"}},
      {Browser::Firefox, {"org.mozilla.firefox", ".mozilla/native-messaging-hosts"}},
  };
  for (const auto& [browser, sandbox] : expected) {
    EXPECT_EQ(rules_of(browser).flatpak_app, sandbox.first);
    EXPECT_EQ(rules_of(browser).flatpak_folder, sandbox.second);
  }
}

std::vector<std::string> described(const std::vector<RegistryPlace>& places) {
  std::vector<std::string> texts;
  for (const auto& place : places) texts.push_back(describe(place));
  return texts;
}

// The user's keys first, then the machine's 32-bit view, then its 64-bit view; within each,
// the browser's own key before the ones it falls back to.
TEST(BrowserTableTest, RegistryReadOrder) {
  const std::string hosts = "\\NativeMessagingHosts\\com.quill.host";
  EXPECT_EQ(described(registry_read_order(rules_of(Browser::Edge), "com.quill.host")),
            (std::vector<std::string>{
                "HKCU\\Software\\Microsoft\\Edge" + hosts,
                "HKCU\\Software\\Chromium" + hosts,
                "HKCU\\Software\\Google\\Chrome" + hosts,
                "HKLM (32-bit view)\\Software\\Microsoft\\Edge" + hosts,
                "HKLM (32-bit view)\\Software\\Chromium" + hosts,
                "HKLM (32-bit view)\\Software\\Google\\Chrome" + hosts,
                "HKLM (64-bit view)\\Software\\Microsoft\\Edge" + hosts,
                "HKLM (64-bit view)\\Software\\Chromium" + hosts,
                "HKLM (64-bit view)\\Software\\Google\\Chrome" + hosts,
            }));
  const std::map<Browser, std::string> own_key = {
      {Browser::Chrome, "Google\\Chrome"},  {Browser::Chromium, "Chromium"},
      {Browser::Edge, "Microsoft\\Edge"},   {Browser::Brave, "Google\\Chrome"},
      {Browser::Vivaldi, "Google\\Chrome"}, {Browser::Firefox, "Mozilla"}};
  for (const auto& [browser, key] : own_key) {
    EXPECT_EQ(describe(registry_write_place(rules_of(browser), Scope::User, "h")),
              "HKCU\\Software\\" + key + "\\NativeMessagingHosts\\h");
    EXPECT_EQ(describe(registry_write_place(rules_of(browser), Scope::System, "h")),
              "HKLM (64-bit view)\\Software\\" + key + "\\NativeMessagingHosts\\h");
  }
  EXPECT_EQ(
      described(registry_read_order(rules_of(Browser::Firefox), "h")),
      (std::vector<std::string>{"HKCU\\Software\\Mozilla\\NativeMessagingHosts\\h",
                                "HKLM (32-bit view)\\Software\\Mozilla\\NativeMessagingHosts\\h",
                                "HKLM (64-bit view)\\Software\\Mozilla\\NativeMessagingHosts\\h"}));
}

TEST(BrowserTableTest, BrowsersByName) {
  for (const auto& rules : browser_table()) EXPECT_EQ(browser_named(rules.id), rules.browser);
  EXPECT_EQ(browser_named("Chrome"), std::nullopt);
  EXPECT_EQ(browser_named("safari"), std::nullopt);
}

}  // namespace
}  // namespace quill::setup
