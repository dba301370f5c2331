#pragma once
// A request body whose strings and numbers are already spelled as the writer spells them, as
// browsers send it, whatever the order of its members and the white space between its parts.
// Such a body is passed on as slices of its own bytes, each object's members in the writer's
// order and only the member "token" set, instead of being read into values and written out
// again: a large request is then held once.
//
// Reading it keeps no record of an object already in the writer's order, only the place and
// end of each object that is not (a small one is stood for by the container holding it);
// writing puts their members in order then, one object at a time, with one 32-bit record per
// member at most.

#include <cstdint>
#include <deque>
#include <optional>
#include <string_view>

#include "json.h"

namespace quill::host {

// Objects of at most this many members are put in order on the stack, without a count.
inline constexpr std::size_t few_members = 32;

struct CompactRequest {
  // The object's text, without the white space around it.
  std::string_view text;
  // A container that the writer rebuilds instead of passing on as it stands: where it starts
  // and where it ends (past its closing bracket) in `text`.
  struct Rebuilt {
    std::uint32_t at;
    std::uint32_t end;
  };
  // The objects whose members are out of the writer's order (or repeat a name) but for the
  // "loose" ones, and the containers that hold loose ones, ascending by place. A loose object
  // has at most `few_members` members and holds no loose one: it is not noted itself, as the
  // writer checks the order of every small object right inside a container it rebuilds. So
  // millions of small objects cost no record each, and the ends let the writer step over a
  // rebuilt container instead of walking it once for each container around it.
  std::deque<Rebuilt> rebuilt;
  // For the rebuilt objects of more than `few_members` members, ascending by place too: how
  // many members each has and in which order they stand, so that the writer sizes its records
  // without a walk of its own, or needs none when they are in order or descend (walking such
  // an object from its end).
  enum class Order : std::uint8_t { ascending, descending, mixed };
  struct MemberCount {
    std::uint32_t at;
    std::uint32_t members;
    Order order;
  };
  std::deque<MemberCount> counted;
  // Whether there is white space between any parts, which the writer leaves out.
  bool spaced = false;
  // Whether any name holds an escape; names without one compare as their bytes.
  bool escaped_names = false;
  // Where the member "token" goes when the object's own members are in the writer's order:
  // the members before it end at `before_token` (1, just inside the brace, when there are
  // none), those after it start at `after_token` (at the closing brace when there are none). A
  // member "token" already there lies between the two and is left out.
  std::uint32_t before_token = 1;
  std::uint32_t after_token = 1;
  // The text of the member "type" between its quotation marks when its value is a string. It
  // equals the value whenever the value needs no escape, as every type the host looks at.
  std::optional<std::string_view> type;
};

// The request when `body` is one JSON object whose every string and number is in the writer's
// spelling, and whose records with the writer's for its largest object would fit in half its
// size; none otherwise (even for valid JSON, which parse_strict then reads).

std::optional<CompactRequest> read_compact_request(std::string_view body);

// Writes the request with its member "token" set to `token`: byte for byte what to_compact
// gives for the parsed request with that member set.
void write_with_token(const CompactRequest& request, std::string_view token, const TextSink& sink);

}  // namespace quill::host
