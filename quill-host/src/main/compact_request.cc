#include "compact_request.h"

#include <new>
#include <string>
#include <utility>

#include "json_text.h"
#include "os/text.h"

namespace quill::host {

namespace {

constexpr std::string_view token_name = "token";

// Checks text against the compact form the writer gives. Each check is the strict reader's
// rule narrowed to the one spelling the writer uses, so what passes is text the strict reader
// accepts and the writer gives back unchanged.
class CompactScanner : json_text::Cursor {
 public:
  explicit CompactScanner(std::string_view text) : Cursor(text) {}

  std::optional<CompactRequest> request() {
    if (!peek('{') || !object(1, true) || at_ != text_.size()) return std::nullopt;
    found_.text = text_;
    if (!token_placed_) found_.token_at = found_.token_end = text_.size() - 1;
    return found_;
  }

 private:
  bool value(std::size_t depth) {
    if (at_ >= text_.size()) return false;
    switch (text_[at_]) {
      case '{':
        return object(depth + 1, false);
      case '[':
        return array(depth + 1);
      case '"': {
        std::string_view raw;
        bool escaped = false;
        return string(raw, escaped);
      }
      case 't':
        return literal("true");
      case 'f':
        return literal("false");
      case 'n':
        return literal("null");
      default:
        return number();
    }
  }

  bool object(std::size_t depth, bool top) {
    if (depth > max_json_depth) return false;
    ++at_;
    if (take('}')) return true;
    // Names compare by their values, so an escaped one is compared decoded.
    std::string previous_store, name_store;
    std::string_view previous;
    for (bool first = true;; first = false) {
      const std::size_t member_at = at_;
      std::string_view raw;
      bool escaped = false;
      if (!peek('"') || !string(raw, escaped)) return false;
      std::string_view name = raw;
      if (escaped) {
        name_store.clear();
        if (!json_text::unescape(raw, name_store)) return false;
        name = name_store;
      }
      if (!first && !(previous < name)) return false;
      if (!take(':')) return false;
      const std::size_t value_at = at_;
      if (!value(depth)) return false;
      if (top) note_top_member(name, member_at, value_at);
      if (escaped) {
        std::swap(previous_store, name_store);
        previous = previous_store;
      } else {
        previous = name;
      }
      if (take('}')) return true;
      if (!take(',')) return false;
    }
  }

  void note_top_member(std::string_view name, std::size_t member_at, std::size_t value_at) {
    if (name == "type" && text_[value_at] == '"') {
      found_.type = text_.substr(value_at + 1, at_ - value_at - 2);
    }
    if (token_placed_ || name < token_name) return;
    token_placed_ = true;
    found_.token_at = member_at;
    found_.token_end = name == token_name ? at_ : member_at;
  }

  bool array(std::size_t depth) {
    if (depth > max_json_depth) return false;
    ++at_;
    if (take(']')) return true;
    for (;;) {
      if (!value(depth)) return false;
      if (take(']')) return true;
      if (!take(',')) return false;
    }
  }

  bool literal(std::string_view word) {
    if (text_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }

  // Only the escapes the writer uses: the short forms, and \u00xx in lower case for the other
  // control characters.
  bool string(std::string_view& raw, bool& escaped) {
    const std::size_t start = ++at_;
    for (;;) {
      at_ += json_text::plain_ascii_prefix(text_.substr(at_));
      if (at_ >= text_.size()) return false;
      const auto c = static_cast<unsigned char>(text_[at_]);
      if (c == '"') break;
      if (c == '\\') {
        escaped = true;
        if (!escape()) return false;
      } else if (c >= 0x80) {
        std::size_t end = at_;
        while (end < text_.size() && static_cast<unsigned char>(text_[end]) >= 0x80) ++end;
        if (!os::is_valid_utf8(text_.substr(at_, end - at_))) return false;
        at_ = end;
      } else {
        return false;  // a control character
      }
    }
    raw = text_.substr(start, at_ - start);
    ++at_;
    return true;
  }

  bool escape() {
    const std::string_view e = text_.substr(at_ + 1, 5);
    if (e.empty()) return false;
    if (std::string_view("\"\\bfnrt").find(e[0]) != std::string_view::npos) {
      at_ += 2;
      return true;
    }
    if (e.size() < 5 || !e.starts_with("u00") || (e[3] != '0' && e[3] != '1')) return false;
    const char low = e[4];
    const bool digit = low >= '0' && low <= '9';
    if (!digit && !(low >= 'a' && low <= 'f')) return false;
    // These five have short forms.
    if (e[3] == '0' && std::string_view("89acd").find(low) != std::string_view::npos) return false;
    at_ += 6;
    return true;
  }

  bool number() {
    const auto scanned = json_text::scan_number(text_, at_);
    if (!scanned) return false;
    const std::string_view text = text_.substr(at_, scanned->end - at_);
    at_ = scanned->end;
    // The writer's spelling of the number's value must be the text itself.
    const auto number = json_text::number_value(text, scanned->integer);
    if (!number) return false;
    if (number->is_number_integer()) return text != "-0";
    return number->dump() == text;
  }

  CompactRequest found_;
  bool token_placed_ = false;
};

bool is_white_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

std::optional<CompactRequest> read_compact_request(std::string_view body) {
  while (!body.empty() && is_white_space(body.front())) body.remove_prefix(1);
  while (!body.empty() && is_white_space(body.back())) body.remove_suffix(1);
  // Running out of memory here leaves the request to the strict reader, which answers it as
  // it always has.
  try {
    return CompactScanner(body).request();
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

void write_with_token(const CompactRequest& request, std::string_view token, const TextSink& sink) {
  const std::string_view text = request.text;
  const bool replaces = request.token_end > request.token_at;
  const bool at_end = request.token_at == text.size() - 1;
  sink(text.substr(0, request.token_at));
  if (at_end && text.size() > 2) sink(",");
  sink("\"token\":");
  write_compact(nlohmann::json(token), sink);
  if (!replaces && !at_end) sink(",");
  sink(text.substr(request.token_end));
}

}  // namespace quill::host
