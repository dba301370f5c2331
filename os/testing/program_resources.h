#pragma once
// What a built Windows program carries as resources, read back through the system: its
// application manifest and its version information. Windows only (the reader is not built
// elsewhere).

#include <array>
#include <filesystem>
#include <map>
#include <string>

#include "os/error.h"

namespace os {

struct ProgramResources {
  std::string manifest;  // the process manifest (resource 1 of type RT_MANIFEST), as stored
  // The fixed part's four numbers, most significant first.
  std::array<unsigned, 4> file_version{};
  std::array<unsigned, 4> product_version{};
  // The strings of the first translation, by name (UTF-8).
  std::map<std::string, std::string> strings;
};

Result<ProgramResources> read_program_resources(const std::filesystem::path& program);

}  // namespace os
