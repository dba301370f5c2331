#pragma once
// The Windows registry, as far as registering with other programs needs it: the default value
// of a key, read and written as a path, named values read, and keys deleted. Other systems have no
// registry: there every read finds nothing and every change fails with "not supported".

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "os/error.h"

namespace os {

enum class RegistryHive { CurrentUser, LocalMachine };
// Which half of a 64-bit system's registry: the program's own, or the 32-bit or the 64-bit one
// (programs of the other width see the other half of HKLM\Software).
enum class RegistryView { Native, Bits32, Bits64 };

bool registry_available();

// `key` is a path below the hive with '\' between its parts (UTF-8).
bool registry_key_exists(RegistryHive hive, const std::string& key, RegistryView view);

// The key's default value when it is a string (REG_SZ, or REG_EXPAND_SZ left unexpanded);
// absent when the key or its default value does not exist. Another type of value is invalid
// data.
Result<std::optional<std::filesystem::path>> read_registry_default(RegistryHive hive,
                                                                   const std::string& key,
                                                                   RegistryView view);

// The key's default value when it is a string, with its type: REG_EXPAND_SZ is `expandable`
// and left unexpanded. Absent and invalid data as read_registry_default.
struct RegistryString {
  std::filesystem::path text;
  bool expandable = false;
};
Result<std::optional<RegistryString>> read_registry_string(RegistryHive hive,
                                                           const std::string& key,
                                                           RegistryView view);

// A named value of the key when it is a DWORD; absent when the key or the value does not exist.
// Another type of value is invalid data.
Result<std::optional<std::uint32_t>> read_registry_dword(RegistryHive hive, const std::string& key,
                                                         const std::string& name,
                                                         RegistryView view);

// A named value of the key when it is a string (REG_EXPAND_SZ left unexpanded), as WTF-8 text.
// Absent and invalid data as read_registry_dword.
Result<std::optional<std::string>> read_registry_text(RegistryHive hive, const std::string& key,
                                                      const std::string& name, RegistryView view);

// `text` with each %NAME% replaced by that environment variable's value, as Windows expands a
// REG_EXPAND_SZ value (an unknown name stays as written). Other systems: `text` unchanged.
std::filesystem::path expand_environment_strings(const std::filesystem::path& text);

// Creates the key, and the keys above it, as needed and sets its default value (REG_SZ).
Status write_registry_default(RegistryHive hive, const std::string& key,
                              const std::filesystem::path& value, RegistryView view);

// Deletes a key that has no subkeys, with its values.
Status delete_registry_key(RegistryHive hive, const std::string& key, RegistryView view);

}  // namespace os
