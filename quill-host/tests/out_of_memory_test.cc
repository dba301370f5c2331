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
#include "host_harness.h"
#include "json/request.h"
#include "json/values.h"
#include "number_notation.h"
#include "request_loop.h"
#include "request_shapes.h"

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

// A request is held once whatever the spelling of its strings (an escaped slash, say, which
// goes out as a slash): it needs no allocation the size of its large string.
TEST_F(OutOfMemory, ARequestInAnySpellingIsHeldOnce) {
  GuiLink link(record());
  const std::string large(2 * limit, 'x');
  std::string escaped = R"({"data":"\/)" + large + R"(\u00e9","type":"add"})";
  std::string plain = R"({"type":"add","data":")" + large + "\"}";
  AllocationLimit limited(limit);
  EXPECT_EQ(answer_request(link, record(), std::move(escaped)), not_running_reply);
  EXPECT_EQ(answer_request(link, record(), std::move(plain)), not_running_reply);
  EXPECT_EQ(answer_request(link, record(), {}), bad_json_reply);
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

// An answer of a million empty objects is passed on as it came: checking it builds nothing of
// its size, where values would take many times its size.
TEST_F(OutOfMemory, AnAnswerOfManyTinyValuesIsCheckedWithoutValues) {
  constexpr std::size_t size = 3u << 20;
  env.set("STAND_IN_MODES", text("long_objects"));
  env.set("STAND_IN_ANSWER_BYTES", text(std::to_string(size)));
  start_stand_in();
  GuiLink link(record());
  std::string reply;
  std::size_t peak = 0;
  {
    AllocationMeter meter;
    reply = answer_request(link, record(), R"({"type":"add"})");
    peak = meter.peak();
  }
  ASSERT_EQ(reply.size(), size - 1);
  EXPECT_TRUE(reply.starts_with(R"({"ok":true,"pad":[{},{},)") && reply.ends_with("{}]}"));
  // The line as it is read and grows, and the reply.
  EXPECT_LE(peak, 5 * size);
  EXPECT_EQ(received().size(), 1u);
}

// Requests of about 1 MiB go out held once: checking and writing one holds at most half its size
// more, whatever its shape, and nearly nothing when its objects are in order. One that would
// need more, counting the records of every object the writer holds at once, is refused before
// the writer holds any.
TEST(RequestMemory, AnyShapeCostsAtMostHalfTheBody) {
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
  // A body of array items from `item(i)`.
  const auto array_of = [&](const std::function<std::string(std::size_t)>& item) {
    std::string body = R"({"type":"add","list":[)";
    for (std::size_t i = 0; body.size() < size; ++i) body.append(item(i)).append(",");
    body.back() = ']';
    return body + "}";
  };
  const std::string_view numbers[] = {"1e-7",
                                      "1e+21",
                                      "0.000001",
                                      "5e-324",
                                      "0.1",
                                      "0",
                                      "1.7976931348623157e+308",
                                      "123456789012345680000"};
  // Two levels of distinct names in reverse order, the second among the first's: records for
  // both at once, each within half its own text.
  const auto two_levels = [] {
    std::string inner = "{";
    for (std::size_t i = 9000; i-- > 0;) {
      inner.append(R"("an inner member named )" + std::to_string(100000 + i) + R"(":0,)");
    }
    inner.back() = '}';
    std::string outer = "{";
    for (std::size_t i = 18000; i-- > 0;) {
      outer.append(R"("a long name of a member )" + std::to_string(100000 + i) + R"(":)");
      outer.append(i == 9000 ? inner : "0").append(",");
    }
    outer.back() = '}';
    return outer;
  };
  // A constant whatever the size: the writer's 64 KiB of gathered pieces, the lists' first
  // blocks.
  constexpr std::size_t small = 128u << 10;
  constexpr std::size_t half = size / 2 + small + (64u << 10);
  const std::string deep_alternating = alternating_levels((4u << 20) / 127 / 6);
  const struct {
    const char* shape;
    std::string body;
    std::size_t bound;
    bool taken = true;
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
      {"numbers as JSON.stringify writes them",
       array_of([&](std::size_t i) { return std::string(numbers[i % std::size(numbers)]); }),
       small},
      {"arrays of an object with one name twice",
       array_of([](std::size_t) { return std::string(R"([{"":0,"":0}])"); }), small},
      {"distinct names in reverse order, at two levels", two_levels(), half},
      {"127 levels of names in turn", deep_alternating,
       deep_alternating.size() / 2 + small + (64u << 10), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shape);
    std::size_t peak = 0;
    {
      AllocationMeter meter;
      const auto request = check_request(c.body);
      ASSERT_EQ(request.has_value(), c.taken);
      if (request) write_with_token(*request, "T", [](std::string_view) {});
      peak = meter.peak();
    }
    EXPECT_LE(peak, c.bound);
    if (!c.taken) continue;
    // What goes out is what the values writer makes of the parsed request.
    const auto request = check_request(c.body);
    std::string sent;
    write_with_token(*request, "T", [&sent](std::string_view piece) { sent.append(piece); });
    auto value = parse_strict(c.body);
    ASSERT_TRUE(value);
    (*value)["token"] = "T";
    EXPECT_EQ(in_values_notation(sent), to_compact(*value));
  }
}

// An array of empty objects, in a request whose strings are respelled, is passed on holding
// nothing of its size, through the host too; the next request is answered as always.
TEST_F(OutOfMemory, AnArrayOfEmptyObjectsIsHeldOnce) {
  std::string body = R"({"type":"add","s":"\/","list":[)";
  for (std::size_t i = 0; i < 400000; ++i) body.append("{},");
  body.back() = ']';
  body.append("}");
  ASSERT_GT(body.size(), 1u << 20);
  const std::string again = body;
  GuiLink link(record());
  std::size_t peak = 0;
  {
    AllocationMeter meter;
    EXPECT_EQ(answer_request(link, record(), std::move(body)), not_running_reply);
    peak = meter.peak();
  }
  EXPECT_LE(peak, 256u << 10);
  EXPECT_EQ(
      run_host({again, R"({"type":"ping"})"}),
      (std::vector<std::string>{std::string(not_running_reply), std::string(not_running_reply)}));
}

}  // namespace
}  // namespace quill::host::testing
