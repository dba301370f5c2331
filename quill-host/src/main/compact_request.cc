#include "compact_request.h"

#include <algorithm>
#include <array>
#include <new>
#include <string>
#include <utility>

#include "json_text.h"
#include "os/text.h"

namespace quill::host {

namespace {

using Piece = CompactRequest::Piece;
using Member = CompactRequest::Member;
using Node = CompactRequest::Node;

constexpr std::string_view token_name = "\"token\"";

int hex_digit(char c) { return c <= '9' ? c - '0' : c - 'a' + 10; }

// The byte a name's text holds at `i`, stepping past it. Names are in the writer's spelling,
// where every escape stands for one byte.
unsigned char next_byte(std::string_view raw, std::size_t& i) {
  const char c = raw[i++];
  if (c != '\\') return static_cast<unsigned char>(c);
  const char e = raw[i++];
  switch (e) {
    case 'b':
      return '\b';
    case 'f':
      return '\f';
    case 'n':
      return '\n';
    case 'r':
      return '\r';
    case 't':
      return '\t';
    case 'u':
      i += 4;
      return static_cast<unsigned char>(hex_digit(raw[i - 2]) * 16 + hex_digit(raw[i - 1]));
    default:
      return static_cast<unsigned char>(e);  // '"' or '\'
  }
}

// Compares two names (with their quotation marks) by the bytes they stand for, the order the
// writer gives members in. Each byte has one spelling, so equal texts are equal names.
int compare_names(std::string_view a, std::string_view b) {
  a = a.substr(1, a.size() - 2);
  b = b.substr(1, b.size() - 2);
  if (a.find('\\') == std::string_view::npos && b.find('\\') == std::string_view::npos) {
    return a.compare(b);
  }
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const unsigned char x = next_byte(a, i), y = next_byte(b, j);
    if (x != y) return x < y ? -1 : 1;
  }
  return (i < a.size()) - (j < b.size());
}

bool is_white_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Checks text against the writer's spelling of every string and number and records what it
// takes to write the text out as the writer would: each check is the strict reader's rule
// narrowed to the one spelling the writer uses, so what passes is text the strict reader
// accepts. A container that is already written as the writer would (no white space, members
// in order, no name twice, and so all the way down) is kept as its own bytes, without records.
class CompactScanner : json_text::Cursor {
 public:
  explicit CompactScanner(std::string_view text) : Cursor(text) {}

  std::optional<CompactRequest> request() {
    Piece top;
    if (!peek('{') || !object(1, top, true) || at_ != text_.size()) return std::nullopt;
    const Node& node = found_.nodes[top.node];
    for (std::uint32_t i = node.first; i < node.first + node.count; ++i) {
      const Piece& value = found_.members[i].value;
      if (found_.members[i].name == "\"type\"" && value.text.front() == '"') {
        found_.type = value.text.substr(1, value.text.size() - 2);
      }
    }
    return std::move(found_);
  }

 private:
  bool value(std::size_t depth, Piece& out) {
    if (at_ >= text_.size()) return false;
    const std::size_t start = at_;
    bool valid = false;
    switch (text_[at_]) {
      case '{':
        return object(depth + 1, out, false);
      case '[':
        return array(depth + 1, out);
      case '"': {
        bool escaped = false;
        valid = string(escaped);
        break;
      }
      case 't':
        valid = literal("true");
        break;
      case 'f':
        valid = literal("false");
        break;
      case 'n':
        valid = literal("null");
        break;
      default:
        valid = number();
    }
    out = Piece{text_.substr(start, at_ - start)};
    return valid;
  }

  // Each nesting level holds at most one open container; its records wait here until it closes.
  template <class Record>
  using Pending = std::array<std::vector<Record>, max_json_depth + 1>;

  bool object(std::size_t depth, Piece& out, bool top) {
    if (depth > max_json_depth) return false;
    const std::size_t start = at_++;
    std::vector<Member>& members = pending_members_[depth];
    bool as_is = !skip_white_space();
    if (!take('}')) {
      for (;;) {
        const std::size_t name_at = at_;
        bool escaped = false;
        if (!peek('"') || !string(escaped)) return false;
        const std::string_view name = text_.substr(name_at, at_ - name_at);
        as_is &= !skip_white_space();
        if (!take(':')) return false;
        as_is &= !skip_white_space();
        Piece member;
        if (!value(depth, member)) return false;
        as_is = as_is && member.node == CompactRequest::no_node &&
                (members.empty() || compare_names(members.back().name, name) < 0);
        members.push_back(Member{name, member});
        as_is &= !skip_white_space();
        if (take('}')) break;
        if (!take(',')) return false;
        as_is &= !skip_white_space();
      }
    }
    out = Piece{text_.substr(start, at_ - start)};
    if (as_is && !top) {
      members.clear();
      return true;
    }
    // The writer's order; of members with one name the last wins, as in the strict reader.
    // Names lie in the body in the order they came.
    std::sort(members.begin(), members.end(), [](const Member& a, const Member& b) {
      const int order = compare_names(a.name, b.name);
      return order < 0 || (order == 0 && a.name.data() < b.name.data());
    });
    const auto first = found_.members.size();
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (i + 1 < members.size() && members[i].name == members[i + 1].name) continue;
      found_.members.push_back(members[i]);
    }
    members.clear();
    out.node = add_node(true, first, found_.members.size());
    return true;
  }

  bool array(std::size_t depth, Piece& out) {
    if (depth > max_json_depth) return false;
    const std::size_t start = at_++;
    std::vector<Piece>& elements = pending_elements_[depth];
    bool as_is = !skip_white_space();
    if (!take(']')) {
      for (;;) {
        Piece element;
        if (!value(depth, element)) return false;
        as_is &= element.node == CompactRequest::no_node;
        add_element(elements, element);
        as_is &= !skip_white_space();
        if (take(']')) break;
        if (!take(',')) return false;
        as_is &= !skip_white_space();
      }
    }
    out = Piece{text_.substr(start, at_ - start)};
    if (!as_is) {
      const auto first = found_.elements.size();
      found_.elements.insert(found_.elements.end(), elements.begin(), elements.end());
      out.node = add_node(false, first, found_.elements.size());
    }
    elements.clear();
    return true;
  }

  // Elements that lie one comma apart, each as its own bytes, go out as one run.
  static void add_element(std::vector<Piece>& elements, const Piece& element) {
    if (!elements.empty()) {
      Piece& last = elements.back();
      const bool runs_on = last.node == CompactRequest::no_node &&
                           element.node == CompactRequest::no_node &&
                           last.text.data() + last.text.size() + 1 == element.text.data();
      if (runs_on) {
        last.text = std::string_view(last.text.data(), last.text.size() + 1 + element.text.size());
        return;
      }
    }
    elements.push_back(element);
  }

  // A body is at most 64 MiB, so record indices fit in 32 bits.
  std::uint32_t add_node(bool object, std::size_t first, std::size_t end) {
    found_.nodes.push_back(
        Node{object, static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(end - first)});
    return static_cast<std::uint32_t>(found_.nodes.size() - 1);
  }

  // Whether there was white space to skip.
  bool skip_white_space() {
    const std::size_t start = at_;
    while (at_ < text_.size() && is_white_space(text_[at_])) ++at_;
    return at_ != start;
  }

  bool literal(std::string_view word) {
    if (text_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }

  // Only the escapes the writer uses: the short forms, and \u00xx in lower case for the other
  // control characters.
  bool string(bool& escaped) {
    ++at_;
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
  Pending<Member> pending_members_;
  Pending<Piece> pending_elements_;
};

class PieceWriter {
 public:
  PieceWriter(const CompactRequest& request, const TextSink& sink)
      : request_(request), sink_(sink) {}

  void piece(const Piece& piece) const {
    if (piece.node == CompactRequest::no_node) {
      sink_(piece.text);
      return;
    }
    const Node& node = request_.nodes[piece.node];
    if (node.object) {
      object(node, std::nullopt);
    } else {
      sink_("[");
      for (std::uint32_t i = 0; i < node.count; ++i) {
        if (i > 0) sink_(",");
        this->piece(request_.elements[node.first + i]);
      }
      sink_("]");
    }
  }

  // The object's members, with the member "token" set to `token` when there is one.
  void object(const Node& node, std::optional<std::string_view> token) const {
    sink_("{");
    bool first = true;
    const auto member = [&](std::string_view name) {
      if (!first) sink_(",");
      first = false;
      sink_(name);
      sink_(":");
    };
    for (std::uint32_t i = 0; i < node.count; ++i) {
      const Member& m = request_.members[node.first + i];
      const int order = token ? compare_names(m.name, token_name) : -1;
      if (order >= 0) {
        member(token_name);
        write_compact(nlohmann::json(*token), sink_);
        token.reset();
        if (order == 0) continue;
      }
      member(m.name);
      piece(m.value);
    }
    if (token) {
      member(token_name);
      write_compact(nlohmann::json(*token), sink_);
    }
    sink_("}");
  }

 private:
  const CompactRequest& request_;
  const TextSink& sink_;
};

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
  PieceWriter(request, sink).object(request.nodes.back(), token);
}

}  // namespace quill::host
