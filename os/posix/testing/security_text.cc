/*
 * Reading and setting a file's security text both fail with the same error, as there are no
 * security descriptors here.
 */
#include "os/testing/security_text.h"

namespace os {

namespace {
IoError unsupported() {
  return IoError::custom(ErrorKind::Other, "security descriptors exist only on Windows");
}
}  // namespace

Result<std::string> security_text(const std::filesystem::path&) {
  return std::unexpected(unsupported());
}

Status set_security_text(const std::filesystem::path&, const std::string&) {
  return std::unexpected(unsupported());
}

}  // namespace os
