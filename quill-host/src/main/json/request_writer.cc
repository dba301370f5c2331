// Writes a checked request (request.h) as the desktop program gets it, in pieces: text that
// already stands as it is to go out is handed over as slices of the body, the containers the
// check noted are rebuilt from the text. Every walk goes forward with a cursor into the notes,
// so that no note is looked for from the start.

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
// A note by its index among them all.
using Note = std::size_t;

// A member found in the text: where its name and its value start and end (0 while unknown), and
// a cursor for its value (see `noted`).
struct MemberText {
  std::size_t name, name_end, value, value_end;
  Note note;
};

class PieceWriter {
 public:
  PieceWriter(const CheckedRequest& request, const TextSink& sink)
      : request_(request),
        text_(request.text),
        notes_end_(request.rebuilt.size()),
        sink_(sink),
        gathered_(std::make_unique_for_overwrite<char[]>(gathered_size)) {}

  // The request's object with its member "token" set to `token`. When the object is not
  // rebuilt, its text goes out on either side of the token.
  void request_object(std::string_view token) {
    if (Note first = 0; noted(first, 0)) {
      rebuilt(0, token);
    } else {
      put("{");
      span(1, request_.before_token, 0);
      if (request_.before_token != 1) put(",");
      put_token(token);
      if (text_[request_.after_token] == '"') put(",");
      span(request_.after_token, text_.size(), 0);
    }
    flush();
  }

 private:
  // Pieces are gathered up to the link's own 64 KiB and handed on together, so that tiny
  // members do not cost a call each; a larger piece goes on as it is.
  static constexpr std::size_t gathered_size = 64 * 1024;

  void put(std::string_view piece) {
    if (piece.size() > gathered_size - used_) {
      flush();
      if (piece.size() >= gathered_size) return sink_(piece);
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
    if (os::is_valid_utf8(token)) return json_text::write_string(token, each);
    json_text::write_string(os::lossy_utf8(token), each);
  }

  // A string as the writer spells it.
  void put_string(std::size_t at, std::size_t end) {
    if (!request_.respelled) return put(text_.substr(at, end - at));
    json_text::respell_string(text_.substr(at + 1, end - at - 2),
                              [this](std::string_view piece) { put(piece); });
  }

  // Text that goes out as it stands but for its white space and the spelling of its strings.
  void plain(std::size_t begin, std::size_t end) {
    std::size_t run = begin;
    if (request_.spaced || request_.respelled) {
      for (std::size_t i = begin; i < end;) {
        if (!request_.spaced) i = std::min(text_.find('"', i), end);  // only strings change
        if (i == end) break;
        if (text_[i] == '"') {
          put(text_.substr(run, i - run));
          run = string_end(text_, i);
          put_string(i, run);
          i = run;
        } else if (is_white_space(text_[i])) {
          put(text_.substr(run, i - run));
          run = i = skip_white_space(text_, i);
        } else {
          ++i;
        }
      }
    }
    if (run < end) put(text_.substr(run, end - run));
  }

  // The first note at or after `at`, from `from` on: in strides that double, as it is mostly a
  // few notes on, then by halves.
  Note next(Note from, std::size_t at) const {
    const auto& notes = request_.rebuilt;
    const auto before = [](const CheckedRequest::Rebuilt& r, std::size_t place) {
      return r.at < place;
    };
    const auto lower_bound = [&](Note begin, Note end) -> Note {
      return static_cast<Note>(std::lower_bound(notes.begin() + static_cast<std::ptrdiff_t>(begin),
                                                notes.begin() + static_cast<std::ptrdiff_t>(end),
                                                at, before) -
                               notes.begin());
    };
    for (Note stride = 1;; stride *= 2) {
      if (from == notes_end_ || notes[from].at >= at) return from;
      if (stride >= notes_end_ - from) return lower_bound(from, notes_end_);
      if (notes[from + stride].at >= at) return lower_bound(from + 1, from + stride);
      from += stride;
    }
  }

  // Whether the container at `at` is noted, bringing `note` forward to the first note at or
  // after it. A note is handed on as a cursor no later than that, brought forward only where a
  // container is met, so that no walk steps over the notes inside a container it passes.
  bool noted(Note& note, std::size_t at) const {
    note = next(note, at);
    return note != notes_end_ && request_.rebuilt[note].at == at;
  }

  std::size_t end_of_note(Note note) const { return request_.rebuilt[note].end; }

  // Where the container at `at` ends, `note` a cursor for it. Noted containers
  // in it are stepped over by their notes, so that no text is walked once for each container
  // around it.
  std::size_t end_of(std::size_t at, Note note) const {
    std::size_t depth = 0;
    for (std::size_t i = at;;) {
      switch (text_[i]) {
        case '"':
          i = string_end(text_, i);
          continue;
        case '{':
        case '[':
          if (noted(note, i)) {
            i = end_of_note(note);
            if (depth == 0) return i;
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

  // The text from `begin` to `end`, the containers noted in it rebuilt; `note` a cursor for
  // `begin`.
  void span(std::size_t begin, std::size_t end, Note note) {
    for (note = next(note, begin); note != notes_end_ && request_.rebuilt[note].at < end;) {
      plain(begin, request_.rebuilt[note].at);
      rebuilt(note);
      begin = end_of_note(note);
      note = next(note + 1, begin);
    }
    plain(begin, end);
  }

  // A noted container: an object with its members in order and the member "token" set to
  // `token` when given, an array with its items.
  void rebuilt(Note note, std::optional<std::string_view> token = std::nullopt) {
    const std::size_t at = request_.rebuilt[note].at;
    if (text_[at] == '[') return items(at, note + 1);
    const auto& sorted = request_.sorted;
    const auto plan = std::lower_bound(
        sorted.begin(), sorted.end(), at,
        [](const CheckedRequest::Sorted& s, std::size_t place) { return s.at < place; });
    if (plan != sorted.end() && plan->at == at) {
      const SortedNames names(text_, request_.escaped_names,
                              SortPlan{plan->keyed, plan->descending, plan->records},
                              [&](const auto& add) {
                                members_of(at, note + 1, [&](const MemberText& m) {
                                  add(static_cast<std::uint32_t>(m.name));
                                  return true;
                                });
                              });
      write_object(token, [&](const auto& member) {
        for (std::size_t i = 0; i < names.size(); ++i) {
          // Sorted members lie all over the body: their text is fetched some members ahead
          // (two million names in random order, written: 0.53 s before, 0.41 s).
          if (i + 16 < names.size()) __builtin_prefetch(text_.data() + names[i + 16]);
          member(member_at(names[i], note + 1));
        }
      });
    } else if (!few_object(at, note + 1, token)) {
      // More members than are sorted on the stack, and none out of order.
      write_object(token, [&](const auto& member) {
        members_of(at, note + 1, [&](const MemberText& m) {
          member(m);
          return true;
        });
      });
    }
  }

  // The value of `m`: a container not noted is one left to its holder by the check (a short
  // array, a small object out of order) or one in order all through but for noted ones in it.
  void value(MemberText m) {
    if (!is_container(text_[m.value])) return plain(m.value, m.value_end);
    if (Note note = m.note; noted(note, m.value)) {
      rebuilt(note);
    } else if (text_[m.value] == '[' && value_end(m) - m.value < short_container) {
      items(m.value, m.note);
    } else if (text_[m.value] == '[' || !few_object(m.value, m.note, std::nullopt)) {
      span(m.value, value_end(m), m.note);
    }
  }

  // The array at `at` item by item, `note` the first note after `at`.
  void items(std::size_t at, Note note) {
    put("[");
    bool first = true;
    members_of(at, note, [&](const MemberText& item) {
      if (!first) put(",");
      first = false;
      value(item);
      return true;
    });
    put("]");
  }

  // Calls `each` with every member of the object (or item of the array, with no name) at `at`,
  // in the order of the text, until it returns false; `note` a cursor for them.
  template <class Each>
  void members_of(std::size_t at, Note note, Each each) {
    const bool object = text_[at] == '{';
    for (std::size_t i = skip(at + 1); text_[i] != '}' && text_[i] != ']';) {
      MemberText m = object ? member_at(i, note) : item_at(i, note);
      value_end(m);
      if (!each(m)) return;
      note = m.note;
      i = skip(m.value_end);
      if (text_[i] == ',') i = skip(i + 1);
    }
  }

  // The object at `at` with its members in order, put in order on the stack, when it has at most
  // `few_members`; false otherwise.
  bool few_object(std::size_t at, Note note, std::optional<std::string_view> token) {
    std::array<MemberText, few_members> few;
    std::size_t count = 0;
    members_of(at, note, [&](const MemberText& m) {
      if (count < few.size()) few[count] = m;
      return ++count <= few.size();
    });
    if (count > few.size()) return false;
    count = put_in_order(
        std::span(few).first(count),
        [this](const MemberText& m) { return text_.substr(m.name + 1, m.name_end - m.name - 2); },
        request_.escaped_names);
    write_object(token, [&](const auto& member) {
      for (const MemberText& m : std::span(few).first(count)) member(m);
    });
    return true;
  }

  // An object whose members `walk` gives in the writer's order, with the member "token" set to
  // `token` when given.
  template <class Walk>
  void write_object(std::optional<std::string_view> token, Walk walk) {
    put("{");
    bool first = true;
    const auto comma = [&] {
      if (!first) put(",");
      first = false;
    };
    const auto member = [&](const MemberText& m) {
      if (token) {
        const std::string_view name = text_.substr(m.name + 1, m.name_end - m.name - 2);
        const int order = compare_names(name, "token", request_.escaped_names);
        if (order >= 0) {
          comma();
          put_token(*token);
          token.reset();
          if (order == 0) return;
        }
      }
      comma();
      if (!request_.spaced && !request_.respelled && !is_container(text_[m.value])) {
        return put(text_.substr(m.name, m.value_end - m.name));  // name, colon and value together
      }
      put_string(m.name, m.name_end);
      put(":");
      value(m);
    };
    walk(member);
    if (token) {
      comma();
      put_token(*token);
    }
    put("}");
  }

  // The item at `at`, `note` a cursor for it; the end of a container is left to `value_end`,
  // as a small object's is found by writing it.
  [[gnu::always_inline]] MemberText item_at(std::size_t at, Note note) const {
    return {at, at, at, is_container(text_[at]) ? 0 : scalar_end(text_, at), note};
  }

  std::size_t value_end(MemberText& m) const {
    if (m.value_end == 0) {
      m.value_end = noted(m.note, m.value) ? end_of_note(m.note) : end_of(m.value, m.note);
    }
    return m.value_end;
  }

  // The member whose name starts at `name`, `note` a cursor for it.
  MemberText member_at(std::size_t name, Note note) const {
    const std::size_t name_end = string_end(text_, name);
    MemberText m = item_at(skip(skip(name_end) + 1), note);  // past ':'
    m.name = name;
    m.name_end = name_end;
    return m;
  }

  // White space between parts is looked for only in a request that has some.
  std::size_t skip(std::size_t at) const {
    return request_.spaced ? skip_white_space(text_, at) : at;
  }

  const CheckedRequest& request_;
  std::string_view text_;
  Note notes_end_;
  const TextSink& sink_;
  std::unique_ptr<char[]> gathered_;
  std::size_t used_ = 0;
};

}  // namespace

void write_with_token(const CheckedRequest& request, std::string_view token, const TextSink& sink) {
  PieceWriter(request, sink).request_object(token);
}

}  // namespace quill::host
