/*
 * Turns a browser's rules and the roots in the context into concrete places: the manifests to
 * write or remove, the registry value or Flatpak wrapper that goes with them, and the folders that
 * show a browser is here. Locations go through resolve(), which yields nothing when the root is
 * missing; each function decides whether that is an error or just a place to skip. The functions
 * look at folders and registry keys but change neither.
 */
#include "registrations.h"

#include "os/path.h"
#include "os/registry.h"

namespace quill::setup {

std::string Registration::label() const {
  std::string text(browser->id);
  if (!flatpak_app.empty()) text += " (Flatpak " + flatpak_app + ")";
  return text;
}

fs::path manifest_file(const fs::path& folder, const std::string& name) {
  return os::join_path(folder, fs::path(name + ".json"));
}

std::optional<fs::path> flatpak_app_folder(const BrowserRules& rules, const Context& context) {
  if (context.platform != Platform::Linux || rules.flatpak_app.empty()) return std::nullopt;
  std::string relative = ".var/app/" + std::string(rules.flatpak_app);
  auto folder = resolve(Location{Anchor::Home, relative}, context.roots);
  // The app's data folder serves as the sign that the Flatpak is in use; an id in the table alone
  // is not enough.
  if (!folder || !os::is_existing_directory(*folder)) return std::nullopt;
  return folder;
}

std::expected<std::vector<Registration>, std::string> registrations_for(const BrowserRules& rules,
                                                                        Scope scope,
                                                                        const Context& context) {
  std::vector<Registration> found;
  for (const Location& location : folders_read(rules, context.platform, scope)) {
    // Folders the browser reads but install leaves alone give no registration, so remove does not
    // touch them either.
    if (!location.written) continue;
    auto folder = resolve(location, context.roots);
    // One missing root fails the whole call, so a caller never gets a partial list.
    if (!folder) return std::unexpected(anchor_variable(location.anchor) + " is not set");
    Registration own{&rules,       scope,       "", manifest_file(*folder, context.name),
                     std::nullopt, std::nullopt};
    if (context.platform == Platform::Windows) {
      own.registry = registry_write_place(rules, scope, context.name);
    }
    found.push_back(std::move(own));
  }
  if (found.empty()) {
    return std::unexpected(std::string(rules.title) + " has no " +
                           (scope == Scope::User ? "per-user" : "machine-wide") +
                           " folder for native messaging hosts on this system");
  }

  // A sandboxed browser reads only its own copy, and only the user's.
  if (scope == Scope::User) {
    // The sandbox entry is added after the empty check above, so it cannot stand in for a missing
    // ordinary folder.
    if (auto app = flatpak_app_folder(rules, context)) {
      // The table's folder is below the app's own folder, which stands in for its home.
      const auto sandbox_folder =
          resolve(Location{Anchor::Home, rules.flatpak_folder}, Roots{{{Anchor::Home, *app}}});
      // The dereference holds because the Roots built above contain Home, the one anchor looked
      // up. For Firefox the manifest lands in
      // ~/.var/app/org.mozilla.firefox/.mozilla/native-messaging-hosts.
      found.push_back({&rules, scope, std::string(rules.flatpak_app),
                       manifest_file(*sandbox_folder, context.name), std::nullopt,
                       os::join_path(*sandbox_folder, fs::path(context.name + "-flatpak.sh"))});
    }
  }
  return found;
}

std::optional<fs::path> snap_folder(const BrowserRules& rules, const Context& context) {
  if (context.platform != Platform::Linux || rules.snap.empty()) return std::nullopt;
  auto folder =
      resolve(Location{Anchor::SystemRoot, "snap/" + std::string(rules.snap)}, context.roots);
  if (!folder || !os::is_existing_directory(*folder)) return std::nullopt;
  return folder;
}

bool browser_present(const BrowserRules& rules, const Context& context) {
  for (const auto& location : rules.rules_for(context.platform).presence) {
    // A location whose root is missing is skipped here, since another one may still show the
    // browser.
    auto folder = resolve(location, context.roots);
    if (folder && os::is_existing_directory(*folder)) return true;
  }
  if (flatpak_app_folder(rules, context) || snap_folder(rules, context)) return true;
  if (context.platform == Platform::Windows && !rules.app_paths_exe.empty()) {
    for (auto hive : {os::RegistryHive::CurrentUser, os::RegistryHive::LocalMachine}) {
      if (os::registry_key_exists(hive, app_paths_key(rules), os::RegistryView::Native)) {
        return true;
      }
    }
  }
  return false;
}

std::vector<fs::path> machine_folders(const fs::path& folder, const Context& context) {
  auto top = context.roots.folders.find(Anchor::ProgramData);
  if (top == context.roots.folders.end()) return {folder};
  const fs::path relative = folder.lexically_relative(top->second);
  // A path that starts with ".." lies outside the ProgramData folder, and an empty one means no
  // relative path exists; neither has a chain to walk.
  if (relative.empty() || *relative.begin() == "..") return {folder};
  std::vector<fs::path> chain;
  fs::path at = top->second;
  // The append changes `at` and the result is copied into the chain:
  // Quill/NativeMessagingHosts/chrome below C:/ProgramData gives C:/ProgramData/Quill, then that
  // with NativeMessagingHosts, then that with chrome.
  for (const auto& part : relative) chain.push_back(at /= part);
  return chain;
}

}  // namespace quill::setup
