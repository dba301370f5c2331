#pragma once
// Finding the desktop program: its configuration directory, the path of its discovery record
// ipc.json there, and the validated content of that record.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace quill::host {

struct DiscoveryRecord {
  std::uint16_t port = 0;
  std::string token;
  std::optional<std::uint16_t> ws_port;
};

// The configuration directory named by QUILL_CONFIG (set, even to nothing, it alone counts) or
// else by the file quill-profile beside the executable; only an absolute path of an existing
// directory, returned as written. Worked out afresh on every call.
std::optional<std::filesystem::path> config_dir_override();

// The desktop program's own configuration directory when nothing overrides it: APPDATA + quill
// when APPDATA is set (unchecked); else the user's configuration folder + quill where the system
// has one; else the temporary directory + quill.
std::filesystem::path default_config_dir();

// The override, or else the default, joined with ipc.json.
std::filesystem::path discovery_path();

// The longest record read: it holds a port or two and a token.
inline constexpr std::size_t max_record_size = 64 * 1024;

// The record at `path`, read afresh; none when the file is missing, unsafe to trust, longer than
// max_record_size, not valid strict JSON, or lacks a usable port or token. An unusable ws_port is
// simply left out.
std::optional<DiscoveryRecord> read_discovery_record(const std::filesystem::path& path);

}  // namespace quill::host
