/*
 * Answers the registry functions on systems that have no registry. Reads succeed and find nothing,
 * while writing and deleting fail with ENOTSUP. Callers can therefore look up values without
 * asking registry_available first, but have to handle the error when they change something.
 */
#include <cerrno>

#include "os/registry.h"

namespace os {

bool registry_available() { return false; }

bool registry_key_exists(RegistryHive, const std::string&, RegistryView) { return false; }

// An empty optional is a success without a value, so callers take the path for a missing key, not
// the one for an error.
Result<std::optional<std::filesystem::path>> read_registry_default(RegistryHive, const std::string&,
                                                                   RegistryView) {
  return std::nullopt;
}

Result<std::optional<RegistryString>> read_registry_string(RegistryHive, const std::string&,
                                                           RegistryView) {
  return std::nullopt;
}

Result<std::optional<std::uint32_t>> read_registry_dword(RegistryHive, const std::string&,
                                                         const std::string&, RegistryView) {
  return std::nullopt;
}

Result<std::optional<std::string>> read_registry_text(RegistryHive, const std::string&,
                                                      const std::string&, RegistryView) {
  return std::nullopt;
}

// Nothing is expanded: a %NAME% in the text stays as written.
std::filesystem::path expand_environment_strings(const std::filesystem::path& text) { return text; }

Status write_registry_default(RegistryHive, const std::string&, const std::filesystem::path&,
                              RegistryView) {
  return std::unexpected(IoError::system(ENOTSUP));
}

Status delete_registry_key(RegistryHive, const std::string&, RegistryView) {
  return std::unexpected(IoError::system(ENOTSUP));
}

}  // namespace os
