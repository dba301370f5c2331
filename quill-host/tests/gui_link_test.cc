// The link in this process, against the stand-in, with time limits short enough for tests.

#include "gui_link.h"

#include "host_harness.h"
#include "json.h"

namespace quill::host::testing {
namespace {

class GuiLinkTest : public HostTest {
 protected:
  GuiLink short_link(std::chrono::milliseconds io_timeout = 500ms,
                     std::chrono::milliseconds launch_wait = 5s) {
    return GuiLink(record(), io_timeout, launch_wait);
  }
  std::uint16_t record_port() {
    const auto found = read_discovery_record(record());
    EXPECT_TRUE(found) << "unreadable record: " << read_file(record());
    return found ? found->port : 0;
  }
};

std::string reply_text(const LinkOutcome& outcome) {
  if (const auto* reply = std::get_if<Reply>(&outcome)) return reply->text;
  return std::holds_alternative<Starting>(outcome) ? "<starting>" : "<not running>";
}

TEST_F(GuiLinkTest, WithoutLaunchingAnUnreachableProgramIsNotRunning) {
  env.set("QUILL_GUI_BIN", built_program("stand-in-gui"));
  GuiLink link = short_link();
  nlohmann::json message = {{"type", "ping"}};
  EXPECT_EQ(reply_text(link.request(message, false)), "<not running>");
  EXPECT_TRUE(starts().empty());
}

TEST_F(GuiLinkTest, SetsTheRecordsTokenInTheCallersMessageAndKeepsTheAnswersLineFeed) {
  start_stand_in();
  GuiLink link = short_link();
  nlohmann::json message = {{"type", "ping"}, {"token", "stale"}};
  EXPECT_EQ(reply_text(link.request(message, false)), "{\"ok\":true}\n");
  EXPECT_EQ(message["token"], "stand-in-token");
}

TEST_F(GuiLinkTest, ReadsAnAnswerLongerThanTheReaderWhole) {
  start_stand_in();
  GuiLink link = short_link();
  const std::string type(100'000, 'x');
  nlohmann::json message = {{"type", type}};
  EXPECT_EQ(reply_text(link.request(message, false)), "{\"ok\":true,\"type\":\"" + type + "\"}\n");
}

TEST_F(GuiLinkTest, AProgramThatStopsAnsweringIsRememberedByItsPort) {
  for (const char* mode : {"never", "no_lf", "bare_lf"}) {
    SCOPED_TRACE(mode);
    EnvOverride stand_in_env;
    stand_in_env.set("STAND_IN_MODES", text(mode));
    fs::remove(record());
    start_stand_in();
    GuiLink link = short_link();
    nlohmann::json message = {{"type", "ping"}};
    EXPECT_EQ(reply_text(link.request(message, false)), "<not running>");
    EXPECT_EQ(link.stale_port(), record_port());
    stop_stand_in();
  }
}

TEST_F(GuiLinkTest, AfterAStalePortAStartedProgramOnANewPortIsUsedAndTheStalePortKept) {
  env.set("STAND_IN_MODES", text("bare_lf"));
  start_stand_in();
  const std::uint16_t stale = record_port();
  GuiLink link = short_link();
  nlohmann::json message = {{"type", "add"}};
  // The first answer is a bare line feed; the second attempt starts a fresh stand-in, which
  // answers well once its record names its own port.
  env.set("STAND_IN_MODES", text("ok"));
  env.set("STAND_IN_EXIT_AFTER", text("1"));
  env.set("QUILL_GUI_BIN", built_program("stand-in-gui"));
  EXPECT_EQ(reply_text(link.request(message, true)), "{\"ok\":true,\"type\":\"add\"}\n");
  EXPECT_EQ(link.stale_port(), stale);
  EXPECT_NE(record_port(), stale);
  EXPECT_EQ(starts().size(), 2u);
}

TEST_F(GuiLinkTest, AStartedProgramThatNeverPublishesItsRecordIsStarting) {
  env.set("QUILL_GUI_BIN", built_program("stand-in-gui"));
  env.set("STAND_IN_RECORD", text("never"));
  env.set("STAND_IN_LIFETIME_MS", text("5000"));
  GuiLink link = short_link(500ms, 1s);
  nlohmann::json message = {{"type", "add"}};
  EXPECT_EQ(reply_text(link.request(message, true)), "<starting>");
  EXPECT_TRUE(wait_for([&] { return starts().size() == 1; }, 10s));
}

}  // namespace
}  // namespace quill::host::testing
