// A bundle's Info.plist read as text: any found value lies inside the text, right after its
// key's <string>; and any version text shortens to something inside it.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "plist_text.h"
#include "version_stamp.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const char* key : {"CFBundleExecutable", "CFBundleVersion", ""}) {
    if (const auto range = quill::updater::plist_string_value(text, key)) {
      if (range->offset > text.size() || range->length > text.size() - range->offset) std::abort();
      if (!text.substr(0, range->offset).ends_with("<string>")) std::abort();
      if (!text.substr(range->offset + range->length).starts_with("</string>")) std::abort();
    }
  }
  const std::string shortened = quill::updater::shortened_version(text);
  if (shortened.size() > text.size() || text.find(shortened) == std::string_view::npos)
    std::abort();
  return 0;
}
