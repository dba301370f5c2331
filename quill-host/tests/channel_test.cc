// The channel through real pipes: the test binary runs itself as the host end.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "channel.h"
#include "os/child_process.h"
#include "os/stdio.h"
#include "testing/support.h"

namespace {

using quill::testing::role_args;
using quill::testing::self_program;

// Echoes every message back; once the channel ends, says on standard error how many input
// bytes were left unread.
QUILL_TEST_ROLE(echo_channel) {
  // An empty result covers both a plain end and a refused message, so the role tells them apart
  // only by what it counts afterwards.
  while (auto body = quill::host::read_message()) {
    quill::host::write_message(std::string_view(body->data(), body->size()));
  }
  std::size_t left = 0;
  char buffer[65536];
  // Draining stops on a failed read as well as on a read of zero bytes, which marks the end of
  // input.
  while (auto got = os::read_stdin(buffer)) {
    if (*got == 0) break;
    left += *got;
  }
  std::fprintf(stderr, "left %zu", left);
  return 0;
}

std::string prefix(std::uint32_t length) {
  std::string bytes(4, '\0');
  // The length goes in as the machine's own bytes, so on a little-endian machine prefix(10) is 0A
  // 00 00 00.
  std::memcpy(bytes.data(), &length, 4);
  return bytes;
}

std::string framed(std::string_view body) {
  return prefix(static_cast<std::uint32_t>(body.size())) + std::string(body);
}

os::ChildResult run_host_end(const std::string& input) {
  auto result = os::run_captured(self_program(), role_args("echo_channel"), input);
  EXPECT_TRUE(result.has_value());
  // When the child could not be run, the expectation above has failed already; the empty result
  // lets the caller's checks go on without reading a missing value.
  return result.value_or(os::ChildResult{});
}

TEST(Channel, EndsQuietlyOnBadOrShortInput) {
  const struct {
    const char* what;
    std::string input;
    const char* left;
  } cases[] = {
      {"no input", "", "left 0"},
      {"input ends inside the prefix", std::string("\x05\x00", 2), "left 0"},
      {"length 0", prefix(0) + "abc", "left 3"},
      {"length above 64 MiB: body not read", prefix(64u * 1024 * 1024 + 1) + "hello", "left 5"},
      {"length above 64 MiB, top bit", prefix(0xFFFFFFFFu) + "ab", "left 2"},
      {"input ends inside the body", prefix(10) + "short", "left 0"},
  };
  // The leftover count shows where reading stopped. For a length of 0 the four prefix bytes are
  // gone and "abc" remains, so 3; a length over the limit leaves all 5 bytes of "hello"; a body
  // cut short was read up to the end, so 0.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto result = run_host_end(c.input);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.left);
  }
}

TEST(Channel, TakesBackToBackMessagesInOrderAndRepliesWithExactBytes) {
  const std::string bad_json = R"({"ok":false,"error":"bad json"})";
  const auto result = run_host_end(framed("a") + framed(bad_json) + framed("{}"));
  // Explicit lengths keep the zero bytes, which would otherwise end the strings. The literals are
  // split before "a" because a hex escape would take that letter as another digit. 0x1F is 31, the
  // size of bad_json.
  EXPECT_EQ(result.out, std::string("\x01\x00\x00\x00"
                                    "a",
                                    5) +
                            std::string("\x1F\x00\x00\x00", 4) + bad_json +
                            std::string("\x02\x00\x00\x00"
                                        "{}",
                                        6));
  EXPECT_EQ(result.err, "left 0");
}

// A source that hands over at most `piece` bytes a read, then fails or ends.
quill::host::ByteSource pieces_of(const std::string& input, std::size_t piece, bool fails) {
  // The position belongs to the closure and moves with each call, so a second read_message on the
  // same source starts where the first one stopped.
  return [input, piece, fails,
          at = std::size_t{0}](std::span<char> buffer) mutable -> os::Result<std::size_t> {
    // Without `fails`, a spent input falls through to n = 0, which means the end.
    if (at == input.size() && fails) {
      return std::unexpected(os::IoError::custom(os::ErrorKind::Other, "read failed"));
    }
    const std::size_t n = std::min({piece, buffer.size(), input.size() - at});
    std::memcpy(buffer.data(), input.data() + at, n);
    at += n;
    return n;
  };
}

TEST(Channel, ShortReadsMakeTheSameMessages) {
  const std::string input = framed("first") + framed(std::string(300, 'y')) + prefix(9) + "cut";
  // Pieces of 1 and 3 split even the four-byte prefix; all of them split the 300-byte body, which
  // takes at least 43 reads at 7 bytes each.
  const std::size_t pieces[] = {1, 3, 5, 7};
  for (const std::size_t piece : pieces) {
    for (const bool fails : {false, true}) {
      SCOPED_TRACE(std::to_string(piece) + (fails ? " then a failed read" : " then the end"));
      const auto source = pieces_of(input, piece, fails);
      const auto first = quill::host::read_message(source);
      const auto second = quill::host::read_message(source);
      ASSERT_TRUE(first && second);
      EXPECT_EQ(std::string(first->begin(), first->end()), "first");
      EXPECT_EQ(std::string(second->begin(), second->end()), std::string(300, 'y'));
      EXPECT_FALSE(quill::host::read_message(source)) << "the last body is cut short";
    }
  }
}

TEST(Channel, PassesLineEndsAndEndOfFileBytesThroughUntouched) {
  // The length 0x0A0D (2573) and the body both hold bytes a text-mode stream would change.
  std::string body;
  while (body.size() < 0x0A0D) body += "\r\n\x1a\n\r";
  // The loop adds five bytes at a time and overshoots to 2575, so the body is cut back to exactly
  // 2573.
  body.resize(0x0A0D);
  const auto result = run_host_end(framed(body));
  ASSERT_EQ(result.out.size(), 4 + body.size());
  EXPECT_EQ(result.out, framed(body));
}

TEST(Channel, AcceptsTheLargestMessage) {
  const std::string body(quill::host::max_request_size, 'q');
  // The short message after the large one shows that the channel still finds the next prefix.
  const auto result = run_host_end(framed(body) + framed("next"));
  EXPECT_EQ(result.out.size(), 4 + body.size() + 8);
  // A plain comparison keeps a failure from printing both huge strings.
  EXPECT_TRUE(result.out == framed(body) + framed("next"));
  EXPECT_EQ(result.err, "left 0");
}

}  // namespace
