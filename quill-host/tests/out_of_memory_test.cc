// Memory running out, made real in this test binary: while an AllocationLimit is in force,
// every allocation above its size fails the way an exhausted heap fails it. Every allocation is
// also counted, so that a test can see the most a call held at once.

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "channel.h"
#include "compact_request.h"
#include "host_harness.h"
#include "json.h"
#include "request_loop.h"

namespace {

std::atomic<std::size_t> allocation_limit{std::numeric_limits<std::size_t>::max()};
std::atomic<std::size_t> allocated{0};
std::atomic<std::size_t> allocated_peak{0};

// Each block starts with its size, so that its release can be counted.
constexpr std::size_t header = alignof(std::max_align_t);

void* allocate(std::size_t size) {
  if (size > allocation_limit.load(std::memory_order_relaxed)) throw std::bad_alloc();
  auto* block = static_cast<char*>(std::malloc(size + header));
  if (block == nullptr) throw std::bad_alloc();
  std::memcpy(block, &size, sizeof size);
  const std::size_t now = allocated.fetch_add(size) + size;
  std::size_t peak = allocated_peak.load();
  while (now > peak && !allocated_peak.compare_exchange_weak(peak, now)) {
  }
  return block + header;
}

void* allocate_or_null(std::size_t size) noexcept {
  try {
    return allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void release(void* memory) noexcept {
  if (memory == nullptr) return;
  char* block = static_cast<char*>(memory) - header;
  std::size_t size = 0;
  std::memcpy(&size, block, sizeof size);
  allocated.fetch_sub(size);
  std::free(block);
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
void operator delete(void* block) noexcept { release(block); }
void operator delete[](void* block) noexcept { release(block); }
void operator delete(void* block, std::size_t) noexcept { release(block); }
void operator delete[](void* block, std::size_t) noexcept { release(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { release(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { release(block); }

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

// The most held at once since the meter was made, above what was held then.
class AllocationMeter {
 public:
  AllocationMeter() : start_(allocated.load()) { allocated_peak = start_; }
  std::size_t peak() const { return allocated_peak.load() - start_; }

 private:
  std::size_t start_;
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

// Requests of about 1 MiB of tiny members, each spelled as the writer would, go out in one copy:
// reading and writing one holds at most half its size more (its records, 32 bits a member at
// most), however its members are ordered or repeated, and nearly nothing when they are in order.
TEST(RequestMemory, TinyMembersInAnyOrderCostAtMostHalfTheBody) {
  constexpr std::size_t size = 1u << 20;
  static constexpr std::string_view digits =
      "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  const auto name = [](std::size_t i) {  // four digits, ascending with i
    std::string text = "\"0000\"";
    for (std::size_t at = 4; at > 0; --at, i /= digits.size()) text[at] = digits[i % digits.size()];
    return text;
  };
  // Members from `member(i)` until the body is about `size` bytes; `reversed`: last first.
  const auto body_of = [&](const std::function<std::string(std::size_t)>& member, bool reversed) {
    std::vector<std::string> members;
    for (std::size_t total = 0; total < size; total += members.back().size() + 1) {
      members.push_back(member(members.size()));
    }
    if (reversed) std::reverse(members.begin(), members.end());
    std::string body = "{";
    for (const auto& m : members) body.append(m).append(",");
    body.back() = '}';
    return body;
  };
  const auto flat = [&](std::size_t i) { return name(i) + ":0"; };
  const auto nested = [&](std::size_t i) { return name(i) + R"(:{"b":0,"a":0})"; };
  // Objects out of order 100 levels deep, each around a small one: a record every other level.
  std::string deep = R"({"b":0,"a":0})";
  for (int level = 0; level < 100; ++level) deep = R"({"b":)" + deep + R"(,"a":0})";
  const auto deeply_nested = [&](std::size_t i) { return name(i) + ":" + deep; };
  // A constant whatever the size: the writer's 64 KiB of gathered pieces, the lists' first
  // blocks.
  constexpr std::size_t small = 128u << 10;
  constexpr std::size_t half = size / 2 + small + (64u << 10);
  const struct {
    const char* shape;
    std::string body;
    std::size_t bound;
  } cases[] = {
      {"in order", body_of(flat, false), small},
      {"reversed", body_of(flat, true), half},
      {"nested, reversed at both levels", body_of(nested, true), half},
      {"nested 100 levels deep", body_of(deeply_nested, true), half},
      {"one name", body_of([](std::size_t) { return std::string(R"("":0)"); }, false), half},
      {"three names in turn",
       body_of(
           [](std::size_t i) {
             return std::string(i % 3 == 0 ? R"("":0)" : i % 3 == 1 ? R"("b":1)" : R"("a":2)");
           },
           false),
       half},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shape);
    std::size_t peak = 0;
    {
      AllocationMeter meter;
      const auto request = read_compact_request(c.body);
      ASSERT_TRUE(request);
      write_with_token(*request, "T", [](std::string_view) {});
      peak = meter.peak();
    }
    EXPECT_LE(peak, c.bound);
    // What goes out is what the writer makes of the parsed request.
    const auto request = read_compact_request(c.body);
    std::string sent;
    write_with_token(*request, "T", [&sent](std::string_view piece) { sent.append(piece); });
    auto value = parse_strict(c.body);
    ASSERT_TRUE(value);
    (*value)["token"] = "T";
    EXPECT_EQ(sent, to_compact(*value));
  }
}

// The strict reader stops where the values it builds would pass its budget: an array of empty
// objects far smaller than the memory it would take is refused like a request that cannot be
// held, within the budget, and the next request is answered as always.
TEST_F(OutOfMemory, AnArrayOfEmptyObjectsPastTheBudgetIsRefused) {
  // Each "{}" would cost a map and a slot, some 100 bytes; the escaped slash keeps the request
  // from going out in one copy.
  std::string body = R"({"type":"add","s":"\/","list":[)";
  for (std::size_t i = 0; i < 400000; ++i) body.append("{},");
  body.back() = ']';
  body.append("}");
  ASSERT_GT(body.size(), 1u << 20);
  GuiLink link(record());
  std::size_t peak = 0;
  {
    AllocationMeter meter;
    EXPECT_EQ(answer_request(link, record(), std::move(body)), bad_json_reply);
    peak = meter.peak();
  }
  EXPECT_LE(peak, min_parse_budget);
  EXPECT_EQ(answer_request(link, record(), R"({"type":"ping"})"), not_running_reply);
  // Through the host itself: the loop goes on to the next request.
  std::string again = R"({"s":"\/","list":[)";
  for (std::size_t i = 0; i < 400000; ++i) again.append("{},");
  again.back() = ']';
  again.append("}");
  EXPECT_EQ(
      run_host({again, R"({"type":"ping"})"}),
      (std::vector<std::string>{std::string(bad_json_reply), std::string(not_running_reply)}));
}

}  // namespace
}  // namespace quill::host::testing
