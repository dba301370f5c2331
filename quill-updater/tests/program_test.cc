/*
 * Runs the built quill-updater as a child process and checks what a caller can see of it: the exit
 * status, the two output streams and the update log. The fixture points the temp folder into the
 * scratch folder, where log_file() looks too, so a test can tell from the log whether a run got as
 * far as writing to it.
 */
#include <gtest/gtest.h>

#include "os/child_process.h"
#include "os/process.h"
#include "os/text.h"
#include "testing/support.h"

namespace {

using namespace quill::testing;

class UpdaterProgram : public ScratchTest {
 protected:
  // Built from scratch, which the base class has already constructed, so the override is in force
  // before a test body starts its first child.
  TempDirOverride temp{scratch.path()};
  fs::path log_file() const { return scratch / "quill-update" / "update.log"; }
  // A child that cannot start is recorded as a failure, and the test goes on with a default result
  // instead of reading an empty one.
  os::ChildResult run(const std::vector<std::string>& args) {
    auto result = os::run_captured(built_program("quill-updater"), args);
    EXPECT_TRUE(result.has_value());
    return result.value_or(os::ChildResult{});
  }
};

TEST_F(UpdaterProgram, VersionAndHelpPrintAndTouchNothing) {
  auto version = run({"--version"});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_TRUE(version.out.starts_with("quill-updater 1.0.1")) << version.out;
  EXPECT_EQ(version.err, "");
  auto help = run({"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.out.find("--src-dir DIR"), std::string::npos);
  EXPECT_FALSE(fs::exists(log_file()));
}

TEST_F(UpdaterProgram, ARejectedCommandLineEndsWithStatus2AndLeavesTheLogAlone) {
  fs::create_directories(log_file().parent_path());
  write_file(log_file(), "[1] earlier\n");
  // Only the source folder is given, so the message has to name the option that is missing.
  auto rejected = run({"--src-dir", os::display_text(scratch.path())});
  EXPECT_EQ(rejected.exit_code, 2);
  EXPECT_EQ(rejected.out, "");
  EXPECT_NE(rejected.err.find("--install-dir"), std::string::npos) << rejected.err;
  EXPECT_NE(rejected.err.find("Usage: quill-updater"), std::string::npos) << rejected.err;
  EXPECT_EQ(read_file(log_file()), "[1] earlier\n");
}

TEST_F(UpdaterProgram, TheRunWritesItsStartLine) {
  // The exit status is left unchecked: the test is about the start line alone. The pattern begins
  // at "] " because the process id before it differs from run to run.
  auto result = run({"--src-dir", "new", "--install-dir", "old", "--apply-only"});
  const std::string log = read_file(log_file());
  EXPECT_NE(log.find("] quill-updater 1.0.1 starting: src=new install=old (apply-only)\n"),
            std::string::npos)
      << log << result.err;
}

// Not valid Unicode, as the system passes it: an unpaired surrogate on Windows (WTF-8 here),
// a stray byte on POSIX.
#ifdef _WIN32
const std::string kOdd = "\xED\xA0\x80";
#else
// The byte 0xFF occurs nowhere in valid UTF-8.
const std::string kOdd = "\xFF";
#endif

TEST_F(UpdaterProgram, NonUnicodePathsAreTakenAndShownWithReplacementCharacters) {
  auto result = run({"--src-dir", "new" + kOdd, "--install-dir=old", "--apply-only"});
  // Status 2 means a rejected command line; the test accepts other endings, since only the parsing
  // and the log line matter here.
  EXPECT_NE(result.exit_code, 2) << result.err;
  EXPECT_NE(read_file(log_file()).find("starting: src=new\xEF\xBF\xBD install=old (apply-only)"),
            std::string::npos)
      << read_file(log_file());
}

TEST_F(UpdaterProgram, NonUnicodeTextValuesAreRejected) {
  for (std::string option : {"--app-version=", "--relaunch-arg="}) {
    auto result = run({"--src-dir", "new", "--install-dir", "old", option + "1" + kOdd});
    EXPECT_EQ(result.exit_code, 2) << option;
  }
  // Both runs must be turned down before the log is created.
  EXPECT_FALSE(fs::exists(log_file()));
}

}  // namespace
