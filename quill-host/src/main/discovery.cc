/*
 * Locates the discovery record and turns its text into checked values. An override from the
 * environment or the profile file goes before the platform's default directory, and the chosen one
 * is joined with the record's name. Reading is a separate step on a path the caller passes in, and
 * nothing is remembered between calls.
 */
#include "discovery.h"

#include "json/values.h"
#include "os/env.h"
#include "os/fs.h"
#include "os/path.h"
#include "os/private_file.h"
#include "os/process.h"
#include "os/text.h"

namespace quill::host {

namespace fs = std::filesystem;

namespace {

// The directory quill-profile names: its whole UTF-8 text without surrounding white space.
std::optional<fs::path> profile_candidate(const fs::path& exe_dir) {
  auto text = os::read_file(os::join_path(exe_dir, "quill-profile"));
  if (!text || !os::is_valid_utf8(*text)) return std::nullopt;
  const std::string_view trimmed = os::trim_unicode_white_space(*text);
  // Going through u8string makes the path take the bytes as UTF-8 instead of the platform's narrow
  // encoding.
  return fs::path(std::u8string(trimmed.begin(), trimmed.end()));
}

// A member that is an integer from 0 to 65535 written without sign, fraction or exponent.
std::optional<std::uint16_t> port_member(const nlohmann::json& object, const char* name) {
  const auto found = object.find(name);
  // The parser keeps -1 as signed and 80.0 as floating point, so both fail this test.
  if (found == object.end() || !found->is_number_unsigned()) return std::nullopt;
  const auto value = found->get<nlohmann::json::number_unsigned_t>();
  // Must come before the cast, which would turn 65536 into 0.
  if (value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

}  // namespace

std::optional<fs::path> config_dir_override() {
  const auto exe = os::executable_path();
  // Comes first, so without a known executable directory even QUILL_CONFIG is not looked at.
  if (!exe || !exe->has_parent_path()) return std::nullopt;
  const fs::path exe_dir = exe->parent_path();
  std::optional<fs::path> candidate = os::env_path("QUILL_CONFIG");
  if (!candidate) candidate = profile_candidate(exe_dir);
  // A relative QUILL_CONFIG ends here with no override; the profile file is not tried in its
  // place.
  if (!candidate || !os::is_absolute_path(*candidate) || !os::is_existing_directory(*candidate)) {
    return std::nullopt;
  }
  return candidate;
}

fs::path default_config_dir() {
  if (auto appdata = os::env_path("APPDATA")) return os::join_path(*appdata, "quill");
  if (auto home = os::user_config_home()) return os::join_path(*home, "quill");
  return os::join_path(os::temp_dir().value_or(fs::path()), "quill");
}

fs::path discovery_path() {
  return os::join_path(config_dir_override().value_or(default_config_dir()), "ipc.json");
}

std::optional<DiscoveryRecord> read_discovery_record(const fs::path& path) {
  const auto text = os::read_private_file(path, max_record_size);
  if (!text || !os::is_valid_utf8(*text)) return std::nullopt;
  const auto value = parse_strict(*text);
  if (!value || !value->is_object() || value->empty()) return std::nullopt;
  const auto port = port_member(*value, "port");
  const auto token = value->find("token");
  // The comparison with end() has to precede is_string(), since an absent member's iterator must
  // not be dereferenced.
  if (!port || token == value->end() || !token->is_string()) return std::nullopt;
  return DiscoveryRecord{*port, token->get<std::string>(), port_member(*value, "ws_port")};
}

}  // namespace quill::host
