// The desktop permission store's webextensions file as `check` reads it for a snap browser: any
// bytes give an answer or an error, never a crash or a read outside them; every piece the
// GVariant readers hand back lies inside what they were given.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "gvariant.h"
#include "portal_permission.h"

namespace {

void inside(std::string_view piece, std::string_view whole) {
  if (piece.data() < whole.data() || piece.data() + piece.size() > whole.data() + whole.size()) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quill::setup;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  for (const std::string_view name : {"com.quill.host", "com.quill.wide", "com.other"}) {
    (void)portal_permission_in(bytes, name, "snap.firefox");
  }
  if (auto variant = gvariant::read_variant(bytes)) {
    inside(variant->value, bytes);
    inside(variant->type, bytes);
  }
  if (auto pair = gvariant::read_pair(bytes)) {
    inside(pair->first, bytes);
    inside(pair->second, bytes);
  }
  if (auto elements = gvariant::read_array(bytes)) {
    for (const auto element : *elements) inside(element, bytes);
  }
  if (auto text = gvariant::read_string(bytes)) inside(*text, bytes);
  return 0;
}
