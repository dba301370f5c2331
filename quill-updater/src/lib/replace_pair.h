#pragma once
// One replacement: what the plan checks, the journal names and the transaction carries out.

#include <filesystem>
#include <optional>

#include "os/fs.h"

namespace quill::updater {

struct ReplacePair {
  std::filesystem::path source;       // holds the new content
  std::filesystem::path destination;  // the installed file it replaces
  // The new file's permission bits where the system has them; the source's when absent.
  std::optional<os::Permissions> permissions{};
};

}  // namespace quill::updater
