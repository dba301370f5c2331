// The host's strict JSON reader on any bytes, and the writer on whatever it accepts: what is
// written must read back as an equal value, at the size the writer announced, and that value
// written again must give the same bytes. The check for a request whose strings and numbers
// are in the writer's spelling must pass only objects, must pass the writer's own output in
// any member order and with white space, and must send what the writer would.

#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <string>
#include <string_view>

#include "compact_request.h"
#include "json.h"
#include "message_pieces.h"

namespace {

using nlohmann::json;

void check_compact_request(std::string_view text, std::optional<json> value, bool must_pass) {
  const auto compact = quill::host::read_compact_request(text);
  if (must_pass && !compact) std::abort();
  if (!compact) return;
  if (!value || !value->is_object()) std::abort();
  const auto type = value->find("type");
  const bool has_type = type != value->end() && type->is_string();
  if (compact->type.has_value() != has_type) std::abort();
  if (has_type && type->get_ref<const std::string&>() == "ping" && compact->type != "ping") {
    std::abort();
  }
  // The token comes from the discovery record: any bytes, sorting anywhere among the names.
  for (const std::string token : {"t", "\"\x01\xFF"}) {
    std::string sent;
    quill::host::write_with_token(*compact, token,
                                  [&sent](std::string_view piece) { sent.append(piece); });
    (*value)["token"] = token;
    if (sent != quill::host::to_compact(*value)) std::abort();
  }
}

// The value written with each object's members in reverse order, each first preceded by a
// member of the same name that the later one overrides when `decoy`, and `space` between all
// parts; strings and numbers as the writer spells them. `depth` is the nesting level of `value`.
void write_reshaped(const json& value, std::string_view space, bool decoy, std::size_t depth,
                    std::string& out) {
  if (value.is_object()) {
    out.append("{").append(space);
    // The overridden member is a container too where the nesting limit leaves room.
    const std::string_view overridden =
        depth + 3 <= quill::host::max_json_depth ? R"({"z":0, "a":[1 ,{}]})" : "0";
    for (auto it = value.end(); it != value.begin();) {
      --it;
      const std::string name = quill::host::to_compact(json(it.key()));
      if (std::next(it) == value.end()) {
        if (decoy) out.append(name).append(space).append(":").append(overridden).append(",");
      } else {
        out.append(",").append(space);
      }
      out.append(name).append(space).append(":").append(space);
      write_reshaped(*it, space, decoy, depth + 1, out);
    }
    out.append(space).append("}");
  } else if (value.is_array()) {
    out.append("[");
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (it != value.begin()) out.append(",");
      out.append(space);
      write_reshaped(*it, space, decoy, depth + 1, out);
    }
    out.append(space).append("]");
  } else {
    out.append(quill::host::to_compact(value));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto value = quill::host::parse_strict(text);
  check_compact_request(text, value, false);
  if (!value) return 0;
  const std::string compact = quill::host::to_compact(*value);
  if (compact.size() != quill::host::compact_size(*value)) std::abort();
  const auto again = quill::host::parse_strict(compact);
  if (!again || *again != *value || quill::host::to_compact(*again) != compact) std::abort();
  if (!value->is_object()) return 0;
  // The writer's own output, and the same request as an extension might send it.
  check_compact_request(compact, again, true);
  // Without the overridden members, each object's names descend.
  for (const std::string_view space : {"", " \n\t\r"}) {
    for (const bool decoy : {true, false}) {
      std::string reshaped;
      write_reshaped(*value, space, decoy, 1, reshaped);
      const auto read = quill::host::parse_strict(reshaped);
      if (!read || *read != *value) std::abort();
      check_compact_request(reshaped, read, true);
    }
  }
  return 0;
}
