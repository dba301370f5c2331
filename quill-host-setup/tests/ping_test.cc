#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "os/process.h"
#include "os/stdio.h"
#include "ping.h"
#include "testing/support.h"

namespace quill::setup {
namespace {

using quill::testing::role_args;
using quill::testing::self_program;
using ::testing::HasSubstr;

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
  if (how == "huge") answer(2 * 1024 * 1024, "{}");
  if (how == "text") answer(5, "hello");
  if (how == "running") answer(11, R"({"ok":true})");
  return 0;
}

struct Case {
  std::string how;
  bool works;
  std::string summary;
};

TEST(PingTest, WhatTheAnswerSaysAboutTheHost) {
  const Case cases[] = {
      {"running", true, "the host answered: quill is running"},
      {"text", false, "not a JSON object"},
      {"huge", false, "browsers drop replies above 1 MiB"},
      {"nothing", false, "ended without a framed answer"},
      {"silent", false, "did not answer within 1 s"},
  };
  for (const Case& c : cases) {
    const PingOutcome outcome =
        ping_host(self_program(), role_args("fake_host", {c.how}), std::chrono::seconds(1));
    EXPECT_EQ(outcome.works, c.works) << c.how;
    EXPECT_THAT(outcome.summary, HasSubstr(c.summary)) << c.how;
  }
  const PingOutcome missing =
      ping_host(self_program().parent_path() / "no-such-host", {}, std::chrono::seconds(1));
  EXPECT_FALSE(missing.works);
  EXPECT_THAT(missing.summary, HasSubstr("could not be started"));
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
