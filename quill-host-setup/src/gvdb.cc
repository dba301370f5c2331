#include "gvdb.h"

namespace quill::setup {

namespace {

// Every number in the file's own structures is little-endian.
constexpr std::size_t kHeaderSize = 24;  // signature (8), version, options, root (start, end)
constexpr std::size_t kItemSize = 24;    // hash, parent, key start, key size (2), type, unused,
                                         // value (start, end)
constexpr std::uint32_t kNoParent = 0xffffffff;
// The store's keys have no parents at all; a deeper chain is a file made to make lookups slow.
constexpr std::size_t kMaxKeyDepth = 16;

std::uint32_t u32(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 4; i-- > 0;) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

std::uint16_t u16(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                    static_cast<unsigned char>(bytes[at + 1]) << 8);
}

std::string at_offset(std::size_t offset) { return " at offset " + std::to_string(offset); }

// A hash table's bytes: a header (bloom filter words, the top 5 bits being the filter's shift,
// and the number of buckets), the filter, the buckets, then the items to the end.
std::expected<std::pair<std::size_t, std::size_t>, std::string> table_items(std::string_view file,
                                                                            std::uint32_t start,
                                                                            std::uint32_t end) {
  const std::size_t size = end - start;
  if (size < 8) return std::unexpected("a hash table too short for its header" + at_offset(start));
  const std::uint64_t bloom_words = u32(file, start) & ((1u << 27) - 1);
  const std::uint64_t buckets = u32(file, start + 4);
  const std::uint64_t head = 8 + 4 * (bloom_words + buckets);
  if (head > size || (size - head) % kItemSize != 0) {
    return std::unexpected("a hash table whose parts do not fit it" + at_offset(start));
  }
  return std::pair(static_cast<std::size_t>(start + head),
                   static_cast<std::size_t>((size - head) / kItemSize));
}

// The bytes [start, end) of the file, when they lie in it and start at a multiple of `alignment`.
bool in_file(std::string_view file, std::uint32_t start, std::uint32_t end,
             std::uint32_t alignment) {
  return start <= end && end <= file.size() && start % alignment == 0;
}

}  // namespace

std::expected<GvdbTable, std::string> GvdbTable::root(std::string_view file) {
  // The signature reads "GVariant" when the file's values are little-endian, and byte-swapped
  // when a big-endian machine wrote them; the strings and framing offsets read here are the same
  // either way.
  if (file.size() < kHeaderSize ||
      (file.substr(0, 8) != "GVariant" && file.substr(0, 8) != "raVGtnai")) {
    return std::unexpected(std::string("not a GVDB file"));
  }
  if (u32(file, 8) != 0) return std::unexpected("GVDB version " + std::to_string(u32(file, 8)));
  const std::uint32_t start = u32(file, 16), end = u32(file, 20);
  if (!in_file(file, start, end, 4))
    return std::unexpected(std::string("a root table outside the file"));
  auto items = table_items(file, start, end);
  if (!items) return std::unexpected(items.error());
  return GvdbTable(file, items->first, items->second);
}

std::expected<std::optional<GvdbTable>, std::string> GvdbTable::table(std::string_view key) const {
  auto item = find(key, 'H');
  if (!item) return std::unexpected(item.error());
  if (!*item) return std::nullopt;
  if (auto bytes = bytes_of(**item, 4); !bytes) return std::unexpected(bytes.error());
  auto items = table_items(file_, (*item)->start, (*item)->end);
  if (!items) return std::unexpected(items.error());
  return GvdbTable(file_, items->first, items->second);
}

std::expected<std::optional<std::string_view>, std::string> GvdbTable::value(
    std::string_view key) const {
  auto item = find(key, 'v');
  if (!item) return std::unexpected(item.error());
  if (!*item) return std::nullopt;
  auto bytes = bytes_of(**item, 8);
  if (!bytes) return std::unexpected(bytes.error());
  return *bytes;
}

std::expected<std::optional<GvdbTable::Item>, std::string> GvdbTable::find(std::string_view key,
                                                                           char type) const {
  // Every item is compared: the tables the store writes are small, and a walk needs no trust in
  // the file's hash values, buckets or bloom filter.
  for (std::size_t index = 0; index < count_; ++index) {
    auto same = key_is(index, key);
    if (!same) return std::unexpected(same.error());
    if (!*same) continue;
    const std::size_t at = items_ + index * kItemSize;
    const Item item{file_[at + 14], u32(file_, at + 16), u32(file_, at + 20)};
    if (item.type != type) {
      return std::unexpected("\"" + std::string(key) + "\" is not of the type expected");
    }
    return item;
  }
  return std::nullopt;
}

std::expected<bool, std::string> GvdbTable::key_is(std::size_t index, std::string_view key) const {
  // A key is its parents' keys followed by its own. Every lookup walks every item's chain, so a
  // long chain would make one lookup take time in the square of the file's size.
  for (std::size_t depth = 0; depth <= kMaxKeyDepth; ++depth) {
    const std::size_t at = items_ + index * kItemSize;
    const std::uint32_t parent = u32(file_, at + 4);
    const std::uint32_t key_start = u32(file_, at + 8);
    const std::uint16_t key_size = u16(file_, at + 12);
    if (key_start > file_.size() || key_size > file_.size() - key_start) {
      return std::unexpected("a key outside the file" + at_offset(at));
    }
    const std::string_view own = file_.substr(key_start, key_size);
    if (!key.ends_with(own)) return false;
    key.remove_suffix(own.size());
    if (parent == kNoParent) return key.empty();
    if (parent >= count_)
      return std::unexpected("a key's parent outside its table" + at_offset(at));
    index = parent;
  }
  return std::unexpected("a key with more than " + std::to_string(kMaxKeyDepth) +
                         " parents, or whose parents form a loop");
}

std::expected<std::string_view, std::string> GvdbTable::bytes_of(const Item& item,
                                                                 std::uint32_t alignment) const {
  if (!in_file(file_, item.start, item.end, alignment)) {
    return std::unexpected("a value outside the file" + at_offset(item.start));
  }
  return file_.substr(item.start, item.end - item.start);
}

}  // namespace quill::setup
