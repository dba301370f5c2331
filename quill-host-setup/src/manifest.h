#pragma once
// The native messaging manifest: writing ours, and reading any (ours or not) to say what is
// wrong with it.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "browser_table.h"

namespace quill::setup {

namespace fs = std::filesystem;

inline constexpr std::string_view kHostDescription = "Quill Download Manager browser bridge";

// Manifests and the Flatpak wrapper are a few hundred bytes; a file far past that is not one.
inline constexpr std::size_t kMaxManifestSize = 1 << 20;

// The path as the exact UTF-8 text that names it, or absent when it holds something JSON cannot
// carry (bytes that are not UTF-8, an unpaired surrogate).
std::optional<std::string> exact_text(const fs::path& path);

struct WantedManifest {
  std::string name;
  fs::path host;  // absolute
  Family family;
  std::vector<std::string> extension_ids;  // Chromium ids or Firefox add-on ids
};

// The manifest's JSON text (ends with a line feed); the error says why it cannot be written.
std::expected<std::string, std::string> manifest_text(const WantedManifest& wanted);

// What a manifest says, and what is wrong with it as far as its text shows.
struct ManifestReading {
  std::vector<std::string> problems;
  std::optional<fs::path> host;  // its `path`, made absolute where the browser allows relative
  std::vector<std::string> extension_ids;  // the valid ones it allows
};

// `relative_from`: the manifest's folder where the browser takes a relative `path` from there
// (Windows), absent where `path` must be absolute.
ManifestReading read_manifest(std::string_view text, std::string_view expected_name, Family family,
                              const std::optional<fs::path>& relative_from);

}  // namespace quill::setup
