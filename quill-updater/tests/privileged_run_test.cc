// Which run is privileged and for whom, and how its lines reach the user's log.
#include <gtest/gtest.h>

#include "finisher_fixture.h"
#include "os/child_process.h"
#include "os/process.h"
#include "privileged_lines.h"
#include "privileged_run.h"

namespace {

using namespace quill::testing;
using namespace quill::updater;

TEST(PrivilegedRun, OnlyASwapOnlyRunWithRootsRightsStartedByAHelperIsOne) {
  Args swap_only;
  swap_only.src_dir = "/home/ann/release";
  swap_only.install_dir = "/opt/quill";
  swap_only.apply_only = true;
  Args normal = swap_only;
  normal.apply_only = false;
  const auto on_linux = os::Platform::Linux;
  const auto on_macos = os::Platform::MacOS;
  const struct {
    const Args& args;
    RunRights rights;
    std::optional<std::uint32_t> user;
  } cases[] = {
      {swap_only, {on_linux, true, "1000", 1000}, 1000},
      {swap_only, {on_linux, true, "1000", 0}, 1000},  // pkexec's word over the owner's
      {swap_only, {on_linux, true, "ann", 1000}, 0},   // no user id: root alone is trusted
      {swap_only, {on_linux, true, "", 1000}, 0},      //
      {swap_only, {on_linux, true, "10x", 1000}, 0},   //
      {swap_only, {on_linux, true, std::nullopt, 1000}, std::nullopt},  // root by hand
      {swap_only, {on_linux, false, "1000", 1000}, std::nullopt},       // no rights gained
      {normal, {on_linux, true, "1000", 1000}, std::nullopt},
      {swap_only, {on_macos, true, std::nullopt, 501}, 501},  // osascript names no one
      {swap_only, {on_macos, true, std::nullopt, std::nullopt}, 0},
      {swap_only, {on_macos, false, std::nullopt, 501}, std::nullopt},
      {normal, {on_macos, true, std::nullopt, 501}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(privileged_user(c.args, c.rights), c.user)
        << c.args.apply_only << c.rights.root << c.rights.pkexec_uid.value_or("(unset)")
        << (c.rights.platform == on_macos ? " macOS" : " Linux");
  }
}

TEST(PrivilegedRun, ItsLinesKeepItsIdAndNothingElsePassesForTheUsersRun) {
  using Lines = std::vector<std::pair<std::optional<unsigned long>, std::string>>;
  const auto read = [](std::string_view output) {
    Lines lines;
    for (auto& line : helper_lines(output, 100)) lines.emplace_back(line.pid, line.message);
    return lines;
  };
  const std::optional<unsigned long> helper;
  EXPECT_EQ(read("[200] start\n[200] replaced: a\n\n[200] done\n"),
            (Lines{{200, "start"}, {200, "replaced: a"}, {200, "done"}}));
  // The helper's own words before and after; another id, ours among them, is no line of its.
  EXPECT_EQ(read("Error executing command\n[100] done\n[200] start\n[300] done\n[200] end"),
            (Lines{{helper, "Error executing command"},
                   {helper, "[100] done"},
                   {200, "start"},
                   {helper, "[300] done"},
                   {200, "end"}}));
  // osascript's line ends; ids that the log never writes; bytes that are not UTF-8.
  EXPECT_EQ(read("[200] a\r[200] b\r\n[0200] c\n[] d\n[2x] e\n[200]f\n[200] \xFF"),
            (Lines{{200, "a"},
                   {200, "b"},
                   {helper, "[0200] c"},
                   {helper, "[] d"},
                   {helper, "[2x] e"},
                   {helper, "[200]f"},
                   {200, "\xEF\xBF\xBD"}}));
  EXPECT_EQ(read(""), Lines{});
}

// Writes its arguments as lines of a privileged run's log.
QUILL_TEST_ROLE(privileged_log) {
  auto log = UpdateLog::standard_output();
  for (const auto& message : args) log.write_line(message);
  return 0;
}

TEST_F(FinisherTest, APrivilegedRunsLinesReachTheUsersLogUnderItsIdAndInOrder) {
  auto privileged = os::run_captured(
      self_program(), role_args("privileged_log", {"replaced: a", "b\nc\rd", "update FAILED: x"}));
  ASSERT_TRUE(privileged.has_value());
  const std::size_t id_end = privileged->out.find("] ");
  ASSERT_NE(id_end, std::string::npos) << privileged->out;
  const std::string id = privileged->out.substr(0, id_end + 2);
  // One line per message, whatever the message holds.
  EXPECT_EQ(privileged->out,
            id + "replaced: a\n" + id + "b\\x0ac\\x0dd\n" + id + "update FAILED: x\n");

  auto log = open_update_log();
  log.write_line("update needs authorisation: denied");
  log_helper_output("helper says hello\n" + privileged->out, log);
  log.write_line("update FAILED: it failed");
  const std::string ours = "[" + std::to_string(os::current_pid()) + "] ";
  EXPECT_EQ(read_file(log_file()), ours + "update needs authorisation: denied\n" + ours +
                                       "authorisation helper: helper says hello\n" +
                                       privileged->out + ours + "update FAILED: it failed\n");
}

}  // namespace
