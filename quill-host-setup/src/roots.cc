/*
 * Reads the environment once into a map from anchors to absolute folders, and later joins table
 * locations onto them. An anchor without a usable value is left out of the map, and resolve()
 * passes that on as an absent result.
 */
#include "roots.h"

#include "os/env.h"
#include "os/path.h"

namespace quill::setup {

namespace {

// `base` with the '/'-separated `relative` joined on by the system's rules.
fs::path join_relative(fs::path base, std::string_view relative) {
  // Takes one component per turn: ".local/share" adds ".local", then "share". Without a further
  // slash the rest is taken whole and the loop ends; an empty `relative` returns `base` unchanged.
  while (!relative.empty()) {
    const auto slash = relative.find('/');
    base = os::join_path(base, fs::path(std::string(relative.substr(0, slash))));
    relative = slash == std::string_view::npos ? std::string_view() : relative.substr(slash + 1);
  }
  return base;
}

std::optional<fs::path> absolute_env(const char* name) {
  auto value = os::env_path(name);
  // A relative value counts as unset, so no root depends on the working directory.
  if (value && os::is_absolute_path(*value)) return value;
  return std::nullopt;
}

}  // namespace

Roots roots_from_environment() {
  Roots roots;
  auto put = [&](Anchor anchor, std::optional<fs::path> folder) {
    if (folder) roots.folders[anchor] = *folder;
  };
  const auto home = absolute_env("HOME");
  put(Anchor::Home, home);
  // The variable wins, then HOME: with HOME=/home/u and no XDG_CONFIG_HOME the result is
  // /home/u/.config. With neither, the anchor stays missing.
  auto below_home = [&](const char* variable, const char* fallback) -> std::optional<fs::path> {
    if (auto value = absolute_env(variable)) return value;
    if (home) return join_relative(*home, fallback);
    return std::nullopt;
  };
  put(Anchor::ConfigHome, below_home("XDG_CONFIG_HOME", ".config"));
  put(Anchor::DataHome, below_home("XDG_DATA_HOME", ".local/share"));
  // This root falls back to "/", so it is present on every run.
  put(Anchor::SystemRoot, absolute_env(kSystemRootVariable).value_or("/"));
  put(Anchor::LocalAppData, absolute_env("LOCALAPPDATA"));
  put(Anchor::AppData, absolute_env("APPDATA"));
  put(Anchor::ProgramData, absolute_env("PROGRAMDATA"));
  return roots;
}

std::string anchor_variable(Anchor anchor) {
  switch (anchor) {
    case Anchor::Home:
      return "HOME";
    case Anchor::ConfigHome:
      return "XDG_CONFIG_HOME or HOME";
    case Anchor::DataHome:
      return "XDG_DATA_HOME or HOME";
    case Anchor::SystemRoot:
      return kSystemRootVariable;
    case Anchor::LocalAppData:
      return "LOCALAPPDATA";
    case Anchor::AppData:
      return "APPDATA";
    case Anchor::ProgramData:
      return "PROGRAMDATA";
  }
  return "";
}

std::optional<fs::path> resolve(const Location& location, const Roots& roots) {
  auto found = roots.folders.find(location.anchor);
  if (found == roots.folders.end()) return std::nullopt;
  return join_relative(found->second, location.relative);
}

}  // namespace quill::setup
