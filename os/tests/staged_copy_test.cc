#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <random>
#include <string>

#include "os/platform.h"
#include "os/privileged_fs.h"
#include "testing/support.h"

namespace {

using quill::testing::read_file;
using quill::testing::write_file;
using std::filesystem::path;

class StagedCopyTest : public quill::testing::ScratchTest {
 protected:
  path install = scratch / "install";
  // The folder has to exist before a test opens it; opening is left to the tests.
  void SetUp() override { std::filesystem::create_directories(install); }
};

// What a staged copy hands on is its own content, whichever way it was made (written by this
// process, or cloned and read back where the file system clones).
TEST_F(StagedCopyTest, TheBytesHandedOnAreTheCopysOwn) {
  auto folder = os::OpenedFolder::open(install);
  ASSERT_TRUE(folder) << folder.error().display();
  std::mt19937 random(7);
  // Sizes on both sides of 65536, one past four times that, and 3145735 bytes, plus the empty and
  // one-byte files, so that full, partial and absent last pieces all occur.
  for (const std::size_t size :
       {std::size_t{0}, std::size_t{1}, std::size_t{65535}, std::size_t{65536}, std::size_t{65537},
        std::size_t{262145}, (std::size_t{3} << 20) + 7}) {
    SCOPED_TRACE(size);
    std::string content(size, '\0');
    for (auto& byte : content) byte = static_cast<char>(random());
    const std::string name = "file-" + std::to_string(size);
    write_file(scratch / name, content);
    // copy_within takes its source by a name relative to the opened folder, so the same content
    // must also lie inside it.
    write_file(install / name, content);
    for (const bool within : {false, true}) {
      std::string handed;
      // Appending makes the order count: a piece skipped, repeated or handed on out of turn
      // changes the result.
      const os::PieceSink sink = [&](std::string_view piece) { handed += piece; };
      const path staged = std::string(within ? "within-" : "from-") + name;
      const auto copied = within ? folder->copy_within(name, staged, std::nullopt, &sink)
                                 : folder->copy_from(scratch / name, staged, std::nullopt, &sink);
      ASSERT_TRUE(copied) << copied.error().display();
      EXPECT_EQ(read_file(install / staged), content);
      // Compared as a plain truth value so that a mismatch prints a size and not megabytes of
      // random bytes.
      EXPECT_TRUE(handed == content) << "handed " << handed.size() << " bytes";
    }
  }
}

// Where the file system clones, the copy is the source as it stood when cloned, and the bytes
// handed on are read back from the copy: a source changed in place once cloned (here as its
// first bytes are handed on) changes neither.
TEST_F(StagedCopyTest, ACloneHandsOnItsOwnBytesNotTheSourcesChangedSince) {
  std::optional<os::CloningFolder> clones;
  quill::testing::mount_clones(scratch / "clones", clones);
  if (IsSkipped() || HasFatalFailure()) return;
  const path folder_path = clones->path() / "install";
  std::filesystem::create_directories(folder_path);
  auto folder = os::OpenedFolder::open(folder_path);
  ASSERT_TRUE(folder) << folder.error().display();
  // Far more than one read, so that most of it is read after the change.
  std::string content(std::size_t{3} << 20, '\0');
  std::mt19937 random(11);
  for (auto& byte : content) byte = static_cast<char>(random());
  std::string changed = content;
  for (auto& byte : changed) byte = static_cast<char>(~byte);
  for (const bool within : {false, true}) {
    SCOPED_TRACE(within ? "within the folder" : "from outside it");
    const path source = within ? folder_path / "source" : clones->path() / "source";
    write_file(source, content);
    std::string handed;
    const os::PieceSink sink = [&](std::string_view piece) {
      if (handed.empty()) {
        std::fstream in_place(source, std::ios::binary | std::ios::in | std::ios::out);
        in_place.write(changed.data(), static_cast<std::streamsize>(changed.size()));
      }
      handed += piece;
    };
    const auto copied = within ? folder->copy_within("source", "staged", std::nullopt, &sink)
                               : folder->copy_from(source, "staged", std::nullopt, &sink);
    ASSERT_TRUE(copied) << copied.error().display();
    EXPECT_TRUE(read_file(source) == changed) << "the source was not changed";
    EXPECT_TRUE(read_file(folder_path / "staged") == content) << "not a clone of the source";
    EXPECT_TRUE(handed == content) << "the bytes handed on are not the clone's";
    std::filesystem::remove(folder_path / "staged");
    std::filesystem::remove(source);
  }
}

TEST_F(StagedCopyTest, TheCopyCarriesTheSourcesModeOrAttributesAndTime) {
  using std::filesystem::perms;
  const path source = scratch / "source";
  write_file(source, "content");
  // Fifty hours back, so that a time set freshly by the copy cannot pass for the source's.
  const auto written = std::filesystem::last_write_time(source) - std::chrono::hours(50);
  std::filesystem::last_write_time(source, written);
  std::filesystem::permissions(source, perms(0555));  // Windows: the read-only attribute
  auto folder = os::OpenedFolder::open(install);
  ASSERT_TRUE(folder) << folder.error().display();
  ASSERT_TRUE(folder->copy_from(source, "copy", std::nullopt));

  const auto mode = std::filesystem::status(install / "copy").permissions();
  // Holds on both platforms: the read-only attribute shows up as missing write permission. The
  // exact mode is compared only off Windows, the time only on it.
  EXPECT_EQ(mode & perms::owner_write, perms::none);
  if (os::platform() == os::Platform::Windows) {
    EXPECT_EQ(std::filesystem::last_write_time(install / "copy"), written);
  } else {
    EXPECT_EQ(mode, perms(0555));
  }
  // Write permission is put back because Windows refuses to delete a read-only file.
  for (const auto& file : {source, install / "copy"}) {
    std::filesystem::permissions(file, perms::owner_write, std::filesystem::perm_options::add);
  }
}

// Windows: nothing hashes an alternate data stream, so none may reach the install.
TEST_F(StagedCopyTest, AnAlternateDataStreamStaysBehind) {
  if (os::platform() != os::Platform::Windows) {
    GTEST_SKIP() << "only Windows files have alternate data streams";
  }
  // On NTFS "name:extra" names a second stream of the file. The path is taken by value, so the
  // caller's path stays as it was.
  const auto stream_of = [](path file) { return file += ":extra"; };
  const path source = scratch / "source";
  write_file(source, "main stream");
  {
    std::ofstream stream(stream_of(source), std::ios::binary);
    stream << "extra stream";
    if (!stream) {
      GTEST_SKIP() << "NOT TESTED: this file system (Wine's) has no alternate data streams";
    }
  }
  // Shows that the source really has the stream; otherwise its absence from the copy would prove
  // nothing.
  ASSERT_EQ(read_file(stream_of(source)), "extra stream");
  auto folder = os::OpenedFolder::open(install);
  ASSERT_TRUE(folder) << folder.error().display();
  ASSERT_TRUE(folder->copy_from(source, "copy", std::nullopt));
  EXPECT_EQ(read_file(install / "copy"), "main stream");
  // Opening for reading does not create a stream, so a failed open means the copy has none.
  EXPECT_FALSE(std::ifstream(stream_of(install / "copy")).is_open());
}

}  // namespace
