/*
 * Builds a table with one row per browser on first use and answers lookups against it. make_table
 * composes the rows from shared folder constants and two family helpers, which also derive the
 * Windows manifest folders from a registry key; some rows are then adjusted field by field before
 * they are stored. After that the rows are only read: callers pick one by id or enumerator, ask
 * for its folders by platform and scope, and get registry places computed from its keys and a host
 * name. Nothing here touches the disk or the registry itself; the results are only paths, keys and
 * text.
 */
#include "browser_table.h"

#include <algorithm>

namespace quill::setup {

namespace {

using enum Anchor;

// The folders that recur: Chrome's, Chromium's, Edge's and Firefox's machine-wide ones, read by
// their channels and forks too.
const Location kChromeEtc{SystemRoot, "etc/opt/chrome/native-messaging-hosts"};
// Chrome for Testing and Thorium use this folder as well as Chromium, so a change here moves all
// three.
const Location kChromiumEtc{SystemRoot, "etc/chromium/native-messaging-hosts"};
const Location kEdgeEtc{SystemRoot, "etc/opt/edge/native-messaging-hosts"};
// Chrome's and Edge's channels obey their stable release's policies.
const Location kChromePolicies{SystemRoot, "etc/opt/chrome/policies/managed"};
const Location kEdgePolicies{SystemRoot, "etc/opt/edge/policies/managed"};
constexpr std::string_view kChromeWindowsPolicies = "Software\\Policies\\Google\\Chrome";
constexpr std::string_view kEdgeWindowsPolicies = "Software\\Policies\\Microsoft\\Edge";
// Opera's row names this folder too, so both browsers find one and the same manifest.
const Location kChromeUser{ConfigHome, "google-chrome/NativeMessagingHosts"};
const Location kChromeMacUser{Home,
                              "Library/Application Support/Google/Chrome/NativeMessagingHosts"};
const Location kChromeMacSystem{SystemRoot, "Library/Google/Chrome/NativeMessagingHosts"};
const Location kChromiumMacSystem{SystemRoot,
                                  "Library/Application Support/Chromium/NativeMessagingHosts"};
const Location kFirefoxUser{Home, ".mozilla/native-messaging-hosts"};
// The lib64 folder is marked as not written: it stays in the list that folders_read returns, but
// install must pass over it.
const std::vector<Location> kFirefoxSystem{
    {SystemRoot, "usr/lib/mozilla/native-messaging-hosts"},
    {SystemRoot, "usr/lib64/mozilla/native-messaging-hosts", false}};
const Location kFirefoxMacUser{Home, "Library/Application Support/Mozilla/NativeMessagingHosts"};
const Location kFirefoxMacSystem{SystemRoot,
                                 "Library/Application Support/Mozilla/NativeMessagingHosts"};

// Windows keeps our manifests in our own folder, one per registry key written (browsers that
// share a key share its manifest too).
SystemRules windows_folder(std::string_view key, std::vector<Location> presence) {
  // Maps a browser's first registry key to the folder for its manifest. The first path of a pair
  // goes below LocalAppData for the user scope, the second below ProgramData for the machine
  // scope. For "Chromium" both are Quill/NativeMessagingHosts/chromium, under the two different
  // anchors.
  static const std::vector<
      std::pair<std::string_view, std::pair<std::string_view, std::string_view>>>
      folders = {
          {"Google\\Chrome",
           {"Quill/NativeMessagingHosts/chrome", "Quill/NativeMessagingHosts/chrome"}},
          {"Chromium",
           {"Quill/NativeMessagingHosts/chromium", "Quill/NativeMessagingHosts/chromium"}},
          {"Microsoft\\Edge",
           {"Quill/NativeMessagingHosts/edge", "Quill/NativeMessagingHosts/edge"}},
          {"Mozilla", {"Quill/NativeMessagingHosts/firefox", "Quill/NativeMessagingHosts/firefox"}},
      };
  for (const auto& [own_key, folder] : folders) {
    if (own_key == key) {
      return {{{LocalAppData, folder.first}}, {{ProgramData, folder.second}}, std::move(presence)};
    }
  }
  // A key that is not listed gets empty rules, and the presence paths passed in are lost as well.
  // A new first key therefore needs an entry above.
  return {};
}

// In each of these lists the browser's own or preferred key must come first: windows_folder picks
// the manifest folder by it and registry_write_place writes only there. The later ones are only
// read.
const std::vector<std::string_view> kChromeKeys{"Google\\Chrome"};
const std::vector<std::string_view> kChromiumKeys{"Chromium", "Google\\Chrome"};
// Edge falls back to Chromium's and then Chrome's key, so a host registered for Chrome alone can
// still be found by Edge.
const std::vector<std::string_view> kEdgeKeys{"Microsoft\\Edge", "Chromium", "Google\\Chrome"};
const std::vector<std::string_view> kMozillaKeys{"Mozilla"};

// Makes a Chromium-family row without Flatpak, snap or policies; callers fill those in afterwards
// where they apply. The initializer is positional, so it must follow the field order of
// BrowserRules: many neighbouring fields are string views, and two swapped ones would still
// compile.
BrowserRules chromium_family(Browser browser, std::string_view id, std::string_view title,
                             SystemRules linux_rules, SystemRules macos_rules,
                             std::vector<std::string_view> keys,
                             std::vector<Location> windows_presence,
                             std::string_view app_paths_exe = "") {
  // This has to come before keys is moved into the row below. keys must not be empty, since
  // front() of an empty vector is undefined.
  SystemRules windows = windows_folder(keys.front(), std::move(windows_presence));
  return {browser,
          id,
          title,
          Family::Chromium,
          std::move(linux_rules),
          std::move(macos_rules),
          std::move(windows),
          std::move(keys),
          app_paths_exe,
          "",
          "",
          "",
          std::nullopt,
          ""};
}

// The Firefox counterpart of chromium_family. It takes no keys, because each row made here uses
// the Mozilla key, and so they all share one manifest folder per scope on Windows.
BrowserRules firefox_family(Browser browser, std::string_view id, std::string_view title,
                            SystemRules linux_rules, SystemRules macos_rules,
                            std::vector<Location> windows_presence,
                            std::string_view app_paths_exe = "") {
  SystemRules windows = windows_folder("Mozilla", std::move(windows_presence));
  return {browser,
          id,
          title,
          Family::Firefox,
          std::move(linux_rules),
          std::move(macos_rules),
          std::move(windows),
          kMozillaKeys,
          app_paths_exe,
          "",
          "",
          "",
          std::nullopt,
          ""};
}

// Takes the row by value and hands it back changed, so a row can be built, given its policies and
// stored in one expression. It sets both systems' policies; a row that needs only one of them sets
// the field directly.
BrowserRules with_policies(BrowserRules rules, const Location& linux_folder,
                           std::string_view windows_key) {
  rules.linux_policies = linux_folder;
  rules.windows_policies = windows_key;
  return rules;
}

// Each system's rules are written in the order user folders, machine folders, presence paths. An
// empty slot means the browser has no such place, and empty rules as a whole mean the table knows
// nothing of it on that system. Rows stand in the order in which browser_table presents them.
std::vector<BrowserRules> make_table() {
  std::vector<BrowserRules> rows;
  BrowserRules chrome =
      chromium_family(Browser::Chrome, "chrome", "Google Chrome",
                      {{kChromeUser},
                       {kChromeEtc},
                       {{ConfigHome, "google-chrome"}, {SystemRoot, "opt/google/chrome"}}},
                      {{kChromeMacUser},
                       {kChromeMacSystem},
                       {{Home, "Library/Application Support/Google/Chrome"},
                        {SystemRoot, "Applications/Google Chrome.app"}}},
                      kChromeKeys, {{LocalAppData, "Google/Chrome/User Data"}}, "chrome.exe");
  chrome.linux_policies = kChromePolicies;
  chrome.windows_policies = kChromeWindowsPolicies;
  chrome.flatpak_app = "com.google.Chrome";
  // Relative to the app's own folder, so this stands for
  // ~/.var/app/com.google.Chrome/config/google-chrome/NativeMessagingHosts.
  chrome.flatpak_folder = "config/google-chrome/NativeMessagingHosts";
  // The row is moved into the table, so every field must be set before this point; a later change
  // to the local variable would not reach the table.
  rows.push_back(std::move(chrome));
  // Chrome's channels read folders of their own per user, Chrome's machine-wide ones and its
  // registry key.
  rows.push_back(with_policies(
      chromium_family(
          Browser::ChromeBeta, "chrome-beta", "Google Chrome Beta",
          {{{ConfigHome, "google-chrome-beta/NativeMessagingHosts"}},
           {kChromeEtc},
           {{ConfigHome, "google-chrome-beta"}, {SystemRoot, "opt/google/chrome-beta"}}},
          {{{Home, "Library/Application Support/Google/Chrome Beta/NativeMessagingHosts"}},
           {kChromeMacSystem},
           {{Home, "Library/Application Support/Google/Chrome Beta"},
            {SystemRoot, "Applications/Google Chrome Beta.app"}}},
          kChromeKeys, {{LocalAppData, "Google/Chrome Beta/User Data"}}),
      kChromePolicies, kChromeWindowsPolicies));
  // On Linux the Dev channel's folders are named "unstable", unlike its id. The empty rules after
  // them are those for macOS, where folders_read returns an empty list for either scope.
  rows.push_back(with_policies(
      chromium_family(
          Browser::ChromeDev, "chrome-dev", "Google Chrome Dev",
          {{{ConfigHome, "google-chrome-unstable/NativeMessagingHosts"}},
           {kChromeEtc},
           {{ConfigHome, "google-chrome-unstable"}, {SystemRoot, "opt/google/chrome-unstable"}}},
          {}, kChromeKeys, {{LocalAppData, "Google/Chrome Dev/User Data"}}),
      kChromePolicies, kChromeWindowsPolicies));
  // On Windows the Canary profile lies under "Chrome SxS", not under a folder named after the
  // channel.
  rows.push_back(with_policies(
      chromium_family(
          Browser::ChromeCanary, "chrome-canary", "Google Chrome Canary",
          {{{ConfigHome, "google-chrome-canary/NativeMessagingHosts"}},
           {kChromeEtc},
           {{ConfigHome, "google-chrome-canary"}, {SystemRoot, "opt/google/chrome-canary"}}},
          {{{Home, "Library/Application Support/Google/Chrome Canary/NativeMessagingHosts"}},
           {kChromeMacSystem},
           {{Home, "Library/Application Support/Google/Chrome Canary"},
            {SystemRoot, "Applications/Google Chrome Canary.app"}}},
          kChromeKeys, {{LocalAppData, "Google/Chrome SxS/User Data"}}),
      kChromePolicies, kChromeWindowsPolicies));
  // Its macOS folder is unsettled between versions: install writes both.
  rows.push_back(chromium_family(
      Browser::ChromeForTesting, "chrome-for-testing", "Google Chrome for Testing",
      {{{ConfigHome, "google-chrome-for-testing/NativeMessagingHosts"}},
       {kChromiumEtc},
       {{ConfigHome, "google-chrome-for-testing"}}},
      {{{Home, "Library/Application Support/Google/Chrome for Testing/NativeMessagingHosts"},
        {Home, "Library/Application Support/Google/ChromeForTesting/NativeMessagingHosts"}},
       {kChromiumMacSystem},
       {{Home, "Library/Application Support/Google/Chrome for Testing"},
        {Home, "Library/Application Support/Google/ChromeForTesting"}}},
      kChromeKeys, {}));
  // Chromium has a registry key of its own and reads Chrome's after it. Any one of the presence
  // paths is enough, so both names of the Linux program folder are listed.
  BrowserRules chromium = chromium_family(
      Browser::Chromium, "chromium", "Chromium",
      {{{ConfigHome, "chromium/NativeMessagingHosts"}},
       {kChromiumEtc},
       {{ConfigHome, "chromium"},
        {SystemRoot, "usr/lib/chromium"},
        {SystemRoot, "usr/lib/chromium-browser"}}},
      {{{Home, "Library/Application Support/Chromium/NativeMessagingHosts"}},
       {kChromiumMacSystem},
       {{Home, "Library/Application Support/Chromium"}, {SystemRoot, "Applications/Chromium.app"}}},
      kChromiumKeys, {{LocalAppData, "Chromium/User Data"}});
  chromium.flatpak_app = "org.chromium.Chromium";
  chromium.flatpak_folder = "config/chromium/NativeMessagingHosts";
  // This row carries a Flatpak and a snap at once; the two are independent, and the snap limits
  // described for the field apply only to the latter.
  chromium.snap = "chromium";
  chromium.linux_policies = Location{SystemRoot, "etc/chromium/policies/managed"};
  chromium.windows_policies = "Software\\Policies\\Chromium";
  rows.push_back(std::move(chromium));
  // Edge is the one Edge row with a machine-wide macOS folder and an App Paths program name; its
  // channels below leave both out.
  BrowserRules edge =
      chromium_family(Browser::Edge, "edge", "Microsoft Edge",
                      {{{ConfigHome, "microsoft-edge/NativeMessagingHosts"}},
                       {kEdgeEtc},
                       {{ConfigHome, "microsoft-edge"}, {SystemRoot, "opt/microsoft/msedge"}}},
                      {{{Home, "Library/Application Support/Microsoft Edge/NativeMessagingHosts"}},
                       {{SystemRoot, "Library/Microsoft/Edge/NativeMessagingHosts"}},
                       {{Home, "Library/Application Support/Microsoft Edge"},
                        {SystemRoot, "Applications/Microsoft Edge.app"}}},
                      kEdgeKeys, {{LocalAppData, "Microsoft/Edge/User Data"}}, "msedge.exe");
  edge.linux_policies = kEdgePolicies;
  edge.windows_policies = kEdgeWindowsPolicies;
  edge.flatpak_app = "com.microsoft.Edge";
  edge.flatpak_folder = "config/microsoft-edge/NativeMessagingHosts";
  rows.push_back(std::move(edge));
  // The empty middle slot in the macOS rules means no machine-wide folder, so a System-scope
  // lookup there returns an empty list although the user scope has a folder.
  rows.push_back(with_policies(
      chromium_family(
          Browser::EdgeBeta, "edge-beta", "Microsoft Edge Beta",
          {{{ConfigHome, "microsoft-edge-beta/NativeMessagingHosts"}},
           {kEdgeEtc},
           {{ConfigHome, "microsoft-edge-beta"}, {SystemRoot, "opt/microsoft/msedge-beta"}}},
          {{{Home, "Library/Application Support/Microsoft Edge Beta/NativeMessagingHosts"}},
           {},
           {{Home, "Library/Application Support/Microsoft Edge Beta"},
            {SystemRoot, "Applications/Microsoft Edge Beta.app"}}},
          kEdgeKeys, {{LocalAppData, "Microsoft/Edge Beta/User Data"}}),
      kEdgePolicies, kEdgeWindowsPolicies));
  rows.push_back(with_policies(
      chromium_family(
          Browser::EdgeDev, "edge-dev", "Microsoft Edge Dev",
          {{{ConfigHome, "microsoft-edge-dev/NativeMessagingHosts"}},
           {kEdgeEtc},
           {{ConfigHome, "microsoft-edge-dev"}, {SystemRoot, "opt/microsoft/msedge-dev"}}},
          {{{Home, "Library/Application Support/Microsoft Edge Dev/NativeMessagingHosts"}},
           {},
           {{Home, "Library/Application Support/Microsoft Edge Dev"},
            {SystemRoot, "Applications/Microsoft Edge Dev.app"}}},
          kEdgeKeys, {{LocalAppData, "Microsoft/Edge Dev/User Data"}}),
      kEdgePolicies, kEdgeWindowsPolicies));
  // The Linux rules are empty here. That is why the row does not go through with_policies, which
  // would also set a Linux policy folder; only the Windows key is set below.
  BrowserRules edge_canary = chromium_family(
      Browser::EdgeCanary, "edge-canary", "Microsoft Edge Canary", {},
      {{{Home, "Library/Application Support/Microsoft Edge Canary/NativeMessagingHosts"}},
       {},
       {{Home, "Library/Application Support/Microsoft Edge Canary"},
        {SystemRoot, "Applications/Microsoft Edge Canary.app"}}},
      kEdgeKeys, {{LocalAppData, "Microsoft/Edge SxS/User Data"}});
  edge_canary.windows_policies = kEdgeWindowsPolicies;
  rows.push_back(std::move(edge_canary));
  // Brave has its own folders on Linux and macOS but uses Chrome's registry key. On Windows it
  // therefore shares Chrome's registration and manifest, and removing the one removes it for the
  // other.
  BrowserRules brave = chromium_family(
      Browser::Brave, "brave", "Brave",
      {{{ConfigHome, "BraveSoftware/Brave-Browser/NativeMessagingHosts"}},
       {{SystemRoot, "etc/opt/brave/native-messaging-hosts"}},
       {{ConfigHome, "BraveSoftware/Brave-Browser"}, {SystemRoot, "opt/brave.com/brave"}}},
      {{{Home, "Library/Application Support/BraveSoftware/Brave-Browser/NativeMessagingHosts"}},
       {},
       {{Home, "Library/Application Support/BraveSoftware/Brave-Browser"},
        {SystemRoot, "Applications/Brave Browser.app"}}},
      kChromeKeys, {{LocalAppData, "BraveSoftware/Brave-Browser/User Data"}}, "brave.exe");
  brave.flatpak_app = "com.brave.Browser";
  brave.flatpak_folder = "config/BraveSoftware/Brave-Browser/NativeMessagingHosts";
  rows.push_back(std::move(brave));
  // As with Brave, the folders are Vivaldi's own on Linux and macOS, while the Windows
  // registration is the one shared through Chrome's key.
  BrowserRules vivaldi = chromium_family(
      Browser::Vivaldi, "vivaldi", "Vivaldi",
      {{{ConfigHome, "vivaldi/NativeMessagingHosts"}},
       {{SystemRoot, "etc/opt/vivaldi/native-messaging-hosts"}},
       {{ConfigHome, "vivaldi"}, {SystemRoot, "opt/vivaldi"}}},
      {{{Home, "Library/Application Support/Vivaldi/NativeMessagingHosts"}},
       {},
       {{Home, "Library/Application Support/Vivaldi"}, {SystemRoot, "Applications/Vivaldi.app"}}},
      kChromeKeys, {{LocalAppData, "Vivaldi/User Data"}}, "vivaldi.exe");
  vivaldi.flatpak_app = "com.vivaldi.Vivaldi";
  vivaldi.flatpak_folder = "config/vivaldi/NativeMessagingHosts";
  rows.push_back(std::move(vivaldi));
  // Opera reads Chrome's folders and key.
  rows.push_back(
      chromium_family(Browser::Opera, "opera", "Opera",
                      {{kChromeUser},
                       {kChromeEtc},
                       {{ConfigHome, "opera"}, {SystemRoot, "usr/lib/x86_64-linux-gnu/opera"}}},
                      {{kChromeMacUser},
                       {kChromeMacSystem},
                       {{Home, "Library/Application Support/com.operasoftware.Opera"},
                        {SystemRoot, "Applications/Opera.app"}}},
                      kChromeKeys, {{AppData, "Opera Software/Opera Stable"}}));
  // Only the presence paths and the names set this row apart from Opera's on macOS and Windows:
  // the manifest folders and the key are again Chrome's. It has no Linux rules.
  rows.push_back(chromium_family(Browser::OperaGx, "opera-gx", "Opera GX", {},
                                 {{kChromeMacUser},
                                  {kChromeMacSystem},
                                  {{Home, "Library/Application Support/com.operasoftware.OperaGX"},
                                   {SystemRoot, "Applications/Opera GX.app"}}},
                                 kChromeKeys, {{AppData, "Opera Software/Opera GX Stable"}}));
  // Thorium has its own folder per user but relies on Chromium's machine-wide folders and registry
  // keys, so a machine-wide install for either serves both.
  rows.push_back(chromium_family(
      Browser::Thorium, "thorium", "Thorium",
      {{{ConfigHome, "thorium/NativeMessagingHosts"}},
       {kChromiumEtc},
       {{ConfigHome, "thorium"}, {SystemRoot, "opt/chromium.org/thorium"}}},
      {{{Home, "Library/Application Support/Thorium/NativeMessagingHosts"}},
       {kChromiumMacSystem},
       {{Home, "Library/Application Support/Thorium"}, {SystemRoot, "Applications/Thorium.app"}}},
      kChromiumKeys, {{LocalAppData, "Thorium/User Data"}}));
  // chromium_family needs a first key to choose a Windows folder, so Chrome's is passed here and
  // what follows from it is cleared again below.
  BrowserRules arc = chromium_family(
      Browser::Arc, "arc", "Arc", {},
      {{{Home, "Library/Application Support/Arc/User Data/NativeMessagingHosts"}},
       {},
       {{Home, "Library/Application Support/Arc"}, {SystemRoot, "Applications/Arc.app"}}},
      kChromeKeys, {});
  arc.windows_rules = {};  // not where this table knows it
  // Without keys registry_read_order returns an empty list, and registry_write_place must not be
  // called for this row.
  arc.registry_keys = {};
  rows.push_back(std::move(arc));

  BrowserRules firefox = firefox_family(
      Browser::Firefox, "firefox", "Firefox",
      {{kFirefoxUser},
       kFirefoxSystem,
       {{Home, ".mozilla/firefox"},
        {SystemRoot, "usr/lib/firefox"},
        {SystemRoot, "usr/lib/firefox-esr"}}},
      {{kFirefoxMacUser},
       {kFirefoxMacSystem},
       {{Home, "Library/Application Support/Firefox"}, {SystemRoot, "Applications/Firefox.app"}}},
      {{AppData, "Mozilla/Firefox"}}, "firefox.exe");
  firefox.flatpak_app = "org.mozilla.firefox";
  // Firefox's Flatpak path starts at the app folder itself, with no "config" part as in the
  // Chromium-family rows.
  firefox.flatpak_folder = ".mozilla/native-messaging-hosts";
  firefox.snap = "firefox";
  rows.push_back(std::move(firefox));
  // Unlike the other Firefox relatives here, LibreWolf has manifest folders of its own on Linux
  // and macOS. On Windows it still shares the Mozilla key. The macOS manifest folder and profile
  // folder differ in letter case, which matters on a case-sensitive volume.
  rows.push_back(
      firefox_family(Browser::LibreWolf, "librewolf", "LibreWolf",
                     {{{Home, ".librewolf/native-messaging-hosts"}},
                      {{SystemRoot, "usr/lib/librewolf/native-messaging-hosts"}},
                      {{Home, ".librewolf"}, {SystemRoot, "usr/share/librewolf"}}},
                     {{{Home, "Library/Application Support/LibreWolf/NativeMessagingHosts"}},
                      {},
                      {{Home, "Library/Application Support/librewolf"},
                       {SystemRoot, "Applications/LibreWolf.app"}}},
                     {{AppData, "librewolf"}}));
  // Waterfox and Zen read Firefox's folders.
  rows.push_back(firefox_family(
      Browser::Waterfox, "waterfox", "Waterfox",
      {{kFirefoxUser}, kFirefoxSystem, {{Home, ".waterfox"}, {SystemRoot, "usr/lib/waterfox"}}},
      {{kFirefoxMacUser},
       {kFirefoxMacSystem},
       {{Home, "Library/Application Support/Waterfox"}, {SystemRoot, "Applications/Waterfox.app"}}},
      {{AppData, "Waterfox"}}));
  // On Linux the profile folder is the only sign of Zen, so a copy that has not yet created ~/.zen
  // is not recognized by this row.
  rows.push_back(firefox_family(
      Browser::Zen, "zen", "Zen", {{kFirefoxUser}, kFirefoxSystem, {{Home, ".zen"}}},
      {{kFirefoxMacUser},
       {kFirefoxMacSystem},
       {{Home, "Library/Application Support/zen"}, {SystemRoot, "Applications/Zen.app"}}},
      {{AppData, "zen"}}));
  // Thunderbird shares Firefox's Linux folders and its machine-wide macOS folder, but its per-user
  // macOS folder is Library/Mozilla, not the one below Application Support.
  BrowserRules thunderbird = firefox_family(
      Browser::Thunderbird, "thunderbird", "Thunderbird",
      {{kFirefoxUser},
       kFirefoxSystem,
       {{Home, ".thunderbird"}, {SystemRoot, "usr/lib/thunderbird"}}},
      {{{Home, "Library/Mozilla/NativeMessagingHosts"}},
       {kFirefoxMacSystem},
       {{Home, "Library/Thunderbird"}, {SystemRoot, "Applications/Thunderbird.app"}}},
      {{AppData, "Thunderbird"}}, "thunderbird.exe");
  thunderbird.snap = "thunderbird";
  rows.push_back(std::move(thunderbird));
  return rows;
}

// The static local is built once, on the first call, even if several threads arrive together. It
// reads the constants above, some of which are vectors filled at startup, so it must not be called
// from another file's static initializers, which may run earlier.
const std::vector<BrowserRules>& table() {
  static const std::vector<BrowserRules> rows = make_table();
  return rows;
}

// Joins the path below the hive, which the caller adds separately: "Chromium" and a host called
// "a.b" give Software\Chromium\NativeMessagingHosts\a.b. The name is inserted as it is, without
// any check.
std::string hosts_key(std::string_view browser_key, std::string_view name) {
  std::string key = "Software\\";
  key += browser_key;
  key += "\\NativeMessagingHosts\\";
  key += name;
  return key;
}

}  // namespace

// The result refers into this row and lives only as long as the row does. There is no default
// case, so compilers that check enum switches can point out a new platform; until it is handled,
// it would get the Linux rules.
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

// Returns the full read list, including folders with written set to false, so code that installs
// must test that flag itself. The reference points into rules, so do not pass a temporary row and
// keep the result.
const std::vector<Location>& folders_read(const BrowserRules& rules, Platform platform,
                                          Scope scope) {
  const SystemRules& system = rules.rules_for(platform);
  return scope == Scope::User ? system.user_folders : system.system_folders;
}

// The span covers the static table, which is not changed once built, so it and references to its
// rows stay valid while the program runs.
std::span<const BrowserRules> browser_table() { return table(); }

// There is no check for a missing row: the result of the search is dereferenced at once. This
// holds because make_table adds a row for each Browser enumerator, so a new enumerator needs its
// row in the same change.
const BrowserRules& rules_of(Browser browser) {
  return *std::find_if(table().begin(), table().end(),
                       [&](const BrowserRules& rules) { return rules.browser == browser; });
}

// The comparison is exact and case-sensitive: "chrome-beta" finds ChromeBeta, while "Chrome" finds
// nothing and gives nullopt.
std::optional<Browser> browser_named(std::string_view id) {
  for (const auto& rules : table()) {
    if (rules.id == id) return rules.browser;
  }
  return std::nullopt;
}

std::string_view family_name(Family family) {
  return family == Family::Chromium ? "Chromium family" : "Firefox";
}

// The System scope is shown to the user as "machine".
std::string_view scope_name(Scope scope) { return scope == Scope::User ? "user" : "machine"; }

std::vector<RegistryPlace> registry_read_order(const BrowserRules& rules, std::string_view name) {
  using os::RegistryHive;
  using os::RegistryView;
  std::vector<RegistryPlace> places;
  // The hive and view form the outer loop and the keys the inner one, so every key of the user's
  // hive comes before any machine key. For Edge, three keys in three places give nine entries, and
  // a user entry under Chrome's key precedes a machine entry under Edge's own.
  for (auto [hive, view] : {std::pair{RegistryHive::CurrentUser, RegistryView::Native},
                            std::pair{RegistryHive::LocalMachine, RegistryView::Bits32},
                            std::pair{RegistryHive::LocalMachine, RegistryView::Bits64}}) {
    for (std::string_view key : rules.registry_keys) {
      places.push_back({hive, view, hosts_key(key, name)});
    }
  }
  return places;
}

// Uses only the first key, so rules.registry_keys must not be empty; Arc's row has none. The place
// returned is also one of those that registry_read_order lists for the same row and name, which
// lets a later check find what was written.
RegistryPlace registry_write_place(const BrowserRules& rules, Scope scope, std::string_view name) {
  if (scope == Scope::User) {
    return {os::RegistryHive::CurrentUser, os::RegistryView::Native,
            hosts_key(rules.registry_keys.front(), name)};
  }
  return {os::RegistryHive::LocalMachine, os::RegistryView::Bits64,
          hosts_key(rules.registry_keys.front(), name)};
}

// The view is named only for the machine hive, giving for example HKLM (64-bit view)\Software\...
// and plain HKCU\Software\... for the user. A machine place with the native view gets no suffix
// either.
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

// For Chrome the key ends in App Paths\chrome.exe. Rows without a program name would give the bare
// App Paths key with a trailing backslash, so callers need to test app_paths_exe for empty first.
std::string app_paths_key(const BrowserRules& rules) {
  return "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\" +
         std::string(rules.app_paths_exe);
}

}  // namespace quill::setup
