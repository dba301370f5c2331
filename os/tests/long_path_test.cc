// The extended (\\?\) form of the paths the Windows layer hands to the system.

#include "os/win32/long_path.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "os/fs.h"
#include "os/process.h"
#include "os/spawn.h"
#include "os/text.h"
#include "os/win32/start_process.h"
#include "testing/support.h"

namespace {

namespace fs = std::filesystem;

TEST(LongPath, ExtendedForms) {
  const struct {
    const wchar_t* path;
    const wchar_t* extended;
  } cases[] = {
      // Drive paths: "/" read as "\", "." and ".." resolved, never above the root.
      {L"C:\\Quill\\bin", L"\\\\?\\C:\\Quill\\bin"},
      {L"C:/Quill/bin/", L"\\\\?\\C:\\Quill\\bin\\"},
      {L"C:\\Quill\\.\\old\\..\\bin", L"\\\\?\\C:\\Quill\\bin"},
      {L"C:\\..\\..\\Quill", L"\\\\?\\C:\\Quill"},
      {L"C:\\Quill\\\\bin", L"\\\\?\\C:\\Quill\\bin"},
      {L"C:\\", L"\\\\?\\C:\\"},
      // UNC paths: the share is the root.
      {L"\\\\server\\share\\Quill\\bin", L"\\\\?\\UNC\\server\\share\\Quill\\bin"},
      {L"//server/share/Quill/./bin", L"\\\\?\\UNC\\server\\share\\Quill\\bin"},
      {L"\\\\server\\share\\Quill\\..\\..\\..\\bin", L"\\\\?\\UNC\\server\\share\\bin"},
      // Already prefixed: as written, dots and all.
      {L"\\\\?\\C:\\Quill\\..\\bin", L"\\\\?\\C:\\Quill\\..\\bin"},
      {L"\\\\?\\UNC\\server\\share\\x", L"\\\\?\\UNC\\server\\share\\x"},
      {L"\\\\.\\pipe\\quill", L"\\\\.\\pipe\\quill"},
      {L"", L""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(os::win32::extended_path(c.path), c.extended) << fs::path(c.path).string();
  }
}

// Relative, rooted without a drive and drive-relative paths are resolved first, as the system
// would resolve them: the prefix turns that off.
TEST(LongPath, RelativePathsAreResolvedFirst) {
  const std::wstring here = fs::current_path().native();
  const std::wstring drive = here.substr(0, 2);
  EXPECT_EQ(os::win32::extended_path(L"Quill\\..\\bin"), L"\\\\?\\" + here + L"\\bin");
  EXPECT_EQ(os::win32::extended_path(L".\\bin"), L"\\\\?\\" + here + L"\\bin");
  EXPECT_EQ(os::win32::extended_path(L"\\Quill\\bin"), L"\\\\?\\" + drive + L"\\Quill\\bin");
  EXPECT_EQ(os::win32::extended_path(drive + L"Quill"), L"\\\\?\\" + here + L"\\Quill");
  // One short enough as written can be too long once resolved, and the other way round.
  const std::wstring relative = std::wstring(240, L'd') + L"\\bin";
  EXPECT_EQ(os::win32::api_path(relative), L"\\\\?\\" + here + L"\\" + relative);
  std::wstring winding;
  for (int i = 0; i < 60; ++i) winding += L"d\\..\\";
  winding += L"bin";
  EXPECT_EQ(os::win32::api_path(winding), winding);
}

TEST(LongPath, OnlyAPathTooLongForTheSystemGetsTheExtendedForm) {
  const std::wstring deep = L"C:\\Quill\\" + std::wstring(300, L'd') + L"\\.\\bin";
  EXPECT_EQ(os::win32::api_path(deep), L"\\\\?\\C:\\Quill\\" + std::wstring(300, L'd') + L"\\bin");
  const std::wstring unc = L"\\\\server\\share\\" + std::wstring(300, L'd');
  EXPECT_EQ(os::win32::api_path(unc), L"\\\\?\\UNC\\server\\share\\" + std::wstring(300, L'd'));
  // Short paths reach the system as written.
  EXPECT_EQ(os::win32::api_path(L"C:\\Quill\\.\\bin"), L"C:\\Quill\\.\\bin");
  // One threshold: from 248 characters on, where a new folder's 8.3 name no longer fits.
  const std::wstring edge = L"C:\\" + std::wstring(os::win32::kLongPathFrom - 3, L'd');
  EXPECT_EQ(os::win32::api_path(edge.substr(0, edge.size() - 1)), edge.substr(0, edge.size() - 1));
  EXPECT_EQ(os::win32::api_path(edge), L"\\\\?\\" + edge);
}

using DeepStart = quill::testing::ScratchTest;

// A working directory deeper than a process start takes (a relaunch from a deep install
// folder): with 8.3 names (Wine always makes them) the start goes through them; without (the
// default on every volume but the system's) the program still starts, from the folder this
// process is in, and says so.
TEST_F(DeepStart, AWorkingDirectoryWithAndWithoutShortNames) {
  const fs::path deep = scratch / std::wstring(150, L'd') / std::wstring(120, L'e');
  ASSERT_GT(deep.native().size(), 260u);
  ASSERT_TRUE(os::create_directories(deep));
  for (const bool short_names : {true, false}) {
    const fs::path record = scratch / (short_names ? "with.txt" : "without.txt");
    os::win32::use_short_names(short_names);
    auto started = os::spawn_and_release(
        {.program = quill::testing::self_program(),
         .args = quill::testing::role_args("record_start", {os::display_text(record), "deep"}),
         .cwd = deep});
    os::win32::use_short_names(true);
    ASSERT_TRUE(started) << short_names << ": " << started.error().display();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (quill::testing::read_file(record).find("deep\n") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
      os::sleep_for(std::chrono::milliseconds(50));
    }
    const std::string recorded = quill::testing::read_file(record);
    ASSERT_THAT(recorded, ::testing::EndsWith("\ndeep\n")) << short_names;
    if (short_names) {
      EXPECT_TRUE(started->empty()) << *started;
    } else {
      EXPECT_THAT(*started, ::testing::HasSubstr("started without its working directory"));
      EXPECT_THAT(*started, ::testing::HasSubstr("no short (8.3) name"));
    }
    auto got = os::metadata(os::path_from_arg(recorded.substr(0, recorded.find('\n'))));
    auto wanted = os::metadata(short_names ? deep : fs::current_path());
    ASSERT_TRUE(got && wanted) << recorded;
    EXPECT_EQ(std::pair(got->volume, got->index), std::pair(wanted->volume, wanted->index))
        << recorded;
  }
}

// A program that deep without a short name is started through its \\?\ form; where the system
// does not take that (Wine does not), the error says why.
TEST_F(DeepStart, AProgramWithoutAShortNameSaysWhyItCannotStart) {
  const fs::path deep = scratch / std::wstring(150, L'd') / std::wstring(120, L'e');
  ASSERT_TRUE(os::create_directories(deep));
  const fs::path program = deep / quill::testing::self_program().filename();
  ASSERT_TRUE(os::copy_file(quill::testing::self_program(), program));
  os::win32::use_short_names(false);
  auto waited = os::spawn_and_wait(
      {.program = program, .args = quill::testing::role_args("exit_with", {"7"}), .cwd = {}});
  os::win32::use_short_names(true);
  if (waited) {
    EXPECT_EQ(waited->code, 7u);
  } else {
    EXPECT_THAT(waited.error().display(),
                ::testing::HasSubstr("too long for a process start, and its volume has no short"));
    EXPECT_EQ(waited.error().kind(), os::ErrorKind::NotFound) << waited.error().display();
  }
}

}  // namespace
