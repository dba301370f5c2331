/*
 * Checks three path rules: which texts count as absolute, how a name is joined to a base, and what
 * counts as an existing directory. The first two work on text alone and split at build time,
 * drives and shares on Windows, the leading slash elsewhere. The directory check runs on both,
 * against real entries in a scratch folder.
 */
#include "os/path.h"

#include <gtest/gtest.h>

#include "testing/support.h"

namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
// A drive letter needs its separator: "C:x" depends on that drive's current folder and "\x" on the
// current drive. A share needs both names, so "\\srv\" is still not absolute.
TEST(PathRules, WindowsAbsolutePaths) {
  const struct {
    const wchar_t* path;
    bool absolute;
  } cases[] = {
      {L"C:\\x", true},
      {L"c:/x", true},
      {L"C:\\", true},
      {L"C:", false},
      {L"C:x", false},
      {L"\\x", false},
      {L"/x", false},
      {L"x\\y", false},
      {L"", false},
      {L"\\\\srv\\share", true},
      {L"//srv/share/x", true},
      {L"\\\\srv", false},
      {L"\\\\srv\\", false},
      {L"\\\\?\\C:\\x", true},
      {L"\\\\.\\pipe\\p", true},
      {L"1:\\x", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(os::is_absolute_path(c.path), c.absolute) << fs::path(c.path).string();
  }
}

// No separator goes in after a bare "C:", because "C:\quill" would name the drive's root instead
// of its current folder.
TEST(PathRules, WindowsJoining) {
  const struct {
    const wchar_t* base;
    const wchar_t* joined;
  } cases[] = {
      {L"C:\\a", L"C:\\a\\quill"},
      {L"C:\\a\\", L"C:\\a\\quill"},
      {L"C:/a/", L"C:/a/quill"},
      {L"C:", L"C:quill"},
      {L"", L"quill"},
      {L"rel", L"rel\\quill"},
  };
  for (const auto& c : cases) EXPECT_EQ(os::join_path(c.base, L"quill").native(), c.joined);
}
#else
TEST(PathRules, PosixAbsolutePathsAndJoining) {
  EXPECT_TRUE(os::is_absolute_path("/x"));
  EXPECT_TRUE(os::is_absolute_path("//x"));
  EXPECT_FALSE(os::is_absolute_path("x/y"));
  EXPECT_FALSE(os::is_absolute_path(""));
  EXPECT_FALSE(os::is_absolute_path("C:\\x"));
  EXPECT_EQ(os::join_path("/a", "quill"), "/a/quill");
  EXPECT_EQ(os::join_path("/a/", "quill"), "/a/quill");
  EXPECT_EQ(os::join_path("", "quill"), "quill");
  EXPECT_EQ(os::join_path("C:", "quill"), "C:/quill");
}
#endif

using ExistingDirectory = quill::testing::ScratchTest;

TEST_F(ExistingDirectory, IsTrueOnlyForADirectory) {
  quill::testing::write_file(scratch / "file", "x");
  EXPECT_TRUE(os::is_existing_directory(scratch.path()));
  EXPECT_FALSE(os::is_existing_directory(scratch / "file"));
  EXPECT_FALSE(os::is_existing_directory(scratch / "missing"));
}

}  // namespace
