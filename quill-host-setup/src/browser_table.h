#pragma once
// The one table of where each browser looks for native messaging hosts, per system and scope.
// Everything that differs between browsers is data here; the code that installs, checks and
// removes reads the table and has no case per browser.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "os/platform.h"
#include "os/registry.h"

namespace quill::setup {

using os::Platform;

enum class Browser {
  Chrome,
  ChromeBeta,
  ChromeDev,
  ChromeCanary,
  ChromeForTesting,
  Chromium,
  Edge,
  EdgeBeta,
  EdgeDev,
  EdgeCanary,
  Brave,
  Vivaldi,
  Opera,
  OperaGx,
  Thorium,
  Arc,
  Firefox,
  LibreWolf,
  Waterfox,
  Zen,
  Thunderbird,
};
// The two manifest dialects: who may connect is `allowed_origins` or `allowed_extensions`.
enum class Family { Chromium, Firefox };
enum class Scope { User, System };

// Where a folder starts; the roots come from the environment (roots.h).
enum class Anchor {
  Home,          // $HOME
  ConfigHome,    // $XDG_CONFIG_HOME, else ~/.config
  DataHome,      // $XDG_DATA_HOME, else ~/.local/share
  SystemRoot,    // "/" (tests and package builds may move it)
  LocalAppData,  // %LOCALAPPDATA%
  AppData,       // %APPDATA%
  ProgramData,   // %PROGRAMDATA%
};

// A folder: an anchor and a '/'-separated path below it.
struct Location {
  Anchor anchor;
  std::string_view relative;
  bool written = true;  // false: the browser reads it, but install leaves it to others
  bool operator==(const Location&) const = default;
};

struct SystemRules {
  // The folders the browser reads the manifest from, per user and for the machine, in its
  // order (on Windows, our own folder that the registry value points into). Empty: the
  // browser has no such place on this system.
  std::vector<Location> user_folders;
  std::vector<Location> system_folders;
  // Any of these existing means the browser is here (profile or program folder).
  std::vector<Location> presence;
};

struct BrowserRules {
  Browser browser;
  std::string_view id;     // its name on the command line and in output: "chrome"
  std::string_view title;  // "Google Chrome"
  Family family;
  SystemRules linux_rules, macos_rules, windows_rules;
  // Windows: the keys below HKCU/HKLM\Software whose NativeMessagingHosts subkey the browser
  // reads, in its order; install writes the first.
  std::vector<std::string_view> registry_keys;
  // Windows: the program name under App Paths that its installer registers ("" when none).
  std::string_view app_paths_exe;
  // Linux: the Flatpak app id and the folder below ~/.var/app/<id> that the sandboxed browser
  // reads manifests from ("" when it has no Flatpak).
  std::string_view flatpak_app;
  std::string_view flatpak_folder;
  // Linux: the snap's name ("" when none). A Chromium-family snap cannot start hosts at all;
  // a Firefox-family one reaches them through the desktop's portal.
  std::string_view snap;
  // Linux: the folder of the administrator's policies (JSON files) the browser obeys.
  std::optional<Location> linux_policies;
  // Windows: the key below HKLM and HKCU holding the policies the browser obeys ("" when none).
  std::string_view windows_policies;

  const SystemRules& rules_for(Platform platform) const;
};

// The one answer to where a browser looks: for a system and a scope, the folders it reads, in
// its order. install writes the written ones, remove and check walk them all.
const std::vector<Location>& folders_read(const BrowserRules& rules, Platform platform,
                                          Scope scope);

std::span<const BrowserRules> browser_table();
const BrowserRules& rules_of(Browser browser);
std::optional<Browser> browser_named(std::string_view id);
std::string_view family_name(Family family);
std::string_view scope_name(Scope scope);

// One place in the registry where a browser may find its hosts.
struct RegistryPlace {
  os::RegistryHive hive;
  os::RegistryView view;
  std::string key;  // "Software\Google\Chrome\NativeMessagingHosts\<name>"
  bool operator==(const RegistryPlace&) const = default;
};

// Where a Windows browser looks for host `name`, in the order it looks: the user's keys, then
// the machine's in the 32-bit view, then in the 64-bit view.
std::vector<RegistryPlace> registry_read_order(const BrowserRules& rules, std::string_view name);
// Where install writes for this scope: the browser's own key (the 64-bit view for the machine).
RegistryPlace registry_write_place(const BrowserRules& rules, Scope scope, std::string_view name);
// "HKCU\Software\...", "HKLM (32-bit)\Software\..." for messages.
std::string describe(const RegistryPlace& place);

// The App Paths key that a browser's installer registers.
std::string app_paths_key(const BrowserRules& rules);

}  // namespace quill::setup
