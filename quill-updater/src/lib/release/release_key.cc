/*
 * Gives the compiled-in key line in the two-line form read_minisign_key takes, or nullopt when it
 * is empty.
 */
#include "release/release_key.h"

#include "release/release_key_value.h"

namespace quill::updater {

std::optional<std::string> built_in_release_key() {
  if (kBuiltInReleaseKey.empty()) return std::nullopt;
  return "untrusted comment: the key built into quill-updater\n" + std::string(kBuiltInReleaseKey);
}

}  // namespace quill::updater
