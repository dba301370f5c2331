#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>

#include "os/process.h"
#include "os/spawn.h"
#include "os/stdio.h"
#include "os/text.h"
#include "ping.h"
#include "testing/support.h"

namespace quill::setup {
namespace {

using quill::testing::read_file;
using quill::testing::role_args;
using quill::testing::self_program;
using ::testing::HasSubstr;

// Appends a dot to the file every 50 ms for a while: alive as long as the file grows.
QUILL_TEST_ROLE(heartbeat) {
  for (int beat = 0; beat < 6000; ++beat) {
    std::ofstream(os::path_from_arg(args.at(0)), std::ios::app) << '.';
    os::sleep_for(std::chrono::milliseconds(50));
  }
  return 0;
}

// Stands in for a host: reads the request, then answers as args[0] says.
QUILL_TEST_ROLE(fake_host) {
  char buffer[64];
  (void)os::read_stdin(buffer);
  const std::string how = args.at(0);
  auto answer = [](std::uint32_t length, std::string_view body) {
    std::string bytes(sizeof length, '\0');
    std::memcpy(bytes.data(), &length, sizeof length);
    (void)os::write_stdout(bytes + std::string(body));
  };
  if (how == "silent") os::sleep_for(std::chrono::seconds(30));
  if (how == "linger") {
    // A child that inherits the output pipe and outlives this process.
    const auto beats = os::path_from_arg(args.at(1));
    (void)os::spawn_and_release(
        {self_program(), role_args("heartbeat", {args.at(1)}), std::nullopt});
    while (read_file(beats).empty()) os::sleep_for(std::chrono::milliseconds(20));
    os::sleep_for(std::chrono::seconds(300));
  }
  if (how == "huge") answer(2 * 1024 * 1024, "{}");
  if (how == "at-limit" || how == "over-limit") {
    // A JSON object of exactly 1 MiB, or one byte more.
    const std::size_t size = 1024 * 1024 + (how == "over-limit" ? 1 : 0);
    const std::string head = R"({"ok":true,"pad":")", tail = "\"}";
    const std::string body = head + std::string(size - head.size() - tail.size(), 'x') + tail;
    answer(static_cast<std::uint32_t>(body.size()), body);
  }
  if (how == "text") answer(5, "hello");
  if (how == "running") answer(11, R"({"ok":true})");
  return 0;
}

struct Case {
  std::string how;
  bool works;
  std::string summary;
  // Generous where the host answers: a test binary with sanitizers starts slowly on a busy
  // machine.
  std::chrono::seconds limit = std::chrono::seconds(30);
};

TEST(PingTest, WhatTheAnswerSaysAboutTheHost) {
  const Case cases[] = {
      {"running", true, "the host answered: quill is running"},
      {"text", false, "not a JSON object"},
      {"huge", false, "browsers drop replies above 1 MiB"},
      {"at-limit", true, "quill is running"},
      {"over-limit", false, "announced 1048577 bytes: browsers drop replies above 1 MiB"},
      {"nothing", false, "ended without a framed answer"},
      {"silent", false, "did not answer within 2 s", std::chrono::seconds(2)},
  };
  for (const Case& c : cases) {
    const PingOutcome outcome = ping_host(self_program(), role_args("fake_host", {c.how}), c.limit);
    EXPECT_EQ(outcome.works, c.works) << c.how;
    EXPECT_THAT(outcome.summary, HasSubstr(c.summary)) << c.how;
  }
  const PingOutcome missing =
      ping_host(self_program().parent_path() / "no-such-host", {}, std::chrono::seconds(30));
  EXPECT_FALSE(missing.works);
  EXPECT_THAT(missing.summary, HasSubstr("could not be started"));
}

// The host and the child it left holding its output are both ended at the limit (long enough
// for the host to start its child on a busy machine).
TEST(PingTest, EndsAtTheLimitWhateverTheHostLeftRunning) {
  quill::testing::ScratchDir scratch;
  const auto beats = scratch / "beats";
  const PingOutcome outcome =
      ping_host(self_program(), role_args("fake_host", {"linger", os::arg_from_path(beats)}),
                std::chrono::seconds(8));
  EXPECT_FALSE(outcome.works);
  EXPECT_THAT(outcome.summary, HasSubstr("did not answer within 8 s"));
  os::sleep_for(std::chrono::milliseconds(200));  // a write under way when the kill came
  const std::size_t before = read_file(beats).size();
  ASSERT_GT(before, 0u) << "the host's child never ran";
  os::sleep_for(std::chrono::seconds(1));
  EXPECT_EQ(read_file(beats).size(), before) << "the host's child is still running";
}

TEST(PingTest, AnErrorReplyStillMeansAWorkingHost) {
  EXPECT_TRUE(judge_reply(R"({"ok":false,"error":"quill is not running"})").works);
  EXPECT_THAT(judge_reply(R"({"ok":false,"error":"quill is not running"})").summary,
              HasSubstr("the host works"));
  EXPECT_TRUE(judge_reply(R"({"ok":false,"error":"quill is starting"})").works);
  EXPECT_FALSE(judge_reply("[]").works);
  EXPECT_FALSE(judge_reply("{\"ok\":").works);
}

}  // namespace
}  // namespace quill::setup
