#pragma once
// One replacement: what the plan checks, the journal names and the transaction carries out.

#include <filesystem>
#include <optional>

#include "os/fs.h"
#include "release/sha256.h"

namespace quill::updater {

struct ReplacePair {
  std::filesystem::path source;       // holds the new content
  std::filesystem::path destination;  // the installed file it replaces
  // The new file's permission bits where the system has them; the source's when absent.
  std::optional<os::Permissions> permissions{};
  // For a signed release: the SHA-256 its list gives the source, which the staged copy's own
  // bytes must have before anything is renamed.
  std::optional<Sha256Digest> signed_digest{};
};

}  // namespace quill::updater
