#pragma once
// GVDB, GLib's read-only hash table file (the desktop's permission store keeps one per table),
// read from bytes that may be anything: every offset is checked against the file, and what does
// not fit is an error, never a read past the end.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quill::setup {

// One hash table of the file. Views point into the file's bytes, which must outlive it.
class GvdbTable {
 public:
  // The file's root table.
  static std::expected<GvdbTable, std::string> root(std::string_view file);

  // The table stored under `key` (absent when there is no such key).
  std::expected<std::optional<GvdbTable>, std::string> table(std::string_view key) const;
  // The serialised GVariant (of type "v") stored under `key` (absent when there is no such key).
  std::expected<std::optional<std::string_view>, std::string> value(std::string_view key) const;

 private:
  GvdbTable(std::string_view file, std::size_t items, std::size_t count)
      : file_(file), items_(items), count_(count) {}

  struct Item {
    char type = 0;
    std::uint32_t start = 0, end = 0;  // its value's bytes
  };
  // The item stored under `key`, of type `type`.
  std::expected<std::optional<Item>, std::string> find(std::string_view key, char type) const;
  // Whether item `index`'s key, its parents' keys before it, spells `key`.
  std::expected<bool, std::string> key_is(std::size_t index, std::string_view key) const;
  // The value's bytes, which must lie in the file and start at a multiple of `alignment`.
  std::expected<std::string_view, std::string> bytes_of(const Item& item,
                                                        std::uint32_t alignment) const;

  std::string_view file_;
  std::size_t items_ = 0;  // where the items start in the file
  std::size_t count_ = 0;
};

}  // namespace quill::setup
