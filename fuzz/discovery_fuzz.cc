// The desktop program's discovery record as the host reads it from disk: any content gives
// none, or a record holding just what the file's JSON object says.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "discovery.h"
#include "json/values.h"
#include "os/fs.h"
#include "os/process.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::filesystem::path file = [] {
    const auto dir =
        os::temp_dir().value() / ("discovery-fuzz-" + std::to_string(os::current_pid()));
    (void)os::create_directories(dir);
    return dir / "ipc.json";
  }();
  if (!os::write_file(file, std::string_view(reinterpret_cast<const char*>(data), size))) {
    std::abort();
  }
  const auto record = quill::host::read_discovery_record(file);
  if (!record) return 0;
  const auto value =
      quill::host::parse_strict(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!value || !value->is_object()) std::abort();
  if ((*value)["port"] != record->port || (*value)["token"] != record->token) std::abort();
  if (record->ws_port && (*value)["ws_port"] != *record->ws_port) std::abort();
  return 0;
}
