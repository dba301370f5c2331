/*
 * Checks how an error value carries a kind, an optional system code and a display text, whether
 * built from a message, from a code or by a failed file read. System errors end their text with
 * the code, as in " (os error 2)", while custom ones show just their message. The code-to-kind
 * tables differ by platform, so one set of tests is compiled for Windows and another elsewhere.
 * The last test provokes a real sharing violation and skips itself where files cannot be held
 * exclusively.
 */
#include <gtest/gtest.h>

#include "os/error.h"
#include "os/fs.h"
#include "os/testing/exclusive_hold.h"
#include "testing/support.h"

namespace {

using os::ErrorKind;
using quill::testing::ScratchTest;

TEST(IoError, CustomErrorShowsItsOwnMessage) {
  const auto e = os::IoError::custom(ErrorKind::InvalidInput, "need --src-dir");
  EXPECT_EQ(e.kind(), ErrorKind::InvalidInput);
  EXPECT_FALSE(e.code().has_value());
  EXPECT_EQ(e.display(), "need --src-dir");
}

TEST(IoError, AnErrorAboutAFileNamesItAndKeepsItsKindAndCode) {
  // The 2 goes in and out through code() before the name is added, so a code lost at either step
  // fails here.
  const auto e = os::IoError::system(os::IoError::system(2).code().value()).about(".lock");
  EXPECT_EQ(e.kind(), os::IoError::system(2).kind());
  EXPECT_EQ(e.code(), std::optional<int>(2));
  EXPECT_EQ(e.display(), ".lock: " + os::IoError::system(2).display());
  // Each about() puts its name in front of the text so far: "gone" becomes "b: gone", then "a: b:
  // gone".
  EXPECT_EQ(os::IoError::custom(ErrorKind::Other, "gone").about("b").about("a").display(),
            "a: b: gone");
}

using IoErrorOnDisk = ScratchTest;

TEST_F(IoErrorOnDisk, AFailedSystemCallKeepsItsCodeAndKind) {
  auto read = os::read_file(scratch / "missing.txt");
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().kind(), ErrorKind::NotFound);
  ASSERT_TRUE(read.error().code().has_value());
  const std::string text = read.error().display();
  const std::string tail = " (os error " + std::to_string(*read.error().code()) + ")";
  // Stops the test before the subtraction below could wrap around, and demands some text ahead of
  // the code.
  ASSERT_GT(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}

#ifdef _WIN32
TEST(IoError, WindowsCodesHaveTheirKinds) {
  for (int code : {5, 10013}) EXPECT_EQ(os::kind_of_system_code(code), ErrorKind::PermissionDenied);
  for (int code : {2, 3, 15, 53, 67}) EXPECT_EQ(os::kind_of_system_code(code), ErrorKind::NotFound);
  EXPECT_EQ(os::kind_of_system_code(32), ErrorKind::Other);  // sharing violation
  EXPECT_TRUE(os::IoError::system(32).display().ends_with(" (os error 32)"));
}

// The system's text is kept whole: only its line break goes, never its full stop.
TEST(IoError, WindowsTextsKeepTheirFullStop) {
  for (int code : {2, 5, 32}) {
    const std::string text = os::IoError::system(code).display();
    // The tail begins with the full stop, so for code 5 the text must end in ". (os error 5)".
    const std::string tail = ". (os error " + std::to_string(code) + ")";
    EXPECT_TRUE(text.ends_with(tail)) << text;
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
  }
}
#else
TEST(IoError, PosixCodesHaveTheirKinds) {
  EXPECT_EQ(os::kind_of_system_code(EACCES), ErrorKind::PermissionDenied);
  EXPECT_EQ(os::kind_of_system_code(EPERM), ErrorKind::PermissionDenied);
  EXPECT_EQ(os::kind_of_system_code(ENOENT), ErrorKind::NotFound);
  EXPECT_EQ(os::kind_of_system_code(EINVAL), ErrorKind::InvalidInput);
  EXPECT_EQ(os::kind_of_system_code(EBUSY), ErrorKind::Other);
  EXPECT_EQ(os::IoError::system(ENOENT).display(), "No such file or directory (os error 2)");
}
#endif

}  // namespace

namespace {

using HeldFileError = quill::testing::ScratchTest;

TEST_F(HeldFileError, ASharingViolationKeepsItsCodeAndIsNotPermissionDenied) {
  if (!os::exclusive_hold_supported()) GTEST_SKIP() << "no exclusive file holds on this system";
  const auto file = scratch / "held.bin";
  quill::testing::write_file(file, "x");
  // The content is written before the hold begins, since the hold refuses later opens, this
  // process's own read included.
  quill::testing::HeldFile holder(file);
  ASSERT_TRUE(holder.held());
  auto read = os::read_file(file);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().code(), 32);
  EXPECT_EQ(read.error().kind(), os::ErrorKind::Other);
  EXPECT_TRUE(read.error().display().ends_with(" (os error 32)"));
}

}  // namespace
