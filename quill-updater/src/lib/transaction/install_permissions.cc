#include "transaction/install_permissions.h"

namespace quill::updater {

std::optional<os::Permissions> install_permissions(std::optional<os::Permissions> installed) {
  // rwxr-xr-x: keeps what the owner had and the reading and running of the others, drops
  // every write but the owner's and the special bits.
  constexpr os::Permissions kAtMost = 0755;
  if (!installed) return std::nullopt;
  return *installed & kAtMost;
}

}  // namespace quill::updater
