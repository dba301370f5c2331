#pragma once
// The folders the table's locations start from, taken from the environment the program is
// given, so that a test (or a package build) can point every one of them somewhere else.

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "browser_table.h"

namespace quill::setup {

namespace fs = std::filesystem;

// Moves the machine-wide POSIX folders (/etc/..., /usr/lib/..., /Library/...) below another
// folder: for tests, which must never write to the real /etc, and for staging a package.
inline constexpr const char* kSystemRootVariable = "QUILL_SETUP_SYSTEM_ROOT";

struct Roots {
  std::map<Anchor, fs::path> folders;  // an anchor without a usable value is missing
};

Roots roots_from_environment();

// The environment variable behind an anchor, for messages ("HOME", "LOCALAPPDATA").
std::string anchor_variable(Anchor anchor);

// The folder, or absent when its anchor is missing.
std::optional<fs::path> resolve(const Location& location, const Roots& roots);

}  // namespace quill::setup
