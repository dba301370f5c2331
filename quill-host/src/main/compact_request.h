#pragma once
// A request body whose strings and numbers are already spelled as the writer spells them, as
// browsers send it, whatever the order of its members and the white space between its parts.
// Such a body is passed on as slices of its own bytes, each object's members in the writer's
// order and only the member "token" set, instead of being read into values and written out
// again: a large request is then held once.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "json.h"

namespace quill::host {

struct CompactRequest {
  static constexpr std::uint32_t no_node = UINT32_MAX;
  // A value's text as it goes out: its own bytes when `node` is none, else the container
  // `nodes[node]` rebuilt from its records.
  struct Piece {
    std::string_view text;
    std::uint32_t node = no_node;
  };
  // An object's member: its name with the quotation marks, and its value.
  struct Member {
    std::string_view name;
    Piece value;
  };
  // A container that does not go out as its own bytes: an object's members (in the writer's
  // order, one per name) from `members`, or an array's runs of elements from `elements`
  // (a run of elements that lie one comma apart in the body is one piece).
  struct Node {
    bool object;
    std::uint32_t first;
    std::uint32_t count;
  };

  // The text of the member "type" between its quotation marks when its value is a string. It
  // equals the value whenever the value needs no escape, as every type the host looks at.
  std::optional<std::string_view> type;
  // The whole request is nodes.back(), always an object node.
  std::vector<Node> nodes;
  std::vector<Member> members;
  std::vector<Piece> elements;
};

// The request when `body` is one JSON object whose every string and number is in the writer's
// spelling; none otherwise (even for valid JSON, which parse_strict then reads).
std::optional<CompactRequest> read_compact_request(std::string_view body);

// Writes the request with its member "token" set to `token`: byte for byte what to_compact
// gives for the parsed request with that member set.
void write_with_token(const CompactRequest& request, std::string_view token, const TextSink& sink);

}  // namespace quill::host
