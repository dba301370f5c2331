// The host's strict JSON reader on any bytes, and the writer on whatever it accepts: what is
// written must read back as an equal value, at the size the writer announced, and that value
// written again must give the same bytes. The check for a request already in compact form must
// pass exactly the objects the writer gives back unchanged, and send what the writer would.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "compact_request.h"
#include "json.h"
#include "message_pieces.h"

namespace {

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

void check_compact_request(std::string_view text, std::optional<nlohmann::json> value) {
  const auto compact = quill::host::read_compact_request(text);
  const bool is_compact =
      value && value->is_object() && quill::host::to_compact(*value) == trimmed(text);
  if (compact.has_value() != is_compact) std::abort();
  if (!compact) return;
  // The token comes from the discovery record: any bytes, sorting anywhere among the names.
  for (const std::string token : {"t", "\"\x01\xFF"}) {
    std::string sent;
    quill::host::write_with_token(*compact, token,
                                  [&sent](std::string_view piece) { sent.append(piece); });
    (*value)["token"] = token;
    if (sent != quill::host::to_compact(*value)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto value = quill::host::parse_strict(text);
  check_compact_request(text, value);
  if (!value) return 0;
  const std::string compact = quill::host::to_compact(*value);
  if (compact.size() != quill::host::compact_size(*value)) std::abort();
  const auto again = quill::host::parse_strict(compact);
  if (!again || *again != *value || quill::host::to_compact(*again) != compact) std::abort();
  // The writer's own output is the check's common case.
  check_compact_request(compact, again);
  return 0;
}
