/*
 * Checks the browser table against values spelled out by hand: manifest folders, Flatpak
 * sandboxes, registry keys and command-line names. Locations and registry places are first turned
 * into text by written() and described(), so that a failure shows readable paths and an ordered
 * list can be compared in one step. The expected values are literals and not computed from the
 * table, so a change to the table's folders has to be repeated here on purpose.
 */
#include <gtest/gtest.h>

#include <map>

#include "browser_table.h"
#include "roots.h"

namespace quill::setup {
namespace {

// Folders as people write them: "$CONFIG/google-chrome/NativeMessagingHosts", several joined
// by ", ", "(read only)" after one that install leaves alone; "-" for none.
std::string written(const std::vector<Location>& locations) {
  // An explicit mark for "no folder" keeps an empty list apart from a row whose text was
  // forgotten: an empty string in kFolders can never match.
  if (locations.empty()) return "-";
  // SystemRoot maps to an empty string because the slash is added when the parts are joined:
  // "etc/opt/chrome/native-messaging-hosts" then reads as the usual absolute path. An anchor that
  // is absent from this map makes at() throw, so a new anchor used by the table needs an entry
  // here too.
  static const std::map<Anchor, std::string> anchors = {{Anchor::Home, "~"},
                                                        {Anchor::ConfigHome, "$CONFIG"},
                                                        {Anchor::DataHome, "$DATA"},
                                                        {Anchor::SystemRoot, ""},
                                                        {Anchor::LocalAppData, "%LOCALAPPDATA%"},
                                                        {Anchor::AppData, "%APPDATA%"},
                                                        {Anchor::ProgramData, "%PROGRAMDATA%"}};
  std::string text;
  for (const Location& location : locations) {
    // The separator goes in front of each entry but the first, which leaves no trailing comma to
    // trim.
    if (!text.empty()) text += ", ";
    text += anchors.at(location.anchor) + "/" + std::string(location.relative);
    // The mark follows its own folder and not the whole list. For Firefox on Linux, machine-wide,
    // the /usr/lib folder stands bare and only the /usr/lib64 one after it carries "(read only)".
    if (!location.written) text += " (read only)";
  }
  return text;
}

// The expected folders of one browser on one system. Both texts use the notation of written(),
// including its ", " and "(read only)", because they are compared as whole strings.
struct Row {
  Browser browser;
  Platform platform;
  // Expected for Scope::User.
  std::string user;
  // Expected for Scope::System; "-" where the browser has no machine-wide folder, as with Brave on
  // macOS.
  std::string machine;
};

// Where each browser reads manifests, per user and machine-wide, in its order ($CONFIG is
// XDG_CONFIG_HOME, else ~/.config). On Windows the folder is ours and the registry points at
// it: browsers that read the same key share one manifest.
const Row kFolders[] = {
    {Browser::Chrome, Platform::Linux, "$CONFIG/google-chrome/NativeMessagingHosts",
     "/etc/opt/chrome/native-messaging-hosts"},
    {Browser::Chrome, Platform::MacOS,
     "~/Library/Application Support/Google/Chrome/NativeMessagingHosts",
     "/Library/Google/Chrome/NativeMessagingHosts"},
    {Browser::Chrome, Platform::Windows, "%LOCALAPPDATA%/Quill/NativeMessagingHosts/chrome",
     "%PROGRAMDATA%/Quill/NativeMessagingHosts/chrome"},
    {Browser::ChromeBeta, Platform::Linux, "$CONFIG/google-chrome-beta/NativeMessagingHosts",
     "/etc/opt/chrome/native-messaging-hosts"},
    {Browser::ChromeBeta, Platform::MacOS,
     "~/Library/Application Support/Google/Chrome Beta/NativeMessagingHosts",
     "/Library/Google/Chrome/NativeMessagingHosts"},
    {Browser::ChromeBeta, Platform::Windows, "%LOCALAPPDATA%/Quill/NativeMessagingHosts/chrome",
     "%PROGRAMDATA%/Quill/NativeMessagingHosts/chrome"},
    {Browser::ChromeDev, Platform::Linux, "$CONFIG/google-chrome-unstable/NativeMessagingHosts",
     "/etc/opt/chrome/native-messaging-hosts"},
    {Browser::ChromeDev, Platform::MacOS, "-", "-"},
    {Browser::ChromeDev, Platform::Windows, "%LOCALAPPDATA%/Quill/NativeMessagingHosts/chrome",
     "%PROGRAMDATA%/Quill/NativeMessagingHosts/chrome"},
    {Browser::ChromeCanary, Platform::Linux, "$CONFIG/google-chrome-canary/NativeMessagingHosts",
     "/etc/opt/chrome/native-messaging-hosts"},
    {Browser::ChromeCanary, Platform::MacOS,
     "~/Library/Application Support/Google/Chrome Canary/NativeMessagingHosts",
     "/Library/Google/Chrome/NativeMessagingHosts"},
    {Browser::ChromeCanary, Platform::Windows, "%LOCALAPPDATA%/Quill/NativeMessagingHosts/chrome",
     "%PROGRAMDATA%/Quill/NativeMessagingHosts/chrome"},
    {Browser::ChromeForTesting, Platform::Linux,
     "$CONFIG/google-chrome-for-testing/NativeMessagingHosts",
     "/etc/chromium/native-messaging-hosts"},
    {Browser::ChromeForTesting, Platform::MacOS,
     "~/Library/Application Support/Google/Chrome for Testing/NativeMessagingHosts, "
     "~/Library/Application Support/Google/ChromeForTesting/NativeMessagingHosts",
     "/Library/Application Support/Chromium/NativeMessagingHosts"},
    {Browser::ChromeForTesting, Platform::Windows,
     "%LOCALAPPDATA%/Quill/NativeMessagingHosts/chrome",
     "%PROGRAMDATA%/Quill/NativeMessagingHosts/chrome"},
    {Browser::Chromium, Platform::Linux, "$CONFIG/chromium/NativeMessagingHosts",
     "/etc/chromium/native-messaging-hosts"},
    {Browser::Chromium, Platform::MacOS,
     "~/Library/Application Support/Chromium/NativeMessagingHosts",
     "/Library/Application Support/Chromium/NativeMessagingHosts"},
    {Browser::Chromium, Platform::Windows, "%LOCALAPPDATA%/Quill/NativeMessagingHosts/chromium",
     "%PROGRAMDATA%/Quill/NativeMessagingHosts/chromium"},
    {Browser::Edge, Platform::Linux, "$CONFIG/microsoft-edge/NativeMessagingHosts",
     "/etc/opt/edge/native-messaging-hosts"},
    {Browser::Edge, Platform::MacOS,
     "~/Library/Application Support/Microsoft Edge/NativeMessagingHosts",
     "/Library/Microsoft/Edge/NativeMessagingHosts"},
    {Browser::Edge, Platform::Windows, "%LOCALAPPDATA%/Quill/NativeMessagingHosts/edge",
     "%PROGRAMDATA%/Quill/NativeMessagingHosts/edge"},
    {Browser::EdgeBeta, Platform::Linux, "$CONFIG/microsoft-edge-beta/NativeMessagingHosts",
     "/etc/opt/edge/native-messaging-hosts"},
    {Browser::EdgeBeta, Platform::MacOS,
     "~/Library/Application Support/Microsoft Edge Beta/NativeMessagingHosts", "-"},
    {Browser::EdgeBeta, Platform::Windows, "%LOCALAPPDATA%/Quill/NativeMessagingHosts/edge",
     "%PROGRAMDATA%/Quill/NativeMessagingHosts/edge"},
    {Browser::EdgeDev, Platform::Linux, "$CONFIG/microsoft-edge-dev/NativeMessagingHosts",
     "/etc/opt/edge/native-messaging-hosts"},
    {Browser::EdgeDev, Platform::MacOS,
     "~/Library/Application Support/Microsoft Edge Dev/NativeMessagingHosts", "-"},
    {Browser::EdgeDev, Platform::Windows, "%LOCALAPPDATA%/Quill/NativeMessagingHosts/edge",
     "%PROGRAMDATA%/Quill/NativeMessagingHosts/edge"},
    {Browser::EdgeCanary, Platform::Linux, "-", "-"},
    {Browser::EdgeCanary, Platform::MacOS,
     "~/Library/Application Support/Microsoft Edge Canary/NativeMessagingHosts", "-"},
    {Browser::EdgeCanary, Platform::Windows, "%LOCALAPPDATA%/Quill/NativeMessagingHosts/edge",
     "%PROGRAMDATA%/Quill/NativeMessagingHosts/edge"},
    {Browser::Brave, Platform::Linux, "$CONFIG/BraveSoftware/Brave-Browser/NativeMessagingHosts",
     "/etc/opt/brave/native-messaging-hosts"},
    {Browser::Brave, Platform::MacOS,
     "~/Library/Application Support/BraveSoftware/Brave-Browser/NativeMessagingHosts", "-"},
    {Browser::Brave, Platform::Windows, "%LOCALAPPDATA%/Quill/NativeMessagingHosts/chrome",
     "%PROGRAMDATA%/Quill/NativeMessagingHosts/chrome"},
    {Browser::Vivaldi, Platform::Linux, "$CONFIG/vivaldi/NativeMessagingHosts",
     "/etc/opt/vivaldi/native-messaging-hosts"},
    {Browser::Vivaldi, Platform::MacOS,
     "~/Library/Application Support/Vivaldi/NativeMessagingHosts", "-"},
    {Browser::Vivaldi, Platform::Windows, "%LOCALAPPDATA%/Quill/NativeMessagingHosts/chrome",
     "%PROGRAMDATA%/Quill/NativeMessagingHosts/chrome"},
    {Browser::Opera, Platform::Linux, "$CONFIG/google-chrome/NativeMessagingHosts",
     "/etc/opt/chrome/native-messaging-hosts"},
    {Browser::Opera, Platform::MacOS,
     "~/Library/Application Support/Google/Chrome/NativeMessagingHosts",
     "/Library/Google/Chrome/NativeMessagingHosts"},
    {Browser::Opera, Platform::Windows, "%LOCALAPPDATA%/Quill/NativeMessagingHosts/chrome",
     "%PROGRAMDATA%/Quill/NativeMessagingHosts/chrome"},
    {Browser::OperaGx, Platform::Linux, "-", "-"},
    {Browser::OperaGx, Platform::MacOS,
     "~/Library/Application Support/Google/Chrome/NativeMessagingHosts",
     "/Library/Google/Chrome/NativeMessagingHosts"},
    {Browser::OperaGx, Platform::Windows, "%LOCALAPPDATA%/Quill/NativeMessagingHosts/chrome",
     "%PROGRAMDATA%/Quill/NativeMessagingHosts/chrome"},
    {Browser::Thorium, Platform::Linux, "$CONFIG/thorium/NativeMessagingHosts",
     "/etc/chromium/native-messaging-hosts"},
    {Browser::Thorium, Platform::MacOS,
     "~/Library/Application Support/Thorium/NativeMessagingHosts",
     "/Library/Application Support/Chromium/NativeMessagingHosts"},
    {Browser::Thorium, Platform::Windows, "%LOCALAPPDATA%/Quill/NativeMessagingHosts/chromium",
     "%PROGRAMDATA%/Quill/NativeMessagingHosts/chromium"},
    {Browser::Arc, Platform::Linux, "-", "-"},
    {Browser::Arc, Platform::MacOS,
     "~/Library/Application Support/Arc/User Data/NativeMessagingHosts", "-"},
    {Browser::Arc, Platform::Windows, "-", "-"},
    {Browser::Firefox, Platform::Linux, "~/.mozilla/native-messaging-hosts",
     "/usr/lib/mozilla/native-messaging-hosts, /usr/lib64/mozilla/native-messaging-hosts (read "
     "only)"},
    {Browser::Firefox, Platform::MacOS,
     "~/Library/Application Support/Mozilla/NativeMessagingHosts",
     "/Library/Application Support/Mozilla/NativeMessagingHosts"},
    {Browser::Firefox, Platform::Windows, "%LOCALAPPDATA%/Quill/NativeMessagingHosts/firefox",
     "%PROGRAMDATA%/Quill/NativeMessagingHosts/firefox"},
    {Browser::LibreWolf, Platform::Linux, "~/.librewolf/native-messaging-hosts",
     "/usr/lib/librewolf/native-messaging-hosts"},
    {Browser::LibreWolf, Platform::MacOS,
     "~/Library/Application Support/LibreWolf/NativeMessagingHosts", "-"},
    {Browser::LibreWolf, Platform::Windows, "%LOCALAPPDATA%/Quill/NativeMessagingHosts/firefox",
     "%PROGRAMDATA%/Quill/NativeMessagingHosts/firefox"},
    {Browser::Waterfox, Platform::Linux, "~/.mozilla/native-messaging-hosts",
     "/usr/lib/mozilla/native-messaging-hosts, /usr/lib64/mozilla/native-messaging-hosts (read "
     "only)"},
    {Browser::Waterfox, Platform::MacOS,
     "~/Library/Application Support/Mozilla/NativeMessagingHosts",
     "/Library/Application Support/Mozilla/NativeMessagingHosts"},
    {Browser::Waterfox, Platform::Windows, "%LOCALAPPDATA%/Quill/NativeMessagingHosts/firefox",
     "%PROGRAMDATA%/Quill/NativeMessagingHosts/firefox"},
    {Browser::Zen, Platform::Linux, "~/.mozilla/native-messaging-hosts",
     "/usr/lib/mozilla/native-messaging-hosts, /usr/lib64/mozilla/native-messaging-hosts (read "
     "only)"},
    {Browser::Zen, Platform::MacOS, "~/Library/Application Support/Mozilla/NativeMessagingHosts",
     "/Library/Application Support/Mozilla/NativeMessagingHosts"},
    {Browser::Zen, Platform::Windows, "%LOCALAPPDATA%/Quill/NativeMessagingHosts/firefox",
     "%PROGRAMDATA%/Quill/NativeMessagingHosts/firefox"},
    {Browser::Thunderbird, Platform::Linux, "~/.mozilla/native-messaging-hosts",
     "/usr/lib/mozilla/native-messaging-hosts, /usr/lib64/mozilla/native-messaging-hosts (read "
     "only)"},
    {Browser::Thunderbird, Platform::MacOS, "~/Library/Mozilla/NativeMessagingHosts",
     "/Library/Application Support/Mozilla/NativeMessagingHosts"},
    {Browser::Thunderbird, Platform::Windows, "%LOCALAPPDATA%/Quill/NativeMessagingHosts/firefox",
     "%PROGRAMDATA%/Quill/NativeMessagingHosts/firefox"},
};

// The system is passed to folders_read() as an argument, so the rows for Linux, macOS and Windows
// are checked whichever of them the test runs on.
TEST(BrowserTableTest, ManifestFoldersPerSystemAndScope) {
  for (const Row& row : kFolders) {
    const BrowserRules& rules = rules_of(row.browser);
    // Adds the browser's id and the system to failures from this turn of the loop; without it a
    // mismatch would not say which row it came from. The system appears as the number of its
    // enumerator, because the enum is cast to int.
    SCOPED_TRACE(std::string(rules.id) + " on system " +
                 std::to_string(static_cast<int>(row.platform)));
    // Comparing the joined text checks the order of the folders and their read-only marks as well
    // as the paths. Chrome for Testing on macOS, with its two per-user folders, would fail if they
    // were swapped.
    EXPECT_EQ(written(folders_read(rules, row.platform, Scope::User)), row.user);
    EXPECT_EQ(written(folders_read(rules, row.platform, Scope::System)), row.machine);
  }
  // Each browser needs one row per system, even if it has no folders there: the 63 rows stand for
  // 21 browsers. A browser added to the table fails here until its three rows are written. Only
  // the counts are compared, so keep each pair of browser and system to a single row.
  EXPECT_EQ(std::size(kFolders), browser_table().size() * 3);
}

// Covers the two table fields that registrations_for() uses for a sandbox: the app id, which names
// the folder below ~/.var/app, and the manifest folder inside it.
TEST(BrowserTableTest, FlatpakSandboxes) {
  // The folders are relative to the app's own folder, where Flatpak keeps the configuration in
  // "config" without a dot. Chrome's full path is thus
  // ~/.var/app/com.google.Chrome/config/google-chrome/NativeMessagingHosts. Firefox has its folder
  // directly below the app's folder, as it does below the home folder outside the sandbox.
  // Browsers that are not listed here are not checked by this test.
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
    // The id has to match letter for letter, capitals included: flatpak_app_folder() looks for a
    // directory of this name, and a misspelt one would make the installed Flatpak look absent.
    EXPECT_EQ(rules_of(browser).flatpak_app, sandbox.first);
    EXPECT_EQ(rules_of(browser).flatpak_folder, sandbox.second);
  }
}

// Keeps the order of the places, so comparing two results also compares which key a browser looks
// at first.
std::vector<std::string> described(const std::vector<RegistryPlace>& places) {
  std::vector<std::string> texts;
  for (const auto& place : places) texts.push_back(describe(place));
  return texts;
}

// The user's keys first, then the machine's 32-bit view, then its 64-bit view; within each,
// the browser's own key before the ones it falls back to.
TEST(BrowserTableTest, RegistryReadOrder) {
  // The tail shared by the nine expected keys: the host's name is the last component, so each host
  // has a key of its own below NativeMessagingHosts.
  const std::string hosts = "\\NativeMessagingHosts\\com.quill.host";
  // Edge shows the order best because it has two fallbacks: three keys in each of three places
  // give nine entries. The place is the outer order and the key the inner one, so a user's Chrome
  // key comes before Edge's own key in HKLM. The vectors are compared whole, so a missing, extra
  // or moved entry fails.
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
  // The key that install writes, without fallbacks. Chrome, Brave and Vivaldi have the same one,
  // which is why they also share a manifest folder on Windows and why remove keeps that manifest
  // while one of the others is present.
  const std::map<Browser, std::string> own_key = {
      {Browser::Chrome, "Google\\Chrome"},  {Browser::Chromium, "Chromium"},
      {Browser::Edge, "Microsoft\\Edge"},   {Browser::Brave, "Google\\Chrome"},
      {Browser::Vivaldi, "Google\\Chrome"}, {Browser::Firefox, "Mozilla"}};
  for (const auto& [browser, key] : own_key) {
    // The short name "h" shows that the given host name is appended as it is, whatever its form.
    EXPECT_EQ(describe(registry_write_place(rules_of(browser), Scope::User, "h")),
              "HKCU\\Software\\" + key + "\\NativeMessagingHosts\\h");
    // The machine-wide value is written to the 64-bit view alone, although the 32-bit view is read
    // before it. A value for the same host in the 32-bit view would therefore be found first.
    EXPECT_EQ(describe(registry_write_place(rules_of(browser), Scope::System, "h")),
              "HKLM (64-bit view)\\Software\\" + key + "\\NativeMessagingHosts\\h");
  }
  // Channels and forks read their family's keys.
  const std::map<Browser, Browser> reads_as = {{Browser::ChromeBeta, Browser::Chrome},
                                               {Browser::ChromeCanary, Browser::Chrome},
                                               {Browser::ChromeForTesting, Browser::Chrome},
                                               {Browser::Opera, Browser::Chrome},
                                               {Browser::EdgeDev, Browser::Edge},
                                               {Browser::Thorium, Browser::Chromium},
                                               {Browser::LibreWolf, Browser::Firefox},
                                               {Browser::Thunderbird, Browser::Firefox}};
  // Each browser is compared with its family and not with literals, so a change to the family's
  // keys needs no edit here. The lists for Edge and Firefox are spelled out in this test, which
  // pins EdgeDev, LibreWolf and Thunderbird to known text as well.
  for (const auto& [browser, as] : reads_as) {
    // Equal lists mean that one registration serves both browsers: they look in the same places in
    // the same order. The id streamed after the check names the browser that has drifted from its
    // family.
    EXPECT_EQ(described(registry_read_order(rules_of(browser), "h")),
              described(registry_read_order(rules_of(as), "h")))
        << rules_of(browser).id;
  }
  // The case without fallbacks: one key in three places gives three entries, and no key of another
  // family may appear among them.
  EXPECT_EQ(
      described(registry_read_order(rules_of(Browser::Firefox), "h")),
      (std::vector<std::string>{"HKCU\\Software\\Mozilla\\NativeMessagingHosts\\h",
                                "HKLM (32-bit view)\\Software\\Mozilla\\NativeMessagingHosts\\h",
                                "HKLM (64-bit view)\\Software\\Mozilla\\NativeMessagingHosts\\h"}));
}

// Covers the way from a name typed by the user to a browser, for known and unknown names.
TEST(BrowserTableTest, BrowsersByName) {
  // Goes from each entry's id back to its browser. This also keeps the ids distinct: if two
  // entries had the same id, the lookup could return only one of the browsers and the other entry
  // would fail.
  for (const auto& rules : browser_table()) EXPECT_EQ(browser_named(rules.id), rules.browser);
  // Names are matched with their case: the id is "chrome", so the capitalised form is unknown.
  EXPECT_EQ(browser_named("Chrome"), std::nullopt);
  // A browser outside the table gives an empty result and not some default, so the caller can tell
  // a wrong name from a valid one.
  EXPECT_EQ(browser_named("safari"), std::nullopt);
}

}  // namespace
}  // namespace quill::setup
