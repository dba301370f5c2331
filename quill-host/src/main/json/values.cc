// The strict reader of JSON values, the library's own held to this module's rules, and the
// compact writer, the library's dump.

#include "json/values.h"

#include <algorithm>

namespace quill::host {

using nlohmann::json;

namespace {

// The library's builder of values, stopped past the nesting limit and once the values it built
// would pass the budget: a text of many tiny values builds values many times its own size. The
// builder sits in the library's detail namespace; sax_parse takes it by its static interface,
// so each step here hides the builder's own, and it is built without exceptions.
class StrictBuilder : public nlohmann::detail::json_sax_dom_parser<json> {
  using Builder = nlohmann::detail::json_sax_dom_parser<json>;

 public:
  StrictBuilder(json& out, std::size_t budget) : Builder(out, false), budget_(budget) {}

  bool null() { return spend(value_bytes) && Builder::null(); }
  bool boolean(bool b) { return spend(value_bytes) && Builder::boolean(b); }
  bool number_integer(json::number_integer_t n) {
    return spend(value_bytes) && Builder::number_integer(n);
  }
  bool number_unsigned(json::number_unsigned_t n) {
    return spend(value_bytes) && Builder::number_unsigned(n);
  }
  bool number_float(json::number_float_t n, const std::string& text) {
    return spend(value_bytes) && Builder::number_float(n, text);
  }
  bool string(std::string& s) {
    return spend(value_bytes + string_bytes + heap_bytes(s.size())) && Builder::string(s);
  }
  bool key(std::string& name) {
    return spend(value_bytes + heap_bytes(name.size())) && Builder::key(name);
  }
  bool start_object(std::size_t size) { return enter(object_bytes) && Builder::start_object(size); }
  bool start_array(std::size_t size) { return enter(array_bytes) && Builder::start_array(size); }
  bool end_object() {
    --depth_;
    return Builder::end_object();
  }
  bool end_array() {
    --depth_;
    return Builder::end_array();
  }

 private:
  // What values take in memory, as the library and the allocator lay them out (each block with
  // its allocator's header). A member costs its node (links, name, value: a key and a value
  // here), an element its value thrice while the vector grows.
  static constexpr std::size_t value_bytes = 48;
  static constexpr std::size_t object_bytes = 64;      // the map
  static constexpr std::size_t array_bytes = 32;       // the vector
  static constexpr std::size_t string_bytes = 48;      // the string
  static std::size_t heap_bytes(std::size_t length) {  // its text, when too long to keep inline
    return length < 16 ? 0 : (length + 1 + 8 + 15) / 16 * 16;
  }

  bool spend(std::size_t bytes) {
    spent_ += bytes;
    return spent_ <= budget_;
  }
  bool enter(std::size_t bytes) { return ++depth_ <= max_json_depth && spend(value_bytes + bytes); }

  std::size_t budget_;
  std::size_t spent_ = 0;
  std::size_t depth_ = 0;
};

}  // namespace

std::optional<json> parse_strict(std::string_view text) {
  // The library skips a byte-order mark, which is not JSON text however common, and ends its
  // input at a zero byte, which JSON text never holds.
  if (text.starts_with("\xEF\xBB\xBF") || text.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  json value;
  StrictBuilder builder(value, std::max(min_parse_budget, text.size() + text.size() / 2));
  if (!json::sax_parse(text.begin(), text.end(), &builder)) return std::nullopt;
  return value;
}

std::string to_compact(const json& value) {
  // Text built otherwise than by reading is mended where it is not UTF-8, never refused.
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace quill::host
