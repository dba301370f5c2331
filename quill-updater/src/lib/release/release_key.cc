#include "release/release_key.h"

#include "release/release_key_value.h"

namespace quill::updater {

std::optional<std::string_view> built_in_release_key() {
  if (kBuiltInReleaseKey.empty()) return std::nullopt;
  return kBuiltInReleaseKey;
}

}  // namespace quill::updater
