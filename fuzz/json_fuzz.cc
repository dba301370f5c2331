// The host's strict JSON reader on any bytes, and the writer on whatever it accepts: what is
// written must read back as an equal value, and that value written again must give the same
// bytes. The check of a request must take exactly the objects
// the strict reader takes, in any member order, spelling and spacing, and must send what the
// values writer would but for the notation of numbers.

#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <string>
#include <string_view>

#include "json/request.h"
#include "json/values.h"
#include "number_notation.h"

namespace {

using nlohmann::json;

void check_request(std::string_view text, std::optional<json> value) {
  const auto request = quill::host::check_request(text);
  const bool object = value && value->is_object();
  if (request.has_value() != object) std::abort();
  if (!request) return;
  const auto type = value->find("type");
  if (type != value->end() && type->is_string()) {
    const auto& name = type->get_ref<const std::string&>();
    if ((name == "ping" || name == "ws-token") && request->type != name) std::abort();
    if (request->type && *request->type != name) std::abort();
  } else if (request->type) {
    std::abort();
  }
  // The token comes from the discovery record: any bytes, sorting anywhere among the names.
  for (const std::string token : {"t", "\"\x01\xFF"}) {
    std::string sent;
    quill::host::write_with_token(*request, token,
                                  [&sent](std::string_view piece) { sent.append(piece); });
    (*value)["token"] = token;
    if (quill::host::testing::in_values_notation(sent) != quill::host::to_compact(*value)) {
      std::abort();
    }
  }
}

// The value written with each object's members in reverse order, each first preceded by a
// member of the same name that the later one overrides when `decoy`, and `space` between all
// parts. `depth` is the nesting level of `value`.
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
  check_request(text, value);
  if (!value) return 0;
  const std::string compact = quill::host::to_compact(*value);
  const auto again = quill::host::parse_strict(compact);
  if (!again || *again != *value || quill::host::to_compact(*again) != compact) std::abort();
  if (!value->is_object()) return 0;
  // The writer's own output, and the same request as an extension might send it.
  check_request(compact, again);
  // Without the overridden members, each object's names descend.
  for (const std::string_view space : {"", " \n\t\r"}) {
    for (const bool decoy : {true, false}) {
      std::string reshaped;
      write_reshaped(*value, space, decoy, 1, reshaped);
      const auto read = quill::host::parse_strict(reshaped);
      if (!read || *read != *value) std::abort();
      check_request(reshaped, read);
    }
  }
  return 0;
}
