// The host's strict JSON reader on any bytes, and the writer on whatever it accepts: what is
// written must read back as an equal value, at the size the writer announced, and that value
// written again must give the same bytes.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "json.h"
#include "message_pieces.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto value = quill::host::parse_strict(text);
  if (!value) return 0;
  const std::string compact = quill::host::to_compact(*value);
  if (compact.size() != quill::host::compact_size(*value)) std::abort();
  const auto again = quill::host::parse_strict(compact);
  if (!again || *again != *value || quill::host::to_compact(*again) != compact) std::abort();
  return 0;
}
