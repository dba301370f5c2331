// The link in this process, against the stand-in, with time limits short enough for tests.

#include "gui_link.h"

#include <future>

#include "host_harness.h"
#include "json/values.h"
#include "os/testing/listener.h"

namespace quill::host::testing {
namespace {

std::string reply_text(const LinkOutcome& outcome) {
  if (const auto* reply = std::get_if<Reply>(&outcome)) return reply->text;
  return std::holds_alternative<Starting>(outcome) ? "<starting>" : "<not running>";
}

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
  // A record naming `port`, as the stand-in writes it.
  void write_record(std::uint16_t port) {
    write_file(record(), R"({"port":)" + std::to_string(port) + R"(,"token":"stand-in-token"})");
    fs::permissions(record(), fs::perms::owner_read | fs::perms::owner_write);
  }
  // An "add" that may start the stand-in (which ends by itself after 5 s).
  std::string add_starting_a_stand_in(std::chrono::milliseconds launch_wait) {
    env.set("QUILL_GUI_BIN", built_program("stand-in-gui"));
    env.set("STAND_IN_LIFETIME_MS", text("5000"));
    GuiLink link = short_link(500ms, launch_wait);
    nlohmann::json message = {{"type", "add"}};
    return reply_text(link.request(message, true));
  }
};

nlohmann::json ping() { return {{"type", "ping"}}; }

TEST_F(GuiLinkTest, WithoutLaunchingAnUnreachableProgramIsNotRunning) {
  env.set("QUILL_GUI_BIN", built_program("stand-in-gui"));
  GuiLink link = short_link();
  nlohmann::json message = ping();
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

// An answer line above the cap fails the attempt plainly (the program is not marked stale), so
// the second attempt reaches the same program, which answers well by then.
TEST_F(GuiLinkTest, AnAnswerLineAboveTheCapFailsTheAttempt) {
  const std::string head = R"({"ok":true,"pad":")";
  const std::string longest = head + std::string(max_answer_line - head.size() - 3, 'x') + "\"}\n";
  const struct {
    std::optional<std::size_t> bytes;  // none: endless
    std::string reply;
  } cases[] = {
      {max_answer_line, longest},
      {max_answer_line + 1, "{\"ok\":true}\n"},
      {std::nullopt, "{\"ok\":true}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes ? std::to_string(*c.bytes) : "endless");
    EnvOverride stand_in_env;
    stand_in_env.set("STAND_IN_MODES", text("long,ok"));
    stand_in_env.set("STAND_IN_ANSWER_BYTES",
                     c.bytes ? std::optional<fs::path>(text(std::to_string(*c.bytes)))
                             : std::optional<fs::path>());
    fs::remove(record());
    start_stand_in();
    GuiLink link = short_link();
    nlohmann::json message = ping();
    const std::string reply = reply_text(link.request(message, false));
    EXPECT_TRUE(reply == c.reply) << "a reply of " << reply.size()
                                  << " bytes: " << reply.substr(0, 40);
    stop_stand_in();
  }
}

TEST_F(GuiLinkTest, AProgramThatStopsAnsweringIsRememberedByItsPort) {
  for (const char* modes : {"never,ok", "no_lf,ok", "bare_lf,ok"}) {
    SCOPED_TRACE(modes);
    EnvOverride stand_in_env;
    stand_in_env.set("STAND_IN_MODES", text(modes));
    fs::remove(record());
    fs::remove(config_dir / "stand-in-requests.log");
    start_stand_in();
    GuiLink link = short_link();
    nlohmann::json message = ping();
    EXPECT_EQ(reply_text(link.request(message, false)), "<not running>");
    // The program would answer now, but the port its record still names is not dialled again.
    EXPECT_EQ(reply_text(link.request(message, false)), "<not running>");
    EXPECT_EQ(received().size(), 1u);
    stop_stand_in();
  }
}

// Nothing real makes the peer-address query fail on a connection just in use, hence the seam.
TEST_F(GuiLinkTest, AnUnansweringProgramWhosePortCannotBeHadIsDialledAgain) {
  env.set("STAND_IN_MODES", text("bare_lf,ok"));
  start_stand_in();
  GuiLink link(record(), 500ms, 5s,
               [](const os::Socket&) { return std::optional<std::uint16_t>(); });
  nlohmann::json message = ping();
  EXPECT_EQ(reply_text(link.request(message, false)), "{\"ok\":true}\n");
  EXPECT_EQ(received().size(), 2u);
}

// A program that stops reading: once the socket buffers are full the send waits out the link's
// time-out, which marks the program unresponsive like a missing answer does.
TEST_F(GuiLinkTest, ASendThatFindsNoRoomGivesUpAfterTheTimeOutAndRemembersThePort) {
  env.set("STAND_IN_MODES", text("deaf,ok"));
  start_stand_in();
  GuiLink link = short_link();
  // Far more than the buffers of both ends hold.
  nlohmann::json large = {{"type", std::string(16u << 20, 'x')}};
  auto first =
      std::async(std::launch::async, [&] { return reply_text(link.request(large, false)); });
  if (first.wait_for(30s) != std::future_status::ready) {
    ADD_FAILURE() << "the send never gave up";
    stop_stand_in();  // which breaks the connection and frees the send
  }
  EXPECT_EQ(first.get(), "<not running>");
  nlohmann::json message = ping();
  EXPECT_EQ(reply_text(link.request(message, false)), "<not running>");
  EXPECT_TRUE(received().empty());
}

// A listener whose queue of unaccepted connections is full drops further connection attempts,
// so a connect never completes: the link waits 600 ms for it and no longer.
TEST_F(GuiLinkTest, GivesUpAConnectionThatDoesNotCompleteWithin600Milliseconds) {
  auto listener = os::Listener::open_loopback(0);
  ASSERT_TRUE(listener) << listener.error().display();
  std::vector<os::Socket> queued;
  for (int i = 0; i < 3; ++i) {
    if (auto socket = os::Socket::connect_loopback(listener->port(), 200ms)) {
      queued.push_back(std::move(*socket));
    }
  }
  ASSERT_FALSE(queued.empty());
  write_record(listener->port());
  GuiLink link = short_link();
  nlohmann::json message = ping();
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(reply_text(link.request(message, false)), "<not running>");
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_GE(took, 550ms);
  EXPECT_LT(took, 5s);
}

TEST_F(GuiLinkTest, AfterAStalePortAStartedProgramOnANewPortIsUsedAndTheStalePortKept) {
  env.set("STAND_IN_MODES", text("bare_lf,ok"));
  start_stand_in();
  const std::uint16_t stale = record_port();
  // A start under Wine on a busy machine can take seconds; the wait ends once it answers.
  GuiLink link = short_link(500ms, 20s);
  nlohmann::json message = {{"type", "add"}};
  // The first answer is a bare line feed; the second attempt starts a fresh stand-in, which
  // answers well once its record names its own port.
  env.set("STAND_IN_MODES", text("ok"));
  env.set("STAND_IN_EXIT_AFTER", text("1"));
  env.set("QUILL_GUI_BIN", built_program("stand-in-gui"));
  EXPECT_EQ(reply_text(link.request(message, true)), "{\"ok\":true,\"type\":\"add\"}\n");
  EXPECT_NE(record_port(), stale);
  EXPECT_EQ(starts().size(), 2u);
  // The success did not clear the stale port: named again, the first stand-in (which would
  // answer well now) is not dialled.
  write_record(stale);
  message = ping();
  EXPECT_EQ(reply_text(link.request(message, false)), "<not running>");
  EXPECT_EQ(received().size(), 2u);
}

// A started program whose record names the stale port is never reached while the link waits.
TEST_F(GuiLinkTest, AStartedProgramWhoseRecordKeepsTheStalePortIsStarting) {
  env.set("STAND_IN_MODES", text("bare_lf"));
  start_stand_in();
  env.set("STAND_IN_RECORD_PORT", text(std::to_string(record_port())));
  EXPECT_EQ(add_starting_a_stand_in(3s), "<starting>");
  EXPECT_TRUE(wait_for([&] { return starts().size() == 2; }, 10s));
}

TEST_F(GuiLinkTest, AStartedProgramThatNeverPublishesItsRecordIsStarting) {
  env.set("STAND_IN_RECORD", text("never"));
  EXPECT_EQ(add_starting_a_stand_in(1s), "<starting>");
  EXPECT_TRUE(wait_for([&] { return starts().size() == 1; }, 10s));
}

}  // namespace
}  // namespace quill::host::testing
