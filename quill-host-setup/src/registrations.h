#pragma once
// Where one browser's registration lives for a scope, worked out from the table and the
// roots: the manifest file, on Windows the registry value that points at it, and for a Flatpak
// browser the manifest in its sandbox with the wrapper that leaves the sandbox.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "browser_table.h"
#include "roots.h"

namespace quill::setup {

// What every command works from.
struct Context {
  Platform platform;
  Roots roots;
  std::string name;  // the host's name, already checked
};

struct Registration {
  const BrowserRules* browser;
  Scope scope;
  std::string flatpak_app;  // empty for the browser itself
  fs::path manifest;
  std::optional<RegistryPlace> registry;
  std::optional<fs::path> wrapper;  // Flatpak: the script the sandbox manifest points at

  // "chrome", "chrome (Flatpak com.google.Chrome)"
  std::string label() const;
};

// Where install writes for this browser and scope: each written folder the browser reads, then
// its Flatpak sandbox when there is one. The error says why the browser cannot be set up at all.
std::expected<std::vector<Registration>, std::string> registrations_for(const BrowserRules& rules,
                                                                        Scope scope,
                                                                        const Context& context);

// ~/.var/app/<id> when the browser has a Flatpak on this system and it is installed.
std::optional<fs::path> flatpak_app_folder(const BrowserRules& rules, const Context& context);

// /snap/<name> when the browser is installed as a snap here.
std::optional<fs::path> snap_folder(const BrowserRules& rules, const Context& context);

// The browser's profile or program folder exists (Windows: or its installer's App Paths key).
bool browser_present(const BrowserRules& rules, const Context& context);

// Machine-wide on Windows: our folders from the top one below %PROGRAMDATA% down to `folder`,
// outermost first, since whoever can change a folder can swap what it holds (elsewhere just
// `folder`).
std::vector<fs::path> machine_folders(const fs::path& folder, const Context& context);

// `folder`/`name`.json
fs::path manifest_file(const fs::path& folder, const std::string& name);

}  // namespace quill::setup
