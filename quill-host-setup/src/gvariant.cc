/*
 * Splits serialised GVariant bytes into parts without copying them. Variable-sized containers keep
 * the end offsets of their members in a table at their own end, so the pair and array readers find
 * that table first and check each offset before cutting. The parts can be fed to the readers again
 * to go deeper.
 */
#include "gvariant.h"

#include <cstdint>
#include <limits>

namespace quill::setup::gvariant {

namespace {

// A container's framing offsets are as wide as its size needs.
std::size_t offset_width(std::size_t size) {
  // The size includes the offsets themselves: 255 bytes use one-byte offsets, 256 bytes use two.
  if (size == 0) return 0;
  if (size <= std::numeric_limits<std::uint8_t>::max()) return 1;
  if (size <= std::numeric_limits<std::uint16_t>::max()) return 2;
  if (size <= std::numeric_limits<std::uint32_t>::max()) return 4;
  return 8;
}

// The little-endian offset of `width` bytes at `at` (the caller keeps it inside `bytes`).
std::size_t offset_at(std::string_view bytes, std::size_t at, std::size_t width) {
  std::uint64_t value = 0;
  // Starts at the highest byte, so the bytes 34 12 give 0x1234.
  for (std::size_t i = width; i-- > 0;) {
    value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  }
  // An offset beyond what size_t holds cannot be inside the input either.
  return value > std::numeric_limits<std::size_t>::max() ? std::numeric_limits<std::size_t>::max()
                                                         : static_cast<std::size_t>(value);
}

}  // namespace

std::optional<Variant> read_variant(std::string_view bytes) {
  // A type string holds no nul, so the last one is the separator, even when the value ends in a
  // nul of its own.
  const auto nul = bytes.rfind('\0');
  if (nul == std::string_view::npos) return std::nullopt;
  const std::string_view type = bytes.substr(nul + 1);
  if (type.empty()) return std::nullopt;
  return Variant{bytes.substr(0, nul), type};
}

std::optional<std::string_view> read_string(std::string_view bytes) {
  // The empty test must come first: size() - 1 would wrap round to npos and equal a failed find.
  if (bytes.empty() || bytes.find('\0') != bytes.size() - 1) return std::nullopt;
  return bytes.substr(0, bytes.size() - 1);
}

std::optional<std::pair<std::string_view, std::string_view>> read_pair(std::string_view bytes) {
  const std::size_t width = offset_width(bytes.size());
  if (bytes.size() < width || width == 0) return std::nullopt;
  const std::size_t table = bytes.size() - width;
  // Only the first member's end is stored; the second runs up to the table. In "a\0b\0" followed
  // by the byte 2, the table is at 4 and each member gets two bytes.
  const std::size_t first_end = offset_at(bytes, table, width);
  if (first_end > table) return std::nullopt;
  return std::pair(bytes.substr(0, first_end), bytes.substr(first_end, table - first_end));
}

std::optional<std::vector<std::string_view>> read_array(std::string_view bytes) {
  std::vector<std::string_view> elements;
  if (bytes.empty()) return elements;
  const std::size_t width = offset_width(bytes.size());
  if (bytes.size() < width) return std::nullopt;
  // The last offset is where the elements end and the offsets begin.
  const std::size_t table = offset_at(bytes, bytes.size() - width, width);
  // The first test leaves room for at least one offset, the second makes the table a whole number
  // of them. Seven bytes whose last is 5 hold two one-byte offsets.
  if (table > bytes.size() - width || (bytes.size() - table) % width != 0) return std::nullopt;
  const std::size_t count = (bytes.size() - table) / width;
  elements.reserve(count);
  std::size_t start = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t end = offset_at(bytes, table + i * width, width);
    // Equal offsets are allowed and give an empty element.
    if (end < start || end > table) return std::nullopt;
    elements.push_back(bytes.substr(start, end - start));
    start = end;
  }
  return elements;
}

}  // namespace quill::setup::gvariant
