// Comparing names by the bytes they stand for, and the sorter of a large object's names.

#include "json/member_order.h"

#include <cstring>

#include "json/strings.h"

namespace quill::host {

std::string_view name_text(std::string_view text, std::size_t at) {
  for (std::size_t quote = at + 1;; ++quote) {
    quote = text.find('"', quote);
    std::size_t slashes = 0;
    while (text[quote - 1 - slashes] == '\\') ++slashes;
    if (slashes % 2 == 0) return text.substr(at + 1, quote - at - 1);
  }
}

int compare_names(std::string_view x, std::string_view y, bool escaped) {
  // Most names differ in their first byte, which is a byte of their own even when escaped but
  // for the backslash.
  if (!x.empty() && !y.empty() && x[0] != y[0] && x[0] != '\\' && y[0] != '\\') {
    return static_cast<unsigned char>(x[0]) < static_cast<unsigned char>(y[0]) ? -1 : 1;
  }
  if (escaped &&
      (x.find('\\') != std::string_view::npos || y.find('\\') != std::string_view::npos)) {
    return json_text::compare_string_bytes(x, y);
  }
  const int order = std::memcmp(x.data(), y.data(), std::min(x.size(), y.size()));
  if (order != 0) return order < 0 ? -1 : 1;
  return (x.size() > y.size()) - (x.size() < y.size());
}

SortPlan plan_sort(std::size_t members, std::size_t own_size, bool descending) {
  if (descending) return {false, true, static_cast<std::uint32_t>(members)};
  if (members * 12 <= own_size / 2) return {true, false, static_cast<std::uint32_t>(members)};
  // Distinct names of three bytes or more take at least eight bytes of text as members; there
  // are fewer than 20,000 shorter ones.
  return {false, false, static_cast<std::uint32_t>(std::min(members, own_size / 8 + 20000))};
}

SortedNames::Keyed SortedNames::key(std::uint32_t at) const {
  std::uint64_t word = 0;
  json_text::StringBytes bytes(name_text(text_, at));
  for (int i = 0; i < 8; ++i) {
    const int b = bytes.next();
    word = word << 8 | static_cast<std::uint64_t>(b < 0 ? 0 : b);
    if (b < 0) {
      word <<= 8 * (7 - i);
      break;
    }
  }
  return {static_cast<std::uint32_t>(word >> 32), static_cast<std::uint32_t>(word), at};
}

std::size_t SortedNames::sort_keyed() {
  // Equal keys leave the order to the names; of one name the last in the text comes last.
  const auto order = [&](const Keyed& a, const Keyed& b) {
    if (a.high != b.high) return a.high < b.high ? -1 : 1;
    if (a.low != b.low) return a.low < b.low ? -1 : 1;
    return compare_names(name_text(text_, a.at), name_text(text_, b.at), escaped_);
  };
  std::sort(keyed_.begin(), keyed_.end(), [&](const Keyed& a, const Keyed& b) {
    const int o = order(a, b);
    return o < 0 || (o == 0 && a.at < b.at);
  });
  auto kept = keyed_.begin();
  for (auto it = keyed_.begin(); it != keyed_.end(); ++it) {
    if (it + 1 != keyed_.end() && order(*it, it[1]) == 0) continue;
    *kept++ = *it;
  }
  return static_cast<std::size_t>(kept - keyed_.begin());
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
