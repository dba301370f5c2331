#pragma once
// The few GVariant serialised forms the desktop's permission store keeps, read from bytes that
// may be anything. Each reader gives the parts of one form in its normal form (framing offsets in
// range and in order, strings ending in their only nul), or nothing. Views point into the input.

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace quill::setup::gvariant {

// "v": the value's bytes and its type string.
struct Variant {
  std::string_view value;
  std::string_view type;
};
std::optional<Variant> read_variant(std::string_view bytes);

// "s": the text, without its nul.
std::optional<std::string_view> read_string(std::string_view bytes);

// A container of two members, the first of variable size, the second aligned to one byte:
// "{sas}", and "(va{sas})" (the first member starts the container, so its alignment is met).
std::optional<std::pair<std::string_view, std::string_view>> read_pair(std::string_view bytes);

// An array whose elements have variable size and are aligned to one byte ("as", "a{sas}").
std::optional<std::vector<std::string_view>> read_array(std::string_view bytes);

}  // namespace quill::setup::gvariant
