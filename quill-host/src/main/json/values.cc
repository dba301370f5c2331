// The strict reader of JSON values, with its budget, and the compact writer of them.

#include "json/values.h"

#include <algorithm>
#include <utility>

#include "json/strings.h"
#include "json/text.h"
#include "os/text.h"

namespace quill::host {

using nlohmann::json;

namespace {

// A strict reader of its own rather than the library's: the library's reader keeps two extra
// copies of every string while it reads it (and grows them by doubling), which would triple the
// memory a large request needs, and it reads a byte at a time. Values are the library's.
class StrictReader : json_text::Cursor {
 public:
  explicit StrictReader(std::string_view text)
      : Cursor(text), budget_(std::max(min_parse_budget, text.size() + text.size() / 2)) {}

  std::optional<json> document() {
    json value;
    skip_white_space();
    if (!read_value(value, 0)) return std::nullopt;
    skip_white_space();
    if (at_ != text_.size()) return std::nullopt;
    return value;
  }

 private:
  bool read_value(json& out, std::size_t depth) {
    if (at_ >= text_.size()) return false;
    switch (text_[at_]) {
      case '{':
        return read_object(out, depth + 1);
      case '[':
        return read_array(out, depth + 1);
      case '"': {
        std::string s;
        if (!read_string(s) || !spend(string_bytes + heap_bytes(s.size()))) return false;
        out = std::move(s);
        return true;
      }
      case 't':
        return read_literal("true", out, true);
      case 'f':
        return read_literal("false", out, false);
      case 'n':
        return read_literal("null", out, nullptr);
      default:
        return read_number(out);
    }
  }

  bool read_object(json& out, std::size_t depth) {
    if (depth > max_json_depth || !spend(object_bytes)) return false;
    out = json::object();
    ++at_;
    skip_white_space();
    if (take('}')) return true;
    for (;;) {
      std::string name;
      if (!peek('"') || !read_string(name) || !spend(member_bytes + heap_bytes(name.size()))) {
        return false;
      }
      skip_white_space();
      if (!take(':')) return false;
      skip_white_space();
      // Assigning through operator[] lets a later member of the same name replace the earlier.
      json& member = out[std::move(name)];
      member = json();
      if (!read_value(member, depth)) return false;
      skip_white_space();
      if (take('}')) return true;
      if (!take(',')) return false;
      skip_white_space();
    }
  }

  bool read_array(json& out, std::size_t depth) {
    if (depth > max_json_depth || !spend(array_bytes)) return false;
    out = json::array();
    ++at_;
    skip_white_space();
    if (take(']')) return true;
    for (;;) {
      if (!spend(element_bytes)) return false;
      out.push_back(json());
      if (!read_value(out.back(), depth)) return false;
      skip_white_space();
      if (take(']')) return true;
      if (!take(',')) return false;
      skip_white_space();
    }
  }

  template <class Value>
  bool read_literal(std::string_view word, json& out, Value value) {
    if (text_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    out = value;
    return true;
  }

  bool read_number(json& out) {
    const auto scanned = json_text::scan_number(text_, at_);
    if (!scanned) return false;
    const std::string_view text = text_.substr(at_, scanned->end - at_);
    at_ = scanned->end;
    auto number = json_text::number_value(text, scanned->integer);
    if (!number) return false;
    out = std::move(*number);
    return true;
  }

  bool read_string(std::string& out) {
    ++at_;  // the opening quotation mark
    // Find the end first, so the text is checked once and the string allocated once.
    const std::size_t start = at_;
    bool escaped = false;
    for (;; ++at_) {
      at_ += json_text::plain_ascii_prefix(text_.substr(at_));
      if (at_ >= text_.size()) return false;
      const auto c = static_cast<unsigned char>(text_[at_]);
      if (c < 0x20) return false;
      if (c == '"') break;
      if (c == '\\') {
        escaped = true;
        if (++at_ >= text_.size()) return false;
      }
    }
    const std::string_view raw = text_.substr(start, at_ - start);
    ++at_;  // the closing quotation mark
    if (!json_text::valid_utf8_runs(raw)) return false;
    if (!escaped) {
      out.assign(raw);
      return true;
    }
    out.reserve(raw.size());
    return json_text::unescape(raw, out);
  }

  // What the values read so far take in memory, as the library and the allocator lay them out
  // (each block with its allocator's header): a text of many tiny values builds values many
  // times its own size, so reading stops once they would pass the budget.
  static constexpr std::size_t object_bytes = 64;      // the map
  static constexpr std::size_t member_bytes = 96;      // its node: links, name and value
  static constexpr std::size_t array_bytes = 32;       // the vector
  static constexpr std::size_t element_bytes = 48;     // a value, thrice while the vector grows
  static constexpr std::size_t string_bytes = 48;      // the string
  static std::size_t heap_bytes(std::size_t length) {  // its text, when too long to keep inline
    return length < 16 ? 0 : (length + 1 + 8 + 15) / 16 * 16;
  }

  bool spend(std::size_t bytes) {
    spent_ += bytes;
    return spent_ <= budget_;
  }

  void skip_white_space() {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r')) {
      ++at_;
    }
  }

  std::size_t budget_;
  std::size_t spent_ = 0;
};

// Text read by this module is UTF-8; text built otherwise is mended, not refused.
void write_text(const std::string& s, const TextSink& sink) {
  if (os::is_valid_utf8(s)) {
    json_text::write_string(s, sink);
  } else {
    json_text::write_string(os::lossy_utf8(s), sink);
  }
}

void write_value(const json& value, const TextSink& sink) {
  switch (value.type()) {
    case json::value_t::object: {
      // The library's objects are ordered by member name in ascending byte order.
      sink("{");
      bool first = true;
      for (const auto& [name, member] : value.items()) {
        if (!first) sink(",");
        first = false;
        write_text(name, sink);
        sink(":");
        write_value(member, sink);
      }
      sink("}");
      return;
    }
    case json::value_t::array: {
      sink("[");
      bool first = true;
      for (const auto& element : value) {
        if (!first) sink(",");
        first = false;
        write_value(element, sink);
      }
      sink("]");
      return;
    }
    case json::value_t::string:
      write_text(value.get_ref<const std::string&>(), sink);
      return;
    default:
      // Literals and numbers are short; the library writes them.
      sink(value.dump());
      return;
  }
}

}  // namespace

std::optional<json> parse_strict(std::string_view text) {
  // A byte-order mark is not JSON text, however common.
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  try {
    return StrictReader(text).document();
  } catch (const json::exception&) {
    return std::nullopt;
  }
}

void write_compact(const json& value, const TextSink& sink) { write_value(value, sink); }

std::string to_compact(const json& value) {
  std::string text;
  write_compact(value, [&text](std::string_view piece) { text.append(piece); });
  return text;
}

}  // namespace quill::host
