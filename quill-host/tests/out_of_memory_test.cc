// Memory running out, made real in this test binary: while an AllocationLimit is in force,
// every allocation above its size fails the way an exhausted heap fails it.

#include <atomic>
#include <cstdlib>
#include <limits>
#include <new>

#include "channel.h"
#include "host_harness.h"
#include "request_loop.h"

namespace {

std::atomic<std::size_t> allocation_limit{std::numeric_limits<std::size_t>::max()};

void* allocate(std::size_t size) {
  if (size > allocation_limit.load(std::memory_order_relaxed)) throw std::bad_alloc();
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}

void* allocate_or_null(std::size_t size) noexcept {
  try {
    return allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace

// Every form of allocation and release is replaced, so that all of them agree on the heap.
void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return allocate_or_null(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return allocate_or_null(size);
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }

namespace quill::host::testing {
namespace {

constexpr std::size_t limit = 1u << 20;

class AllocationLimit {
 public:
  explicit AllocationLimit(std::size_t bytes) { allocation_limit = bytes; }
  ~AllocationLimit() { allocation_limit = std::numeric_limits<std::size_t>::max(); }
  AllocationLimit(const AllocationLimit&) = delete;
  AllocationLimit& operator=(const AllocationLimit&) = delete;
};

// The channel's reading end under the limit: each body comes back as its size in decimal.
QUILL_TEST_ROLE(limited_channel) {
  AllocationLimit limited(limit);
  while (auto body = read_message()) write_message(std::to_string(body->size()));
  return 0;
}

using OutOfMemory = HostTest;

TEST_F(OutOfMemory, ABodyTooLargeToHoldIsReadPastAndComesBackEmpty) {
  const std::string large(2 * limit, 'x');
  const struct {
    std::string input;
    std::vector<std::string> replies;
  } cases[] = {
      // The largest body that fits: its buffer also holds a terminating NUL.
      {frame(large) + frame("[]") + frame(std::string(limit - 1, 'y')), {"0", "2", "1048575"}},
      // Input that ends inside the body it could not hold ends the channel.
      {frame(large).substr(0, limit), {}},
  };
  for (const auto& c : cases) {
    auto result = os::run_captured(quill::testing::self_program(),
                                   quill::testing::role_args("limited_channel"), c.input);
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_EQ(unframe(result->out), c.replies);
    EXPECT_EQ(result->err, "");
    EXPECT_EQ(result->exit_code, 0);
  }
}

// A request spelled as the writer would not (an escaped slash) is read into values, which
// takes a copy of its large string; one in the writer's spelling, in any order, is not.
TEST_F(OutOfMemory, ARequestThatCannotBeParsedIsBadJson) {
  GuiLink link(record());
  const std::string large(2 * limit, 'x');
  const std::string parsed = R"({"type":"add","data":"\/)" + large + "\"}";
  const std::string sliced = R"({"type":"add","data":")" + large + "\"}";
  // Enough memory: on to the desktop program, which is not running.
  EXPECT_EQ(answer_request(link, record(), parsed), not_running_reply);
  std::string body = parsed;
  std::string sliced_body = sliced;
  AllocationLimit limited(limit);
  EXPECT_EQ(answer_request(link, record(), std::move(body)), bad_json_reply);
  EXPECT_EQ(answer_request(link, record(), {}), bad_json_reply);
  EXPECT_EQ(answer_request(link, record(), std::move(sliced_body)), not_running_reply);
}

// Both attempts run out of memory reading the answer; the connection they leave is dropped.
TEST_F(OutOfMemory, AnAnswerThatCannotBeHeldIsNotRunning) {
  env.set("STAND_IN_MODES", text("long,long,ok"));
  env.set("STAND_IN_ANSWER_BYTES", text(std::to_string(2 * limit)));
  start_stand_in();
  GuiLink link(record());
  const std::string request = R"({"type":"add"})";
  {
    AllocationLimit limited(limit);
    EXPECT_EQ(answer_request(link, record(), request), not_running_reply);
  }
  EXPECT_EQ(answer_request(link, record(), request), R"({"ok":true,"type":"add"})");
  EXPECT_EQ(received().size(), 3u);
}

}  // namespace
}  // namespace quill::host::testing
