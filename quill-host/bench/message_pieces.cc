/*
 * Measures a value's compact text without storing it, and frames a reply whose size is settled
 * before its body is produced, using one buffer of 256 KiB for prefix and body alike.
 */
#include "message_pieces.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "json/values.h"
#include "os/stdio.h"

namespace quill::host {

std::size_t compact_size(const nlohmann::json& value) {
  std::size_t size = 0;
  write_compact(value, [&size](std::string_view piece) { size += piece.size(); });
  return size;
}

void write_message_in_pieces(std::size_t size,
                             const std::function<void(const BodySink&)>& write_body) {
  // Returns before `write_body` is called, so a size the 4-byte prefix cannot carry puts nothing
  // on the stream.
  if (size > std::numeric_limits<std::uint32_t>::max()) return;
  constexpr std::size_t chunk_size = 256 * 1024;
  const auto length = static_cast<std::uint32_t>(size);
  // The prefix shares the first chunk, which therefore takes 262144 - 4 = 262140 bytes of body.
  std::string chunk(sizeof length, '\0');
  std::memcpy(chunk.data(), &length, sizeof length);
  chunk.reserve(chunk_size);
  std::size_t left = size;
  const auto flush = [&chunk] {
    (void)os::write_stdout(chunk);
    chunk.clear();
  };
  write_body([&](std::string_view piece) {
    // Once `left` reaches 0 every later piece is cut to nothing, and the subtraction below cannot
    // wrap.
    piece = piece.substr(0, std::min(piece.size(), left));
    left -= piece.size();
    while (!piece.empty()) {
      // A full chunk is flushed at once, so there is room here for at least one byte and the loop
      // advances.
      const std::size_t take = std::min(piece.size(), chunk_size - chunk.size());
      chunk.append(piece.substr(0, take));
      piece.remove_prefix(take);
      if (chunk.size() == chunk_size) flush();
    }
  });
  while (left > 0) {
    const std::size_t pad = std::min(left, chunk_size - chunk.size());
    chunk.append(pad, ' ');
    left -= pad;
    if (chunk.size() == chunk_size) flush();
  }
  if (!chunk.empty()) flush();
}

}  // namespace quill::host
