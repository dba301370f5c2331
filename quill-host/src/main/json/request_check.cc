// The check of a request's text: the strict reader's grammar over any spelling, one pass, noting
// only what the writer needs to rebuild (request.h). The notes are counted as they are made, so
// that a request whose records would pass the allowance is refused at once.

#include <algorithm>
#include <limits>
#include <new>

#include "json/member_order.h"
#include "json/request.h"
#include "json/strings.h"
#include "json/text.h"
#include "json/walk.h"
#include "os/text.h"

namespace quill::host {

namespace {

using json_walk::is_white_space;

class RequestCheck {
 public:
  explicit RequestCheck(std::string_view text)
      : text_(text), allowance_(records_allowance(text.size())) {}

  std::optional<CheckedRequest> request() {
    found_.text = text_;
    if (!peek('{') || !container(1) || at_ != text_.size()) return std::nullopt;
    return std::move(found_);
  }

 private:
  bool peek(char c) const { return at_ < text_.size() && text_[at_] == c; }
  bool take(char c) {
    if (!peek(c)) return false;
    ++at_;
    return true;
  }

  bool value(std::size_t depth) {
    loose_ = false;
    held_ = 0;
    if (at_ >= text_.size()) return false;
    switch (text_[at_]) {
      case '{':
      case '[':
        return container(depth + 1);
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

  // An object or an array. As it closes, the check decides whether the writer rebuilds it (it
  // is noted, before the containers noted inside it, so that the places ascend), finds it from
  // the container holding it (it is loose), or passes it on as it stands. Left to its holder are
  // a short array and a small object out of order that holds nothing loose itself: such a
  // holder is walked whole, so no text is walked once for each container around it. The request
  // itself is never loose.
  bool container(std::size_t depth) {
    if (depth > max_json_depth) return false;
    const std::size_t start = at_++;
    const bool object = text_[start] == '{';
    const char close = object ? '}' : ']';
    const std::size_t noted_before = found_.rebuilt.size();
    const std::size_t sorted_before = found_.sorted.size();
    std::size_t members = 0;
    bool ordered = true;
    bool descending = true;
    bool holds_loose = false;
    std::size_t held_inside = 0;  // the most sorting records held while a member is written
    std::size_t inner_bytes = 0;  // of the containers right inside
    std::string_view previous;
    skip_white_space();
    for (bool more = !take(close); more; more = !take(close)) {
      if (members++ > 0 && !take(',')) return false;
      skip_white_space();
      const std::size_t name = at_;
      std::string_view name_raw;
      if (object) {
        if (!peek('"') || !string()) return false;
        name_raw = text_.substr(name + 1, at_ - name - 2);
        found_.escaped_names = found_.escaped_names || escaped_;
        if (members > 1 && (ordered || descending)) {
          const int order = compare_names(previous, name_raw, found_.escaped_names);
          ordered = ordered && order < 0;
          descending = descending && order > 0;
        }
        previous = name_raw;
        skip_white_space();
        if (!take(':')) return false;
        skip_white_space();
      }
      const bool escaped = escaped_;
      const std::size_t value_at = at_;
      if (!value(depth)) return false;
      holds_loose = holds_loose || loose_;
      held_inside = std::max(held_inside, held_);
      if (json_walk::is_container(text_[value_at])) inner_bytes += at_ - value_at;
      if (depth == 1) top_member(name, name_raw, escaped, value_at);
      skip_white_space();
    }
    if (depth == 1 && !token_placed_) found_.after_token = static_cast<std::uint32_t>(at_ - 1);
    loose_ = false;
    held_ = held_inside;
    if (ordered && !holds_loose) return within_allowance();
    if (depth > 1 &&
        (object ? members <= few_members && !holds_loose : at_ - start < short_container)) {
      loose_ = true;
      return within_allowance();
    }
    found_.rebuilt.insert(found_.rebuilt.begin() + static_cast<std::ptrdiff_t>(noted_before),
                          {static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(at_)});
    if (object && !ordered && members > few_members) {
      const SortPlan plan = plan_sort(members, at_ - start - inner_bytes, descending);
      found_.sorted.insert(
          found_.sorted.begin() + static_cast<std::ptrdiff_t>(sorted_before),
          {static_cast<std::uint32_t>(start), plan.records, plan.keyed, plan.descending});
      held_ += plan.bytes();
    }
    return within_allowance();
  }

  // The records and the writer's for the objects it holds at once, within the allowance.
  bool within_allowance() const {
    const std::size_t records = found_.rebuilt.size() * sizeof(CheckedRequest::Rebuilt) +
                                found_.sorted.size() * sizeof(CheckedRequest::Sorted);
    return records + held_ <= allowance_;
  }

  // One of the request's own members, whose value ends here: the type, and where the member
  // "token" goes while the members are in order.
  void top_member(std::size_t name, std::string_view name_raw, bool escaped, std::size_t value_at) {
    // Of two members "type" the last counts, as in the strict reader.
    if (compare_names(name_raw, "type", escaped) == 0) {
      found_.type.reset();
      if (text_[value_at] == '"' && at_ - value_at <= 66) {
        std::string type;
        if (json_text::unescape(text_.substr(value_at + 1, at_ - value_at - 2), type)) {
          found_.type = std::move(type);
        }
      }
    }
    if (token_placed_) return;
    const int order = compare_names(name_raw, "token", escaped);
    if (order < 0) {
      found_.before_token = static_cast<std::uint32_t>(at_);
      return;
    }
    token_placed_ = true;
    // A member "token" is replaced: what follows it starts after its value.
    found_.after_token = static_cast<std::uint32_t>(order == 0 ? at_ : name);
  }

  [[gnu::always_inline]] void skip_white_space() {
    if (at_ < text_.size() && static_cast<unsigned char>(text_[at_]) > ' ') return;
    const std::size_t start = at_;
    while (at_ < text_.size() && is_white_space(text_[at_])) ++at_;
    if (at_ != start) found_.spaced = true;
  }

  bool literal(std::string_view word) {
    if (text_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }

  bool string() {
    ++at_;
    escaped_ = false;
    for (;;) {
      at_ += json_text::plain_ascii_prefix(text_.substr(at_));
      if (at_ >= text_.size()) return false;
      const auto c = static_cast<unsigned char>(text_[at_]);
      if (c == '"') break;
      if (c == '\\') {
        std::size_t end = at_ + 1;
        if (!json_text::escape(text_, end)) return false;
        escaped_ = true;
        if (!json_text::written_escape(text_.substr(at_ + 1))) found_.respelled = true;
        at_ = end;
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

  // Numbers go out as the request spells them; one whose value no double holds is refused.
  bool number() {
    const auto scanned = json_text::scan_number(text_, at_);
    if (!scanned) return false;
    const std::string_view text = text_.substr(at_, scanned->end - at_);
    at_ = scanned->end;
    return (scanned->integer && text.size() <= 18) || json_text::fits_double(text);
  }

  std::string_view text_;
  std::size_t at_ = 0;
  CheckedRequest found_;
  std::size_t allowance_;
  bool token_placed_ = false;
  bool escaped_ = false;  // whether the string read last holds an escape
  bool loose_ = false;    // whether the value read last is left to its holder
  std::size_t held_ = 0;  // the sorting records the writer holds at once inside the value
};

}  // namespace

std::optional<CheckedRequest> check_request(std::string_view body) {
  while (!body.empty() && is_white_space(body.front())) body.remove_prefix(1);
  while (!body.empty() && is_white_space(body.back())) body.remove_suffix(1);
  // Places in the text are kept in 32 bits; a request is at most 64 MiB.
  if (body.size() > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  try {
    return RequestCheck(body).request();
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

}  // namespace quill::host
