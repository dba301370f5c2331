// The calls the finisher relies on never to touch what already stands at their target: the
// rename that does not replace, and the exclusive copy onto a staged name, read back or not.
// Another file may take the name between the pick of it and its use; it must come out as it went
// in.
#include <gtest/gtest.h>

#include <cerrno>

#include "os/fs.h"
#include "os/platform.h"
#include "os/privileged_fs.h"
#include "testing/support.h"

namespace {

using quill::testing::read_file;
using quill::testing::write_file;
using std::filesystem::path;

// The system's "already exists" codes: errno EEXIST; ERROR_FILE_EXISTS (80) from a copy and
// ERROR_ALREADY_EXISTS (183) from a move on Windows.
bool already_exists(const os::IoError& error) {
  if (os::platform() != os::Platform::Windows) return error.code() == EEXIST;
  return error.code() == 80 || error.code() == 183;
}

class NoReplaceTest : public quill::testing::ScratchTest {
 protected:
  // A link at `at` to a file that does not exist yet; false where links cannot be made.
  bool dangling_link(const path& at, const path& target) {
    std::error_code error;
    std::filesystem::create_symlink(target, at, error);
    return !error;
  }
  static bool is_link(const path& at) {
    const auto info = os::symlink_metadata(at);
    return info && info->type == os::FileType::Symlink;
  }
};

// The copy into an opened folder that every swap makes, plain or read back through what it
// wrote (a staged copy whose bytes are hashed).
os::Status folder_copy(const path& from, const path& to, bool read_back) {
  auto folder = os::OpenedFolder::open(to.parent_path());
  if (!folder) return std::unexpected(folder.error());
  std::string bytes;
  const os::PieceSink sink = [&](std::string_view piece) { bytes += piece; };
  return folder->copy_from(from, to.filename(), std::nullopt, read_back ? &sink : nullptr);
}

// The calls, from a source onto a target; `moves`: the source goes on success.
const struct {
  const char* name;
  os::Status (*call)(const path& from, const path& to);
  bool moves;
} kCalls[] = {
    {"rename_no_replace",
     [](const path& from, const path& to) { return os::rename_no_replace(from, to); }, true},
    {"copy_to_new_file",
     [](const path& from, const path& to) { return os::copy_to_new_file(from, to); }, false},
    {"opened folder's copy",
     [](const path& from, const path& to) { return folder_copy(from, to, false); }, false},
    {"opened folder's copy read back",
     [](const path& from, const path& to) { return folder_copy(from, to, true); }, false},
};

TEST_F(NoReplaceTest, AFileStandingAtTheTargetStaysWhole) {
  for (const auto& c : kCalls) {
    SCOPED_TRACE(c.name);
    const path from = scratch / "quill.exe.new";
    const path to = scratch / "quill.exe";
    write_file(from, "new");
    // Longer than the source: a call that truncated it or wrote over it would show.
    write_file(to, "the file that appeared meanwhile");
    const auto refused = c.call(from, to);
    EXPECT_FALSE(refused);
    if (!refused) {
      EXPECT_TRUE(already_exists(refused.error())) << refused.error().display();
    }
    EXPECT_EQ(read_file(to), "the file that appeared meanwhile");
    EXPECT_EQ(read_file(from), "new");

    std::filesystem::remove(to);
    EXPECT_TRUE(c.call(from, to));
    EXPECT_EQ(read_file(to), "new");
    EXPECT_EQ(std::filesystem::exists(from), !c.moves);
    std::filesystem::remove(to);
    std::filesystem::remove(from);
  }
}

TEST_F(NoReplaceTest, ALinkAtTheTargetIsNeitherReplacedNorFollowed) {
  const path target = scratch / "elsewhere";
  const path link = scratch / "quill.exe.new";
  if (!dangling_link(link, target)) GTEST_SKIP() << "NOT TESTED: links cannot be made here";
  write_file(scratch / "source", "new");

  for (const auto& c : kCalls) EXPECT_FALSE(c.call(scratch / "source", link)) << c.name;
  EXPECT_TRUE(is_link(link));
  EXPECT_FALSE(std::filesystem::exists(target));
  EXPECT_EQ(read_file(scratch / "source"), "new");
}

}  // namespace
