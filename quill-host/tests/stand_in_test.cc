// The stand-in desktop program publishes a record that the host's reader accepts.

#include <gtest/gtest.h>

#include <chrono>

#include "discovery.h"
#include "os/child_process.h"
#include "os/env.h"
#include "os/process.h"
#include "os/testing/set_env.h"
#include "os/text.h"
#include "testing/support.h"

namespace {

namespace fs = std::filesystem;
using StandIn = quill::testing::ScratchTest;

// Polls, since the child writes its record at its own pace: while the reader yields nothing, it is
// asked again every 50 ms. After 30 s the result is empty, so callers assert on it before looking
// inside.
std::optional<quill::host::DiscoveryRecord> wait_for_record(const fs::path& file) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    if (auto record = quill::host::read_discovery_record(file)) return record;
    os::sleep_for(std::chrono::milliseconds(50));
  }
  return std::nullopt;
}

TEST_F(StandIn, WritesARecordTheHostAcceptsIntoTheDirectoryItWasGiven) {
  const fs::path config = scratch / "config dir";  // a blank: one argument all the same
  os::set_env("STAND_IN_WS_PORT", fs::path("9000"));
  // The literal is split because a hex escape takes in every hex digit after it: unsplit, the "c"
  // of "cret" would become part of \xA9.
  os::set_env("STAND_IN_TOKEN", os::path_from_arg("s\xC3\xA9"
                                                  "cret"));
  auto gui = os::Child::start(quill::testing::built_program("stand-in-gui"),
                              {"--minimized", "--config", os::display_text(config)});
  // The child took its environment when it started, so the variables are cleared at once, before
  // an assertion can leave the test and pass them on to the next one.
  os::set_env("STAND_IN_WS_PORT", std::nullopt);
  os::set_env("STAND_IN_TOKEN", std::nullopt);
  ASSERT_TRUE(gui.has_value());
  const auto record = wait_for_record(config / "ipc.json");
  ASSERT_TRUE(record.has_value());
  EXPECT_NE(record->port, 0);
  EXPECT_EQ(record->token,
            "s\xC3\xA9"
            "cret");
  EXPECT_EQ(record->ws_port, 9000);
  // Nothing waits for the log itself: the check relies on it being written by the time the record
  // can be read.
  const std::string starts = quill::testing::read_file(config / "stand-in-starts.log");
  EXPECT_NE(starts.find(R"("--minimized","--config",)"), std::string::npos) << starts;
}

TEST_F(StandIn, CanLeaveAStalePortInItsRecord) {
  os::set_env("STAND_IN_RECORD_PORT", fs::path("1"));
  auto gui = os::Child::start(quill::testing::built_program("stand-in-gui"),
                              {"--minimized", "--config", os::display_text(scratch.path())});
  os::set_env("STAND_IN_RECORD_PORT", std::nullopt);
  ASSERT_TRUE(gui.has_value());
  const auto record = wait_for_record(scratch / "ipc.json");
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->port, 1);
  // With neither a token nor a websocket port set, the record holds the program's own token and no
  // websocket port.
  EXPECT_EQ(record->token, "stand-in-token");
  EXPECT_FALSE(record->ws_port.has_value());
}

}  // namespace
