// What the host's tests rely on the stand-in desktop program for: started as the host starts
// the desktop program, it publishes a record the host accepts in the folder it was given,
// naming the port it listens on, and it logs its start.

#include "host_harness.h"
#include "os/socket.h"

namespace quill::host::testing {
namespace {

using StandIn = HostTest;

TEST_F(StandIn, PublishesARecordOfItsListeningPortInTheFolderItWasGivenAndLogsItsStart) {
  start_stand_in();  // in "config dir": a blank, one argument all the same
  const auto found = read_discovery_record(record());
  ASSERT_TRUE(found) << read_file(record());
  EXPECT_TRUE(os::Socket::connect_loopback(found->port, 5s).has_value());
  const auto lines = starts();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(R"("--minimized","--config",)"), std::string::npos) << lines[0];
}

}  // namespace
}  // namespace quill::host::testing
