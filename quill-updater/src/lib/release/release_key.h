#pragma once
// The publisher's key built into the finisher (the CMake setting QUILL_RELEASE_KEY): when there
// is one, it is the only key trusted; else the install's quill-release.pub is.

#include <optional>
#include <string>

namespace quill::updater {

// The built-in key as a key file holds it: a comment line, then the key line.
std::optional<std::string> built_in_release_key();

}  // namespace quill::updater
