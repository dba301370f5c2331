// Comparing names by the bytes they stand for, and the sorter of a large object's names.

#include "json/member_order.h"

#include <cstring>

#include "json/text.h"
#include "json/walk.h"

namespace quill::host {

std::string_view name_text(std::string_view text, std::size_t at) {
  return text.substr(at + 1, json_walk::string_end(text, at) - at - 2);
}

int compare_unescaped(std::string_view x, std::string_view y) {
  std::string a, b;
  json_text::unescape(x, a);
  json_text::unescape(y, b);
  return compare_names(a, b, false);
}

SortPlan plan_sort(std::size_t members, std::size_t own_size, bool descending) {
  if (descending) return {false, true, static_cast<std::uint32_t>(members)};
  if (members * 12 <= own_size / 2) return {true, false, static_cast<std::uint32_t>(members)};
  // Distinct names of three bytes or more take at least eight bytes of text as members; there
  // are fewer than 20,000 shorter ones.
  return {false, false, static_cast<std::uint32_t>(std::min(members, own_size / 8 + 20000))};
}

SortedNames::Keyed SortedNames::key(std::uint32_t at) const {
  std::string_view name = name_text(text_, at);
  std::string bytes;
  if (escaped_ && name.find('\\') != std::string_view::npos) {
    json_text::unescape(name, bytes);
    name = bytes;
  }
  std::uint64_t word = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    word = word << 8 | (i < name.size() ? static_cast<unsigned char>(name[i]) : 0u);
  }
  return {static_cast<std::uint32_t>(word >> 32), static_cast<std::uint32_t>(word), at};
}

std::size_t SortedNames::sort_keyed() {
  // Equal keys leave the order to the names.
  const auto order = [&](const Keyed& a, const Keyed& b) {
    if (a.high != b.high) return a.high < b.high ? -1 : 1;
    if (a.low != b.low) return a.low < b.low ? -1 : 1;
    return compare_names(name_text(text_, a.at), name_text(text_, b.at), escaped_);
  };
  return sort_keeping_last(std::span(keyed_), order, [](const Keyed& k) { return k.at; });
}

void SortedNames::add_place(std::uint32_t at) {
  // A name right after itself replaces the one before, whose value the later one overrides.
  const std::string_view name = name_text(text_, at);
  if (last_.data() != nullptr && compare_names(last_, name, escaped_) == 0) {
    places_.back() = at;
    last_ = name;
    return;
  }
  if (places_.size() == places_.capacity()) compact();
  // Not reached when the names are as many as their text allows.
  if (places_.size() == places_.capacity()) places_.reserve(2 * places_.size() + 16);
  places_.push_back(at);
  last_ = name;
}

void SortedNames::compact() {
  last_ = {};
  places_.resize(put_in_order(
      std::span(places_), [this](std::uint32_t at) { return name_text(text_, at); }, escaped_));
}

}  // namespace quill::host
