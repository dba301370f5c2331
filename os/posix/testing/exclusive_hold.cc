/*
 * Refuses exclusive holds on files: every attempt returns an error, and the support query answers
 * false to match.
 */
#include <utility>

#include "os/testing/exclusive_hold.h"

namespace os {

// Leaves -1 in the source.
ExclusiveHold::ExclusiveHold(ExclusiveHold&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)) {}
ExclusiveHold::~ExclusiveHold() = default;

Result<ExclusiveHold> hold_exclusive(const std::filesystem::path&) {
  return std::unexpected(
      IoError::custom(ErrorKind::Other, "files cannot be held exclusively on this system"));
}

bool exclusive_hold_supported() { return false; }

}  // namespace os
