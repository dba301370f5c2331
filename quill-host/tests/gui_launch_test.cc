// Starting the desktop program, through the built host.

#include "host_harness.h"
#include "json/values.h"

#ifdef _WIN32
#include "os/win32/win32.h"
#endif

namespace quill::host::testing {
namespace {

using GuiLaunchTest = HostTest;

const std::string add = R"({"type":"add"})";
// The program ends its answer with a line feed, but the reply body the host frames carries none.
const std::string add_answer = R"({"ok":true,"type":"add"})";

// The arguments of the stand-in's start number `index`, without the program.
std::vector<std::string> start_args(const std::string& start_line) {
  // Item 0 is the program itself, hence begin() + 1 below; the check for an empty array keeps that
  // step in range. The marker makes the caller's comparison fail with a readable message.
  auto parsed = parse_strict(start_line);
  if (!parsed || !parsed->is_array() || parsed->empty()) return {"<unreadable start line>"};
  return std::vector<std::string>(parsed->begin() + 1, parsed->end());
}

TEST_F(GuiLaunchTest, StartsQuillGuiBinMinimizedWithTheConfigFolderAsOneArgument) {
  env.set("QUILL_GUI_BIN", built_program("stand-in-gui"));
  env.set("STAND_IN_EXIT_AFTER", text("1"));
  EXPECT_EQ(run_host_once(add), add_answer);
  const auto lines = starts();
  ASSERT_EQ(lines.size(), 1u);
  // The folder's name holds a blank, so a command line joined without quoting would arrive as more
  // than three items.
  EXPECT_EQ(start_args(lines[0]),
            (std::vector<std::string>{"--minimized", "--config", os::display_text(config_dir)}));
}

TEST_F(GuiLaunchTest, WithoutAConfigOverrideOnlyMinimizedIsPassed) {
  const fs::path appdata = scratch / "app data";
  env.set("QUILL_CONFIG", std::nullopt);
  env.set("APPDATA", appdata);
  env.set("QUILL_GUI_BIN", built_program("stand-in-gui"));
  env.set("STAND_IN_EXIT_AFTER", text("1"));
  EXPECT_EQ(run_host_once(add), add_answer);
  // With QUILL_CONFIG unset the log lands under APPDATA, where starts() does not look.
  const auto lines = lines_of(appdata / "quill" / "stand-in-starts.log");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(start_args(lines[0]), std::vector<std::string>{"--minimized"});
}

TEST_F(GuiLaunchTest, AMissingQuillGuiBinFallsThroughToTheProgramBesideTheHost) {
  const fs::path install = scratch / "install";
  fs::create_directories(install);
  // The host is copied so that its neighbour is the program placed here. QUILL_GUI_BIN still names
  // the fixture's nonexistent path and PATH an empty folder, so neither can supply one.
  const fs::path host = install / built_program("quill-host").filename();
  fs::copy_file(built_program("quill-host"), host);
  fs::copy_file(built_program("stand-in-gui"),
                install / (std::string("quill-gui") + os::executable_suffix()));
  env.set("STAND_IN_EXIT_AFTER", text("1"));
  EXPECT_EQ(run_host({add}, host), std::vector<std::string>{add_answer});
  EXPECT_EQ(starts().size(), 1u);
}

TEST_F(GuiLaunchTest, AProgramThatWritesItsRecordLateIsWaitedFor) {
  env.set("QUILL_GUI_BIN", built_program("stand-in-gui"));
  env.set("STAND_IN_RECORD", text("late"));
  // Well inside the twenty seconds the host waits, so the real answer must come back and not
  // "quill is starting".
  env.set("STAND_IN_RECORD_DELAY_MS", text("2000"));
  env.set("STAND_IN_EXIT_AFTER", text("1"));
  EXPECT_EQ(run_host_once(add), add_answer);
}

TEST_F(GuiLaunchTest, AProgramThatNeverWritesItsRecordIsStartingAfterTwentySeconds) {
  env.set("QUILL_GUI_BIN", built_program("stand-in-gui"));
  env.set("STAND_IN_RECORD", text("never"));
  // Longer than the host's wait, so the program is still alive when the host gives up.
  env.set("STAND_IN_LIFETIME_MS", text("25000"));
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(run_host_once(add), R"({"ok":false,"error":"quill is starting"})");
  // The reply alone would also fit a host that gave up at once; the elapsed time shows that it
  // waited.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 19s);
}

TEST_F(GuiLaunchTest, TheStartedProgramHoldsNoneOfTheHostsPipes) {
  env.set("QUILL_GUI_BIN", built_program("stand-in-gui"));
  env.set("STAND_IN_EXIT_AFTER", text("2"));
  // The host's output reaches its end while the program it started still runs: a second host
  // still finds it answering.
  EXPECT_EQ(run_host_once(add), add_answer);
  EXPECT_EQ(run_host_once(R"({"type":"ping"})"), R"({"ok":true})");
}

#ifdef _WIN32
// Runs the host inside a job that forbids breakaway, with args[0] as its one request; prints
// the reply.
QUILL_TEST_ROLE(host_in_job) {
  // A new job has no limit flags, so breakaway is not permitted and a process creation that asks
  // for it fails. The host started below inherits the job.
  HANDLE job = ::CreateJobObjectW(nullptr, nullptr);
  if (!job || !::AssignProcessToJobObject(job, ::GetCurrentProcess())) return 3;
  auto result = os::run_captured(built_program("quill-host"), {}, frame(args.at(0)));
  if (!result) return 4;
  const auto replies = unframe(result->out);
  std::printf("%s\n", replies.empty() ? "<no reply>" : replies[0].c_str());
  return 0;
}

TEST_F(GuiLaunchTest, AHostInAJobThatForbidsBreakawayStillStartsTheProgram) {
  env.set("QUILL_GUI_BIN", built_program("stand-in-gui"));
  env.set("STAND_IN_EXIT_AFTER", text("1"));
  // The test binary runs itself in the role, because joining the job cannot be undone and would
  // otherwise bind the remaining tests.
  auto result = os::run_captured(quill::testing::self_program(),
                                 quill::testing::role_args("host_in_job", {add}));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->exit_code, 0);
  // A prefix is compared because the role prints a line ending after the reply.
  EXPECT_EQ(result->out.substr(0, add_answer.size()), add_answer);
}
#endif

}  // namespace
}  // namespace quill::host::testing
