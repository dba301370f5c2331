#include "compact_request.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <new>
#include <span>
#include <utility>
#include <vector>

#include "json_text.h"
#include "os/memory.h"
#include "os/text.h"

namespace quill::host {

namespace {

constexpr std::string_view token_name = "\"token\"";

// The text from `begin` to `end`, or from `begin` on: places the walks below already know to
// lie within it, so without the library's check, which keeps them in line.
std::string_view slice(std::string_view text, std::size_t begin, std::size_t end) {
  return {text.data() + begin, end - begin};
}
std::string_view slice(std::string_view text, std::size_t begin) {
  return slice(text, begin, text.size());
}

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

// The walks below go over text the scanner has checked, so every string, number, literal and
// container in it is complete.

// Where the string whose opening quotation mark is at `at` ends (past its closing one).
std::size_t string_end(std::string_view text, std::size_t at) {
  for (std::size_t from = at + 1;;) {
    std::size_t quote = from;
    const std::size_t near = std::min(text.size(), from + 16);
    while (quote < near && text[quote] != '"') ++quote;
    if (quote == near) quote = text.find('"', near);
    std::size_t slashes = 0;
    while (text[quote - 1 - slashes] == '\\') ++slashes;
    if (slashes % 2 == 0) return quote + 1;
    from = quote + 1;
  }
}

// No byte above the space is white space: most calls look at one byte and return.
std::size_t skip_white_space(std::string_view text, std::size_t at) {
  while (at < text.size() && static_cast<unsigned char>(text[at]) <= ' ' &&
         is_white_space(text[at])) {
    ++at;
  }
  return at;
}

bool is_container(char c) { return c == '{' || c == '['; }

// In checked text a number or literal is followed by white space, a comma or a closing
// bracket; '+' is the lowest byte that is part of one.
bool ends_scalar(char c) {
  return static_cast<unsigned char>(c) < '+' || c == ',' || c == '}' || c == ']';
}

// Where the string, number or literal that starts at `at` ends.
std::size_t scalar_end(std::string_view text, std::size_t at) {
  if (text[at] == '"') return string_end(text, at);
  while (at < text.size() && !ends_scalar(text[at])) ++at;
  return at;
}

// A member found in the text: where its name and its value start and end.
struct MemberText {
  std::size_t name, name_end, value, value_end;
};

// Walking checked text from its end. Where the string whose closing quotation mark is at
// `close` opens: inside a string every quotation mark is escaped by an odd run of backslashes.
std::size_t string_start(std::string_view text, std::size_t close) {
  for (std::size_t at = close;;) {
    at = text.rfind('"', at - 1);
    std::size_t slashes = 0;
    while (text[at - 1 - slashes] == '\\') ++slashes;
    if (slashes % 2 == 0) return at;
  }
}

// Past the last byte before `at` that is not white space.
std::size_t skip_white_space_back(std::string_view text, std::size_t at) {
  while (is_white_space(text[at - 1])) --at;
  return at;
}

// The bytes of numbers and literals.
bool is_scalar_byte(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '-' || c == '+' || c == '.' ||
         c == 'E';
}

// Where the value that ends at `end` starts.
std::size_t value_start(std::string_view text, std::size_t end) {
  const char last = text[end - 1];
  if (last == '"') return string_start(text, end - 1);
  if (last != '}' && last != ']') {
    while (is_scalar_byte(text[end - 1])) --end;
    return end;
  }
  std::size_t depth = 0;
  for (std::size_t i = end - 1;; --i) {
    switch (text[i]) {
      case '"':
        i = string_start(text, i);
        break;
      case '}':
      case ']':
        ++depth;
        break;
      case '{':
      case '[':
        if (--depth == 0) return i;
        break;
      default:
        break;
    }
  }
}

// Compares the names that `a` and `b` start with (at their opening quotation marks), byte by
// byte while neither holds an escape.
int compare_leading_names(std::string_view a, std::string_view b) {
  const char* x = a.data() + 1;
  const char* y = b.data() + 1;
  for (;; ++x, ++y) {
    if (*x == '\\' || *y == '\\') {
      return compare_names(a.substr(0, string_end(a, 0)), b.substr(0, string_end(b, 0)));
    }
    if (*x == '"' || *y == '"') return (*x != '"') - (*y != '"');
    if (*x != *y) return static_cast<unsigned char>(*x) < static_cast<unsigned char>(*y) ? -1 : 1;
  }
}

int compare_names_at(std::string_view text, std::size_t a, std::size_t b) {
  return compare_leading_names(slice(text, a), slice(text, b));
}

// Compares names without escapes (between their quotation marks) as their bytes. No such name
// holds a zero byte, so names of up to eight bytes compare as one word each padded with zeros,
// when the text has the eight bytes from where each starts (before `limit`).
int compare_plain_names(std::string_view a, std::string_view b, const char* limit) {
  if constexpr (std::endian::native == std::endian::little) {
    if (a.size() <= 8 && b.size() <= 8 && limit - a.data() >= 8 && limit - b.data() >= 8) {
      const auto word = [](std::string_view name) {
        std::uint64_t w;
        std::memcpy(&w, name.data(), sizeof w);
        if (name.size() < 8) w &= (std::uint64_t{1} << (8 * name.size())) - 1;
        return std::byteswap(w);
      };
      const std::uint64_t x = word(a), y = word(b);
      return (x > y) - (x < y);
    }
  }
  return a.compare(b);
}

// A name as it stands in the text, with its quotation marks, and whether it holds an escape.
struct NameText {
  std::string_view text;
  bool escaped = false;
};

int compare(const NameText& a, const NameText& b, std::string_view text) {
  if (a.escaped || b.escaped) return compare_names(a.text, b.text);
  return compare_plain_names(slice(a.text, 1, a.text.size() - 1),
                             slice(b.text, 1, b.text.size() - 1), text.data() + text.size());
}

// Most names differ from "token" in their first byte.
int compare_with_token(const NameText& name) {
  if (!name.escaped && name.text.size() == 2) return -1;
  if (!name.escaped && name.text[1] != 't') {
    return static_cast<unsigned char>(name.text[1]) < 't' ? -1 : 1;
  }
  return compare_names(name.text, token_name);
}

// How many records the writer sets aside to sort an object of `members` members, `size` bytes
// long: a name repeated many times is dropped as they fill up, so that they stay within what
// the object's distinct names can need, each taking at least 8 bytes of text but for the few
// shorter ones.
std::size_t sorting_records(std::size_t members, std::size_t size) {
  return std::min(members, size / 8 + 16384);
}

// Checks text against the writer's spelling of every string and number, and notes the objects
// whose members the writer would put in another order: each check is the strict reader's rule
// narrowed to the one spelling the writer uses, so what passes is text the strict reader
// accepts.
class CompactScanner : json_text::Cursor {
 public:
  explicit CompactScanner(std::string_view text) : Cursor(text) {}

  std::optional<CompactRequest> request() {
    found_.text = text_;
    if (!peek('{') || !object(1) || at_ != text_.size()) return std::nullopt;
    return std::move(found_);
  }

 private:
  static bool is_digit(char c) { return c >= '0' && c <= '9'; }
  static bool continues_number(char c) { return c == '.' || c == 'e' || c == 'E'; }

  bool value(std::size_t depth) {
    if (at_ >= text_.size()) return false;
    switch (text_[at_]) {
      case '{':
        return object(depth + 1);
      case '[':
        return array(depth + 1);
      case '"':
        return string();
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

  bool object(std::size_t depth) {
    if (depth > max_json_depth) return false;
    const std::size_t start = at_++;
    const std::size_t noted_before = noted_;
    const std::size_t counted_before = counted_;
    std::size_t members = 0;
    bool ordered = true;
    bool descending = true;
    bool holds_loose = false;
    NameText previous;
    skip_white_space();
    if (!take('}')) {
      for (;;) {
        const std::size_t name_at = at_;
        if (!peek('"') || !string()) return false;
        const NameText name{slice(text_, name_at, at_), escaped_};
        found_.escaped_names = found_.escaped_names || escaped_;
        ++members;
        skip_white_space();
        if (!take(':')) return false;
        skip_white_space();
        const std::size_t value_at = at_;
        loose_ = false;
        if (!value(depth)) return false;
        holds_loose = holds_loose || loose_;
        // Of two members "type" the last counts, as in the strict reader.
        // Its second byte is looked at first, which spares most names a call.
        if (depth == 1 && name.text[1] == 't' && name.text == "\"type\"") {
          found_.type = text_[value_at] == '"'
                            ? std::optional(text_.substr(value_at + 1, at_ - value_at - 2))
                            : std::nullopt;
        }
        if (members > 1 && (ordered || descending)) {
          const int order = compare(previous, name, text_);
          ordered = ordered && order < 0;
          descending = descending && order > 0;
        }
        previous = name;
        if (depth == 1 && !token_placed_) place_token(name, name_at);
        skip_white_space();
        if (take('}')) break;
        if (!take(',')) return false;
        skip_white_space();
      }
    }
    if (depth == 1 && !token_placed_) found_.after_token = static_cast<std::uint32_t>(at_ - 1);
    const bool holds_noted = noted_ != noted_before;
    // A small object out of order that holds no loose one is left to the container that holds
    // it (the request itself always has a record when it needs one).
    loose_ = !ordered && depth > 1 && members <= few_members && !holds_loose;
    if (loose_ || (ordered && !holds_loose)) return true;
    if (!note(start, noted_before)) return false;
    if (members <= few_members) return true;
    using Order = CompactRequest::Order;
    // An object that holds nothing rebuilt is walked from its end when its names descend.
    const Order order = ordered                      ? Order::ascending
                        : descending && !holds_noted ? Order::descending
                                                     : Order::mixed;
    found_.counted.insert(
        found_.counted.begin() + static_cast<std::ptrdiff_t>(counted_before),
        {static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(members), order});
    ++counted_;
    if (order == Order::mixed) {
      largest_sort_ = std::max(largest_sort_, sorting_records(members, at_ - start));
    }
    return within_budget();
  }

  // Notes the container from `start` to here as one the writer rebuilds. The containers inside
  // it were noted from `inner` on as they closed; it goes before them, which keeps the places
  // ascending.
  bool note(std::size_t start, std::size_t inner) {
    found_.rebuilt.insert(found_.rebuilt.begin() + static_cast<std::ptrdiff_t>(inner),
                          {static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(at_)});
    ++noted_;
    return within_budget();
  }

  // The records, with the writer's for its largest object out of order, hold at most half the
  // text's size and the constant part of the writer's.
  bool within_budget() const {
    const std::size_t held = noted_ * sizeof(CompactRequest::Rebuilt) +
                             counted_ * sizeof(CompactRequest::MemberCount) +
                             largest_sort_ * sizeof(std::uint32_t);
    return held <= text_.size() / 2 + 128 * 1024;
  }

  // Notes, for the request's own members read so far, where the member "token" goes among
  // them; `at_` is where the value of the member named `name` ends.
  void place_token(const NameText& name, std::size_t name_at) {
    const int order = compare_with_token(name);
    if (order < 0) {
      found_.before_token = static_cast<std::uint32_t>(at_);
      return;
    }
    token_placed_ = true;
    // A member "token" is replaced: what follows it starts after its value.
    found_.after_token = static_cast<std::uint32_t>(order == 0 ? at_ : name_at);
  }

  bool array(std::size_t depth) {
    if (depth > max_json_depth) return false;
    const std::size_t start = at_++;
    const std::size_t noted_before = noted_;
    bool holds_loose = false;
    skip_white_space();
    if (!take(']')) {
      for (;;) {
        loose_ = false;
        if (!value(depth)) return false;
        holds_loose = holds_loose || loose_;
        skip_white_space();
        if (take(']')) break;
        if (!take(',')) return false;
        skip_white_space();
      }
    }
    loose_ = false;
    return !holds_loose || note(start, noted_before);
  }

  // In line: most calls look at one byte above the space and return.
  [[gnu::always_inline]] void skip_white_space() {
    if (at_ < text_.size() && static_cast<unsigned char>(text_[at_]) > ' ') return;
    skip_white_space_run();
  }

  [[gnu::noinline]] void skip_white_space_run() {
    const std::size_t start = at_;
    while (at_ < text_.size() && is_white_space(text_[at_])) ++at_;
    if (at_ != start) found_.spaced = true;
  }

  bool literal(std::string_view word) {
    if (text_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }

  // Only the escapes the writer uses: the short forms, and \u00xx in lower case for the other
  // control characters.
  bool string() {
    // Most strings are names of plain ASCII, found in a word or two.
    const std::size_t end = at_ + 1 + json_text::plain_ascii_prefix(slice(text_, at_ + 1));
    if (end < text_.size() && text_[end] == '"') {
      at_ = end + 1;
      escaped_ = false;
      return true;
    }
    return string_in_full();
  }

  [[gnu::noinline]] bool string_in_full() {
    ++at_;
    escaped_ = false;
    for (;;) {
      at_ += json_text::plain_ascii_prefix(slice(text_, at_));
      if (at_ >= text_.size()) return false;
      const auto c = static_cast<unsigned char>(text_[at_]);
      if (c == '"') break;
      if (c == '\\') {
        escaped_ = true;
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
    // Most numbers are short integers: 0, or up to 18 digits without a leading zero, which make
    // a 64-bit integer that the writer spells as its digits.
    const std::size_t digits_at = at_ + (text_[at_] == '-');
    if (digits_at < text_.size() && is_digit(text_[digits_at])) {
      std::size_t end = digits_at + 1;
      if (text_[digits_at] != '0') {
        while (end < text_.size() && is_digit(text_[end])) ++end;
      } else if (digits_at != at_) {
        return number_in_full();  // -0
      }
      if (end - at_ <= 18 && (end == text_.size() || !continues_number(text_[end]))) {
        at_ = end;
        return true;
      }
    }
    return number_in_full();
  }

  [[gnu::noinline]] bool number_in_full() {
    const auto scanned = json_text::scan_number(text_, at_);
    if (!scanned) return false;
    const std::string_view text = text_.substr(at_, scanned->end - at_);
    at_ = scanned->end;
    // Up to 18 digits make a 64-bit integer, which the writer spells as its digits.
    if (scanned->integer && text.size() <= 18) return text != "-0";
    // The writer's spelling of the number's value must be the text itself.
    const auto number = json_text::number_value(text, scanned->integer);
    if (!number) return false;
    if (number->is_number_integer()) return text != "-0";
    return number->dump() == text;
  }

  CompactRequest found_;
  bool token_placed_ = false;
  bool escaped_ = false;          // whether the string read last holds an escape
  bool loose_ = false;            // whether the value read last is a loose object
  std::size_t largest_sort_ = 0;  // the most records the writer needs to sort one object
  // How many records there are: counted here, as a deque finds its size by arithmetic.
  std::size_t noted_ = 0;
  std::size_t counted_ = 0;
};

// Records of millions of members are mapped in large pages where the system offers them.
void advise_large_pages(std::vector<std::uint32_t>& records) {
  if (records.capacity() < 1024 * 1024) return;
  os::advise_large_pages(
      std::span(reinterpret_cast<char*>(records.data()), records.capacity() * sizeof records[0]));
}

std::size_t name_of(std::uint32_t name) { return name; }
std::size_t name_of(const MemberText& member) { return member.name; }

// Writes checked text as the writer would: as slices of it, without its white space, and each
// container noted as rebuilt with the members of the objects in it put in order.
class PieceWriter {
  using Rebuilt = CompactRequest::Rebuilt;
  using Records = decltype(CompactRequest::rebuilt);

 public:
  PieceWriter(const CompactRequest& request, const TextSink& sink)
      : request_(request),
        text_(request.text),
        sink_(sink),
        gathered_(std::make_unique_for_overwrite<char[]>(gathered_size)),
        hint_(request.rebuilt.begin()) {
    aim(hint_);
  }

  // The request's object with its member "token" set to `token`. Members already in order go
  // out as slices of the text on either side of the token.
  void request_object(std::string_view token) {
    if (const Rebuilt* noted = rebuilt_at(0)) {
      rebuilt(*noted, token);
    } else {
      put("{");
      span(1, request_.before_token);
      if (request_.before_token != 1) put(",");
      put_token(token);
      if (text_[request_.after_token] == '"') put(",");
      span(request_.after_token, text_.size());
    }
    flush();
  }

 private:
  // Pieces are gathered up to this size and handed on together, so that a request of tiny
  // members does not cost a call per comma; a larger piece goes on as it is. As large as the
  // link's own pieces, which then send what is gathered without copying it again.
  static constexpr std::size_t gathered_size = 64 * 1024;

  // In line, where most pieces are a byte or two of known length.
  [[gnu::always_inline]] void put(std::string_view piece) {
    if (piece.size() <= gathered_size - used_) {
      copy(piece, gathered_.get() + used_);
      used_ += piece.size();
    } else {
      put_beyond_room(piece);
    }
  }

  // A piece of up to 16 bytes is copied as two words or parts of words that may overlap,
  // without a call: most are a comma, a brace or a member of a few bytes.
  static void copy(std::string_view piece, char* to) {
    const char* from = piece.data();
    const std::size_t n = piece.size();
    if (n >= 8 && n <= 16) {
      copy_fixed<8>(from, to);
      copy_fixed<8>(from + n - 8, to + n - 8);
    } else if (n >= 4 && n < 8) {
      copy_fixed<4>(from, to);
      copy_fixed<4>(from + n - 4, to + n - 4);
    } else if (n > 0 && n < 4) {
      to[0] = from[0];
      to[n / 2] = from[n / 2];
      to[n - 1] = from[n - 1];
    } else if (n > 16) {
      std::memcpy(to, from, n);
    }
  }

  template <std::size_t size>
  static void copy_fixed(const char* from, char* to) {
    std::array<char, size> word;
    std::memcpy(word.data(), from, size);
    std::memcpy(to, word.data(), size);
  }

  void put_beyond_room(std::string_view piece) {
    flush();
    if (piece.size() >= gathered_size) {
      sink_(piece);
    } else {
      put(piece);
    }
  }

  void flush() {
    if (used_ > 0) sink_(std::string_view(gathered_.get(), used_));
    used_ = 0;
  }

  void put_token(std::string_view token) {
    put(token_name);
    put(":");
    write_compact(nlohmann::json(token), [this](std::string_view piece) { put(piece); });
  }

  // The first of the rebuilt containers that starts at or after `at`. The writer mostly asks
  // next to where it asked last, in either direction, which saves the search.
  Records::const_iterator first_rebuilt_from(std::size_t at) {
    if (hint_low_ <= at && at <= hint_high_) return hint_;
    const Records& records = request_.rebuilt;
    const auto answers = [&](Records::const_iterator i) {
      return (i == records.end() || i->at >= at) && (i == records.begin() || std::prev(i)->at < at);
    };
    if (hint_ != records.end() && answers(std::next(hint_))) {
      aim(std::next(hint_));
    } else if (hint_ != records.begin() && answers(std::prev(hint_))) {
      aim(std::prev(hint_));
    } else {
      aim(first_from(records.begin(), at));
    }
    return hint_;
  }

  // Makes `i` the hint, with the places it answers for.
  void aim(Records::const_iterator i) {
    hint_ = i;
    hint_low_ = i == request_.rebuilt.begin() ? 0 : std::prev(i)->at + std::size_t{1};
    hint_high_ = i == request_.rebuilt.end() ? npos : i->at;
  }

  // The first record from `from` on of a container that starts at or after `at`.
  Records::const_iterator first_from(Records::const_iterator from, std::size_t at) const {
    return std::lower_bound(from, request_.rebuilt.end(), at,
                            [](const Rebuilt& r, std::size_t place) { return r.at < place; });
  }

  // The record of the container at `at` when it is rebuilt, or none.
  const Rebuilt* rebuilt_at(std::size_t at) {
    const auto i = first_rebuilt_from(at);
    return i != request_.rebuilt.end() && i->at == at ? &*i : nullptr;
  }

  // Where the value at `at` ends. The rebuilt containers in it are stepped over by their
  // records: a walk never goes into one, so that no text is walked once for each of the
  // containers around it.
  std::size_t end_of(std::size_t at) {
    if (!is_container(text_[at])) return scalar_end(text_, at);
    const Records& records = request_.rebuilt;
    auto next = first_rebuilt_from(at);
    // Past a container stepped over, `next` is looked for again only at the next bracket: most
    // walks end before one.
    bool stepped_over = false;
    std::size_t depth = 0;
    for (std::size_t i = at;;) {
      switch (text_[i]) {
        case '"':
          i = string_end(text_, i);
          continue;
        case '{':
        case '[':
          if (stepped_over) {
            next = first_from(next, i);
            stepped_over = false;
          }
          if (next != records.end() && next->at == i) {
            i = next->end;
            if (depth == 0) return i;
            stepped_over = true;
            continue;
          }
          ++depth;
          break;
        case '}':
        case ']':
          if (--depth == 0) return i + 1;
          break;
        default:
          break;
      }
      ++i;
    }
  }

  // The member whose name starts at `name`. `container_end`: whether to find where the value
  // ends when it is an object or an array, which writing it finds anyway; 0 when not.
  MemberText member_at(std::size_t name, bool container_end = true) {
    MemberText m{name, string_end(text_, name), 0, 0};
    m.value = skip(skip(m.name_end) + 1);  // past ':'
    if (!is_container(text_[m.value])) {
      m.value_end = scalar_end(text_, m.value);
    } else if (container_end) {
      m.value_end = end_of(m.value);
    }
    return m;
  }

  // Calls `each` with every member of the object at `at` in the order of the text; returns
  // where the object ends.
  template <class Each>
  std::size_t for_each_member(std::size_t at, Each each) {
    std::size_t i = skip(at + 1);
    if (text_[i] == '}') return i + 1;
    for (;;) {
      const MemberText m = member_at(i);
      each(m);
      i = skip(m.value_end);
      if (text_[i++] == '}') return i;
      i = skip(i);
    }
  }

  // Calls `each` with every member of the object from `at` to `end` (past its closing brace),
  // the last first.
  template <class Each>
  void for_each_member_last_first(std::size_t at, std::size_t end, Each each) {
    for (std::size_t i = skip_back(end - 1); i > at + 1;) {
      MemberText m{};
      m.value_end = i;
      m.value = value_start(text_, i);
      m.name_end = skip_back(skip_back(m.value) - 1);  // ':'
      m.name = string_start(text_, m.name_end - 1);
      each(m);
      const std::size_t before = skip_back(m.name);  // past ',' or '{'
      if (before == at + 1) return;
      i = skip_back(before - 1);
    }
  }

  // White space between parts is looked for only in a request that has some.
  std::size_t skip(std::size_t at) const {
    return request_.spaced ? skip_white_space(text_, at) : at;
  }
  std::size_t skip_back(std::size_t at) const {
    return request_.spaced ? skip_white_space_back(text_, at) : at;
  }

  // A rebuilt container: an object with its members in order and the member "token" set to
  // `token` when given, an array with its items as they stand. Either checks the order of the
  // small objects right inside it, which are not noted themselves.
  void rebuilt(const Rebuilt& noted, std::optional<std::string_view> token = std::nullopt) {
    if (text_[noted.at] == '[') {
      checked_array(noted);
      return;
    }
    if (few_object(noted.at, token, true)) return;
    const auto counted = std::lower_bound(
        request_.counted.begin(), request_.counted.end(), noted.at,
        [](const CompactRequest::MemberCount& c, std::size_t place) { return c.at < place; });
    write_object(token, true, [&](const auto& member) {
      switch (counted->order) {
        case CompactRequest::Order::ascending:
          for_each_member(noted.at, member);
          break;
        case CompactRequest::Order::descending:
          for_each_member_last_first(noted.at, noted.end, member);
          break;
        case CompactRequest::Order::mixed:
          for (const std::uint32_t name : ordered_members(noted, *counted)) {
            member(member_at(name, false));
          }
          break;
      }
    });
  }

  // The object at `at` with its members in order, put in order on the stack, when it has at most
  // `few_members`; returns where it ends then. `token` and `check` as for `write_object`.
  std::optional<std::size_t> few_object(std::size_t at, std::optional<std::string_view> token,
                                        bool check) {
    std::array<MemberText, few_members> few;
    std::size_t end = 0;
    const auto count = few_in_order(at, few, end);
    if (!count) return std::nullopt;
    write_object(token, check, [&](const auto& member) {
      for (const MemberText& m : std::span(few).first(*count)) member(m);
    });
    return end;
  }

  // An object whose members `walk` gives in the writer's order, with the member "token" set to
  // `token` when given. `check`: whether the small objects right inside are checked.
  template <class Walk>
  void write_object(std::optional<std::string_view> token, bool check, Walk walk) {
    put("{");
    bool first = true;
    const auto member = [&](const MemberText& m) {
      const std::string_view name = slice(text_, m.name, m.name_end);
      const int order = token ? compare_with_token({name, request_.escaped_names}) : -1;
      if (order >= 0) {
        if (!first) put(",");
        first = false;
        put_token(*token);
        token.reset();
        if (order == 0) return;
      }
      if (!first) put(",");
      first = false;
      if (!request_.spaced && !is_container(text_[m.value])) {
        // Name, colon and value lie together as they go out.
        put(slice(text_, m.name, m.value_end));
        return;
      }
      put(request_.spaced ? name : slice(text_, m.name, m.value));  // with the colon
      if (request_.spaced) put(":");
      if (!is_container(text_[m.value])) {
        plain(m.value, m.value_end);
      } else if (check) {
        checked(m.value);
      } else {
        container(m.value);
      }
    };
    walk(member);
    if (token) {
      if (!first) put(",");
      put_token(*token);
    }
    put("}");
  }

  // An array rebuilt for the small objects in it.
  void checked_array(const Rebuilt& noted) {
    put("[");
    std::size_t i = skip(noted.at + 1);
    for (bool first = true; text_[i] != ']'; first = false) {
      if (!first) put(",");
      std::size_t end = 0;
      if (is_container(text_[i])) {
        end = checked(i);
      } else {
        end = scalar_end(text_, i);
        plain(i, end);
      }
      i = skip(end);
      if (text_[i] == ',') i = skip(i + 1);
    }
    put("]");
  }

  // A container right inside a rebuilt one, where a small object out of order is not noted
  // itself; returns where it ends.
  std::size_t checked(std::size_t at) {
    if (text_[at] == '{' && !rebuilt_at(at)) {
      if (const auto end = few_object(at, std::nullopt, false)) return *end;
    }
    return container(at);
  }

  // The object or array at `at`; returns where it ends.
  std::size_t container(std::size_t at) {
    if (const Rebuilt* noted = rebuilt_at(at)) {
      const Rebuilt r = *noted;
      rebuilt(r);
      return r.end;
    }
    const std::size_t end = end_of(at);
    span(at, end);
    return end;
  }

  // The text from `begin` to `end`, the containers in it that are noted rebuilt.
  void span(std::size_t begin, std::size_t end) {
    while (begin < end) {
      const auto next = first_rebuilt_from(begin);
      const std::size_t stop =
          next == request_.rebuilt.end() ? end : std::min<std::size_t>(next->at, end);
      plain(begin, stop);
      if (stop == end) return;
      const Rebuilt r = *next;
      rebuilt(r);
      begin = r.end;
    }
  }

  // Text that goes out as it is but for its white space.
  void plain(std::size_t begin, std::size_t end) {
    if (!request_.spaced) {
      if (begin < end) put(slice(text_, begin, end));
      return;
    }
    std::size_t run = begin;
    for (std::size_t i = begin; i < end;) {
      if (text_[i] == '"') {
        i = string_end(text_, i);
      } else if (is_white_space(text_[i])) {
        if (run < i) put(slice(text_, run, i));
        while (i < end && is_white_space(text_[i])) ++i;
        run = i;
      } else {
        ++i;
      }
    }
    if (run < end) put(slice(text_, run, end));
  }

  // The members of the object at `at` in the writer's order, each name once, when it has at
  // most `few.size()`: how many there are then, and `end` set to where the object ends.
  std::optional<std::size_t> few_in_order(std::size_t at, std::span<MemberText> few,
                                          std::size_t& end) {
    std::size_t count = 0;
    std::size_t i = skip(at + 1);
    if (text_[i] != '}') {
      for (;;) {
        if (count == few.size()) return std::nullopt;
        const MemberText m = member_at(i);
        few[count++] = m;
        i = skip(m.value_end);
        if (text_[i++] == '}') break;
        i = skip(i);
      }
    } else {
      ++i;
    }
    end = i;
    return put_in_order(few.first(count));
  }

  // Where the names of the rebuilt object start, in the writer's order and each name once (the
  // last of the members with that name). A name repeated many times is dropped as the records
  // fill up, so that they stay within `sorting_records`.
  std::vector<std::uint32_t> ordered_members(const Rebuilt& noted,
                                             const CompactRequest::MemberCount& counted) {
    std::vector<std::uint32_t> names;
    names.reserve(sorting_records(counted.members, noted.end - noted.at));
    advise_large_pages(names);
    MemberText last{};  // the member whose name is last in `names`
    const auto compact = [&] {
      names.resize(put_in_order(std::span(names)));
      if (!names.empty()) last = member_at(names.back(), false);
    };
    for_each_member(noted.at, [&](const MemberText& m) {
      // A name right after itself replaces the one before, whose value the later one overrides.
      if (!names.empty() && compare(last, m) == 0) {
        names.back() = static_cast<std::uint32_t>(m.name);
        last = m;
        return;
      }
      if (names.size() == names.capacity()) compact();
      if (names.size() == names.capacity()) names.reserve(2 * names.size());
      names.push_back(static_cast<std::uint32_t>(m.name));
      last = m;
    });
    compact();
    return names;
  }

  // Puts members (places of their names, or the members themselves) in the writer's order,
  // each name once; returns how many are kept, at the front.
  template <class Member>
  std::size_t put_in_order(std::span<Member> members) const {
    const auto before = [this](const Member& a, const Member& b) {
      const int order = compare(a, b);
      return order < 0 || (order == 0 && name_of(a) < name_of(b));
    };
    // Members in the reverse of the writer's order are turned round at once; no two of them
    // then have one name.
    const auto not_descending = [&](const Member& a, const Member& b) { return !before(b, a); };
    if (std::adjacent_find(members.begin(), members.end(), not_descending) == members.end()) {
      std::reverse(members.begin(), members.end());
      return members.size();
    }
    std::sort(members.begin(), members.end(), before);
    // Of members with one name the last wins, as in the strict reader.
    auto kept = members.begin();
    for (auto it = members.begin(); it != members.end(); ++it) {
      const auto next = std::next(it);
      if (next != members.end() && compare(*it, *next) == 0) {
        continue;
      }
      *kept++ = *it;
    }
    return static_cast<std::size_t>(kept - members.begin());
  }

  // Names by the places they start at, or members whose names' ends are known, which spares
  // the search for them.
  int compare(std::uint32_t a, std::uint32_t b) const { return compare_names_at(text_, a, b); }
  int compare(const MemberText& a, const MemberText& b) const {
    return quill::host::compare({slice(text_, a.name, a.name_end), request_.escaped_names},
                                {slice(text_, b.name, b.name_end), request_.escaped_names}, text_);
  }

  const CompactRequest& request_;
  std::string_view text_;
  const TextSink& sink_;
  std::unique_ptr<char[]> gathered_;
  std::size_t used_ = 0;
  static constexpr std::size_t npos = std::numeric_limits<std::size_t>::max();
  Records::const_iterator hint_;
  // The places that `hint_` answers for: from just past the place before it to its own.
  std::size_t hint_low_ = 0;
  std::size_t hint_high_ = npos;
};

}  // namespace

std::optional<CompactRequest> read_compact_request(std::string_view body) {
  while (!body.empty() && is_white_space(body.front())) body.remove_prefix(1);
  while (!body.empty() && is_white_space(body.back())) body.remove_suffix(1);
  // Places in the text are kept in 32 bits; a request is at most 64 MiB.
  if (body.size() > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  // Running out of memory here leaves the request to the strict reader, which answers it as
  // it always has.
  try {
    return CompactScanner(body).request();
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

void write_with_token(const CompactRequest& request, std::string_view token, const TextSink& sink) {
  PieceWriter(request, sink).request_object(token);
}

}  // namespace quill::host
