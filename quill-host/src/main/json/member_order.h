#pragma once
// The one order of an object's members that the writer gives: ascending by the bytes their
// names stand for, the last member of a name kept. Names are compared in checked text, where
// each starts at its opening quotation mark; a name without escapes compares as its bytes.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quill::host {

// Compares two names of which one holds an escape, by the bytes they stand for.
int compare_unescaped(std::string_view a, std::string_view b);

// Compares two names by their text between the quotation marks. `escaped`: whether any name
// may hold an escape.
inline int compare_names(std::string_view x, std::string_view y, bool escaped) {
  // Most names differ in their first byte, which is a byte of their own even when escaped but
  // for the backslash.
  if (!x.empty() && !y.empty() && x[0] != y[0] && x[0] != '\\' && y[0] != '\\') {
    return static_cast<unsigned char>(x[0]) < static_cast<unsigned char>(y[0]) ? -1 : 1;
  }
  if (escaped &&
      (x.find('\\') != std::string_view::npos || y.find('\\') != std::string_view::npos)) {
    return compare_unescaped(x, y);
  }
  const int order = x.compare(y);  // as memcmp does: by unsigned bytes
  return (order > 0) - (order < 0);
}
// The text of the name that starts at `at` in `text`, between its quotation marks.
std::string_view name_text(std::string_view text, std::size_t at);

// Sorts `records` by `order` (their names compared three ways), of one name the earlier by
// `place` in the text first, and keeps the last of each name; returns how many are kept, at the
// front.
template <class Record, class Order, class Place>
std::size_t sort_keeping_last(std::span<Record> records, Order order, Place place) {
  std::sort(records.begin(), records.end(), [&](const Record& a, const Record& b) {
    const int o = order(a, b);
    return o < 0 || (o == 0 && place(a) < place(b));
  });
  auto kept = records.begin();
  for (auto it = records.begin(); it != records.end(); ++it) {
    if (it + 1 == records.end() || order(*it, it[1]) != 0) *kept++ = *it;
  }
  return static_cast<std::size_t>(kept - records.begin());
}

// Puts members, given in the order of the text, in the writer's order, each name once (the
// last in the text); returns how many are kept, at the front. `name(m)` gives a member's name
// text, within one text.
template <class Member, class Name>
std::size_t put_in_order(std::span<Member> members, Name name, bool escaped) {
  const auto order = [&](const Member& a, const Member& b) {
    return compare_names(name(a), name(b), escaped);
  };
  // Members in the reverse of that order are turned round at once; no two share a name then.
  const auto not_descending = [&](const Member& a, const Member& b) { return order(a, b) <= 0; };
  if (std::adjacent_find(members.begin(), members.end(), not_descending) == members.end()) {
    std::reverse(members.begin(), members.end());
    return members.size();
  }
  return sort_keeping_last(members, order, [&](const Member& m) { return name(m).data(); });
}

// How the writer sorts a large object's members, decided by the check and counted by it: with
// room for them (at most half the object's own text, its names and scalars), a record per
// member that keeps the first eight bytes of its name as a number, so that most comparisons
// need no look at the text; else a record is the name's place alone, at most as many as the
// distinct names its own text can hold, and a name repeated many times is dropped as they fill.
struct SortPlan {
  bool keyed;
  // Whether the names descend already, so that turning them round puts them in order.
  bool descending;
  std::uint32_t records;
  std::size_t bytes() const { return records * std::size_t{keyed ? 12u : 4u}; }
};
SortPlan plan_sort(std::size_t members, std::size_t own_size, bool descending);

// The names of one large object in the writer's order, as places in the text.
class SortedNames {
 public:
  // `names(add)` calls `add` with the place of each member's name in the text's order.
  template <class Names>
  SortedNames(std::string_view text, bool escaped, SortPlan plan, Names names)
      : text_(text), escaped_(escaped) {
    if (plan.keyed) {
      keyed_.reserve(plan.records);
      names([&](std::uint32_t at) { keyed_.push_back(key(at)); });
      keyed_.resize(sort_keyed());
    } else {
      places_.reserve(plan.records);
      if (plan.descending) {  // no name twice
        names([&](std::uint32_t at) { places_.push_back(at); });
        std::reverse(places_.begin(), places_.end());
      } else {
        names([&](std::uint32_t at) { add_place(at); });
        compact();
      }
    }
  }

  std::size_t size() const { return keyed_.empty() ? places_.size() : keyed_.size(); }
  std::uint32_t operator[](std::size_t i) const {
    return keyed_.empty() ? places_[i] : keyed_[i].at;
  }

 private:
  struct Keyed {
    std::uint32_t high, low;  // the name's first eight bytes, big-endian, padded with zeros
    std::uint32_t at;
  };
  static_assert(sizeof(Keyed) == 12);

  Keyed key(std::uint32_t at) const;
  std::size_t sort_keyed();
  void add_place(std::uint32_t at);
  void compact();

  std::string_view text_;
  bool escaped_;
  std::vector<Keyed> keyed_;
  std::vector<std::uint32_t> places_;
  std::string_view last_;  // the name of the last place added
};

}  // namespace quill::host
