#pragma once
// The publisher's key built into the finisher (the CMake setting QUILL_RELEASE_KEY): when there
// is one, it is the only key trusted; else the install's quill-release.pub is.

#include <optional>
#include <string_view>

namespace quill::updater {

std::optional<std::string_view> built_in_release_key();

}  // namespace quill::updater
