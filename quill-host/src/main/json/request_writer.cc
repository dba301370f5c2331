// Writes a checked request (request.h) as the desktop program gets it, in pieces: what already
// stands as it is to go out is handed over as slices of the body, the rest is rebuilt from the
// text with the check's records.

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <span>

#include "json/member_order.h"
#include "json/request.h"
#include "json/strings.h"
#include "json/walk.h"
#include "os/text.h"

namespace quill::host {

namespace {

using namespace json_walk;

// A member found in the text: where its name and its value start and end (the value's end is
// 0 while unknown).
struct MemberText {
  std::size_t name, name_end, value, value_end;
};

class PieceWriter {
  using Rebuilt = CheckedRequest::Rebuilt;
  using Records = decltype(CheckedRequest::rebuilt)::const_iterator;

 public:
  PieceWriter(const CheckedRequest& request, const TextSink& sink)
      : request_(request),
        text_(request.text),
        sink_(sink),
        gathered_(std::make_unique_for_overwrite<char[]>(gathered_size)),
        hint_(request.rebuilt.begin()) {}

  // The request's object with its member "token" set to `token`. When the object is not
  // rebuilt, its text goes out on either side of the token.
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
  // How a container inside another is written: found again by its record or left to its
  // holder (`checked`), as it stands but for rebuilt ones in it (`as_it_stands`), or short and
  // checked through (`whole`); the containers in a small object as `whole` when it is short,
  // else as they stand (`by_size`).
  enum class Mode { checked, as_it_stands, whole, by_size };

  // Pieces are gathered up to the link's own 64 KiB and handed on together, so that tiny
  // members do not cost a call each; a larger piece goes on as it is.
  static constexpr std::size_t gathered_size = 64 * 1024;

  void put(std::string_view piece) {
    if (piece.size() > gathered_size - used_) {
      flush();
      if (piece.size() >= gathered_size) {
        sink_(piece);
        return;
      }
    }
    std::memcpy(gathered_.get() + used_, piece.data(), piece.size());
    used_ += piece.size();
  }

  void flush() {
    if (used_ > 0) sink_(std::string_view(gathered_.get(), used_));
    used_ = 0;
  }

  void put_token(std::string_view token) {
    put("\"token\":");
    // The record's token is the desktop program's own text; bytes that are not UTF-8 are mended.
    const auto each = [this](std::string_view piece) { put(piece); };
    if (os::is_valid_utf8(token)) {
      json_text::write_string(token, each);
    } else {
      json_text::write_string(os::lossy_utf8(token), each);
    }
  }

  // A string as the writer spells it.
  void put_string(std::size_t at, std::size_t end) {
    if (!request_.respelled) return put(text_.substr(at, end - at));
    json_text::respell_string(text_.substr(at + 1, end - at - 2),
                              [this](std::string_view piece) { put(piece); });
  }

  // Text that goes out as it stands but for its white space and the spelling of its strings.
  void plain(std::size_t begin, std::size_t end) {
    if (!request_.spaced && !request_.respelled) {
      if (begin < end) put(text_.substr(begin, end - begin));
      return;
    }
    if (!request_.spaced) {  // only strings change
      for (std::size_t quote = text_.find('"', begin); quote < end;
           quote = text_.find('"', begin)) {
        put(text_.substr(begin, quote - begin));
        begin = string_end(text_, quote);
        put_string(quote, begin);
      }
      put(text_.substr(begin, end - begin));
      return;
    }
    std::size_t run = begin;
    for (std::size_t i = begin; i < end;) {
      if (text_[i] == '"' || is_white_space(text_[i])) {
        put(text_.substr(run, i - run));
        if (text_[i] == '"') {
          const std::size_t string = i;
          i = string_end(text_, i);
          put_string(string, i);
        } else {
          while (i < end && is_white_space(text_[i])) ++i;
        }
        run = i;
      } else {
        ++i;
      }
    }
    put(text_.substr(run, end - run));
  }

  // The first record of a container that starts at or after `at`, from `from` on: in strides
  // that double, as it is mostly a few records on, then by halves.
  Records first_from(Records from, std::size_t at) const {
    const auto before = [](const Rebuilt& r, std::size_t place) { return r.at < place; };
    const Records end = request_.rebuilt.end();
    for (std::ptrdiff_t stride = 1;; stride *= 2) {
      if (from == end || from->at >= at) return from;
      if (stride >= end - from) return std::lower_bound(from, end, at, before);
      if (from[stride].at >= at) return std::lower_bound(from + 1, from + stride, at, before);
      from += stride;
    }
  }

  // The same from the start. The writer mostly asks at or past where it asked last.
  Records first_rebuilt_from(std::size_t at) {
    const Records begin = request_.rebuilt.begin();
    if (hint_ != begin && std::prev(hint_)->at >= at) hint_ = begin;
    hint_ = first_from(hint_, at);
    return hint_;
  }

  const Rebuilt* rebuilt_at(std::size_t at) {
    const auto i = first_rebuilt_from(at);
    return i != request_.rebuilt.end() && i->at == at ? &*i : nullptr;
  }

  // Where the container at `at` ends. Rebuilt containers in it are stepped over by their
  // records, so that no text is walked once for each container around it.
  std::size_t end_of(std::size_t at) {
    auto next = first_rebuilt_from(at);
    std::size_t depth = 0;
    for (std::size_t i = at;;) {
      switch (text_[i]) {
        case '"':
          i = string_end(text_, i);
          continue;
        case '{':
        case '[':
          if (next != request_.rebuilt.end() && next->at == i) {
            i = next->end;
            if (depth == 0) return i;
            next = first_from(next, i);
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

  // The text from `begin` to `end`, the containers noted in it rebuilt.
  void span(std::size_t begin, std::size_t end) {
    for (auto next = first_rebuilt_from(begin); begin < end;) {
      const std::size_t stop =
          next == request_.rebuilt.end() ? end : std::min<std::size_t>(next->at, end);
      plain(begin, stop);
      if (stop == end) return;
      const Rebuilt r = *next;
      rebuilt(r);
      begin = r.end;
      next = first_from(next, begin);
    }
  }

  // The value at `at`, containers in it as `mode` says; returns where it ends. `known_end`: where
  // it ends when a walk found it already, else 0.
  std::size_t value(std::size_t at, Mode mode, std::size_t known_end = 0) {
    if (!is_container(text_[at])) {
      const std::size_t end = scalar_end(text_, at);
      plain(at, end);
      return end;
    }
    // Inside a short container, one noted (an object holding a loose one) is checked whole too.
    if (mode == Mode::whole) return whole(at);
    if (const Rebuilt* noted = rebuilt_at(at)) {
      const Rebuilt r = *noted;
      rebuilt(r);
      return r.end;
    }
    // Past its holder's check only a short container or a small object out of order that
    // holds nothing left to it.
    if (mode == Mode::checked && text_[at] == '{') {
      if (const auto end = few_object(at, std::nullopt, Mode::by_size)) return *end;
    }
    const std::size_t end = known_end != 0 ? known_end : end_of(at);
    if (mode == Mode::checked && end - at < short_container) return whole(at);
    span(at, end);
    return end;
  }

  // A short container: every object in it put in order.
  std::size_t whole(std::size_t at) {
    if (text_[at] == '{') return *few_object(at, std::nullopt, Mode::whole);
    return items(at, Mode::whole);
  }

  std::size_t items(std::size_t at, Mode mode) {
    put("[");
    std::size_t i = skip(at + 1);
    for (bool first = true; text_[i] != ']'; first = false) {
      if (!first) put(",");
      i = skip(value(i, mode));
      if (text_[i] == ',') i = skip(i + 1);
    }
    put("]");
    return i + 1;
  }

  // A rebuilt container: an object with its members in order and the member "token" set to
  // `token` when given, an array with its items; what they hold written as checked.
  void rebuilt(const Rebuilt& noted, std::optional<std::string_view> token = std::nullopt) {
    if (text_[noted.at] == '[') {
      items(noted.at, Mode::checked);
      return;
    }
    const auto counted = std::lower_bound(
        request_.counted.begin(), request_.counted.end(), noted.at,
        [](const CheckedRequest::Counted& c, std::size_t place) { return c.at < place; });
    if (counted == request_.counted.end() || counted->at != noted.at) {
      few_object(noted.at, token, Mode::checked);
    } else if (counted->ordered) {
      write_object(token, Mode::checked, [&](const auto& member) {
        for (std::size_t i = skip(noted.at + 1);;) {
          const MemberText m = member_at(i);
          i = skip(member(m));
          if (text_[i++] == '}') return;
          i = skip(i);
        }
      });
    } else {
      const SortedNames names(text_, request_.escaped_names,
                              SortPlan{counted->keyed, counted->descending, counted->records},
                              [&](const auto& add) {
                                members_of(noted.at, [&](const MemberText& m) {
                                  add(static_cast<std::uint32_t>(m.name));
                                  return true;
                                });
                              });
      write_object(token, Mode::checked, [&](const auto& member) {
        for (std::size_t i = 0; i < names.size(); ++i) member(member_at(names[i]));
      });
    }
  }

  // Calls `each` with every member of the object at `at` in the order of the text, each with
  // the end of its value, until it returns false; returns where the object ends (0 when
  // stopped).
  template <class Each>
  std::size_t members_of(std::size_t at, Each each) {
    std::size_t i = skip(at + 1);
    if (text_[i] == '}') return i + 1;
    for (;;) {
      MemberText m = member_at(i);
      if (m.value_end == 0) m.value_end = end_of(m.value);
      if (!each(m)) return 0;
      i = skip(m.value_end);
      if (text_[i++] == '}') return i;
      i = skip(i);
    }
  }

  // The object at `at` with its members in order, put in order on the stack, when it has at most
  // `few_members`; returns where it ends then.
  std::optional<std::size_t> few_object(std::size_t at, std::optional<std::string_view> token,
                                        Mode mode) {
    std::array<MemberText, few_members> few;
    std::size_t count = 0;
    bool more = false;
    const std::size_t end = members_of(at, [&](const MemberText& m) {
      if (count == few.size()) more = true;
      if (!more) few[count++] = m;
      return !more;
    });
    if (more) return std::nullopt;
    if (mode == Mode::by_size) mode = end - at < short_container ? Mode::whole : Mode::as_it_stands;
    count = put_in_order(
        std::span(few).first(count),
        [this](const MemberText& m) { return text_.substr(m.name + 1, m.name_end - m.name - 2); },
        request_.escaped_names);
    write_object(token, mode, [&](const auto& member) {
      for (const MemberText& m : std::span(few).first(count)) member(m);
    });
    return end;
  }

  // An object whose members `walk` gives in the writer's order, with the member "token" set to
  // `token` when given; the containers in it written as `mode` says.
  template <class Walk>
  void write_object(std::optional<std::string_view> token, Mode mode, Walk walk) {
    put("{");
    bool first = true;
    const auto member = [&](const MemberText& m) -> std::size_t {
      if (token) {
        const std::string_view name = text_.substr(m.name + 1, m.name_end - m.name - 2);
        const int order = compare_names(name, "token", request_.escaped_names);
        if (order >= 0) {
          if (!first) put(",");
          first = false;
          put_token(*token);
          token.reset();
          if (order == 0) return m.value_end ? m.value_end : end_of(m.value);
        }
      }
      if (!first) put(",");
      first = false;
      if (!request_.spaced && !request_.respelled && !is_container(text_[m.value])) {
        put(text_.substr(m.name, m.value_end - m.name));  // name, colon and value together
        return m.value_end;
      }
      put_string(m.name, m.name_end);
      put(":");
      return value(m.value, mode, m.value_end);
    };
    walk(member);
    if (token) {
      if (!first) put(",");
      put_token(*token);
    }
    put("}");
  }

  // The member whose name starts at `name`; the end of a container value is left unknown.
  MemberText member_at(std::size_t name) const {
    MemberText m{name, string_end(text_, name), 0, 0};
    m.value = skip(skip(m.name_end) + 1);  // past ':'
    if (!is_container(text_[m.value])) m.value_end = scalar_end(text_, m.value);
    return m;
  }

  // White space between parts is looked for only in a request that has some.
  std::size_t skip(std::size_t at) const {
    return request_.spaced ? skip_white_space(text_, at) : at;
  }

  const CheckedRequest& request_;
  std::string_view text_;
  const TextSink& sink_;
  std::unique_ptr<char[]> gathered_;
  std::size_t used_ = 0;
  Records hint_;
};

}  // namespace

void write_with_token(const CheckedRequest& request, std::string_view token, const TextSink& sink) {
  PieceWriter(request, sink).request_object(token);
}

}  // namespace quill::host
