#pragma once
// The host program a manifest points at.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace quill::setup {

// The absolute path of `given`, or of quill-host beside this program; the error says why it
// cannot serve as a host.
std::expected<std::filesystem::path, std::string> choose_host(
    const std::optional<std::filesystem::path>& given);

// Why `path` cannot be started as a program (missing, not a file, not executable), or nothing.
std::optional<std::string> executable_problem(const std::filesystem::path& path);

}  // namespace quill::setup
