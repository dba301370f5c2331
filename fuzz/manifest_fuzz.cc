// A native messaging manifest as `check` reads it from disk, whoever wrote it: any text gives a
// reading, never a crash; a text that reads with no problem names a host and allowed ids.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quill::setup;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const Family family : {Family::Chromium, Family::Firefox}) {
    for (const auto& relative_from : {std::optional<fs::path>(), std::optional<fs::path>("C:/q")}) {
      const auto reading = read_manifest(text, "com.quill.host", family, relative_from);
      if (reading.problems.empty() && (!reading.host || reading.extension_ids.empty())) {
        std::abort();
      }
    }
  }
  return 0;
}
