#pragma once
// Permission store files written byte by byte, for tests of the reader's bounds.

#include <cstdint>
#include <string>

namespace quill::setup::testing {

inline void put_u32(std::string& file, std::size_t at, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) file[at + i] = static_cast<char>(value >> (8 * i) & 0xff);
}

inline void put_u16(std::string& file, std::size_t at, std::uint16_t value) {
  file[at] = static_cast<char>(value & 0xff);
  file[at + 1] = static_cast<char>(value >> 8);
}

// A store whose table "main" holds `items` entries, each the parent of the one before: the
// last's key is `key`, the others' keys are empty, so every entry spells `key` through the
// ones after it, and a lookup of another key walks the whole chain from each. Every entry's
// value is `entry`.
inline std::string long_chain_store(std::uint32_t items, const std::string& key,
                                    const std::string& entry) {
  const std::uint32_t root = 24, main = root + 8 + 24, main_end = main + 8 + 24 * items;
  const std::uint32_t keys = main_end;
  const std::uint32_t value = (keys + 4 + static_cast<std::uint32_t>(key.size()) + 7) / 8 * 8;
  std::string file(value + entry.size(), '\0');
  file.replace(0, 8, "GVariant");
  put_u32(file, 16, root);
  put_u32(file, 20, main);
  auto put_item = [&](std::uint32_t at, std::uint32_t parent, std::uint32_t key_at,
                      std::uint16_t key_size, char type, std::uint32_t start, std::uint32_t end) {
    put_u32(file, at + 4, parent);
    put_u32(file, at + 8, key_at);
    put_u16(file, at + 12, key_size);
    file[at + 14] = type;
    put_u32(file, at + 16, start);
    put_u32(file, at + 20, end);
  };
  put_item(root + 8, 0xffffffff, keys, 4, 'H', main, main_end);
  file.replace(keys, 4, "main");
  file.replace(keys + 4, key.size(), key);
  for (std::uint32_t i = 0; i < items; ++i) {
    const bool last = i + 1 == items;
    put_item(main + 8 + 24 * i, last ? 0xffffffff : i + 1, keys + 4,
             static_cast<std::uint16_t>(last ? key.size() : 0), 'v', value,
             value + static_cast<std::uint32_t>(entry.size()));
  }
  file.replace(value, entry.size(), entry);
  return file;
}

}  // namespace quill::setup::testing
