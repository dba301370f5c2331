// Mending what an interrupted update left: only the names derived from the destinations given.

#include <gtest/gtest.h>

#include <map>

#include "os/text.h"
#include "repair.h"
#include "testing/support.h"

namespace {

using namespace quill::updater;
using quill::testing::read_file;
using quill::testing::write_file;
using std::filesystem::path;
using Files = std::map<std::string, std::string>;  // name -> content

class RepairTest : public quill::testing::ScratchTest {
 protected:
  path install = scratch / "install";

  Files files() const {
    Files found;
    for (const auto& entry : std::filesystem::directory_iterator(install)) {
      found[os::display_text(entry.path().filename())] = read_file(entry.path());
    }
    return found;
  }
};

TEST_F(RepairTest, PutsBackMissingFilesAndDeletesUnfinishedCopiesOnly) {
  const struct Case {
    const char* what;
    Files before;
    Files after;
    std::vector<std::string> notes;
  } cases[] = {
      {"a destination missing between its two renames",
       {{"quill.exe.old", "old"}, {"quill.exe.new", "new"}},
       {{"quill.exe", "old"}},
       {"quill.exe put back from quill.exe.old", "unfinished quill.exe.new deleted"}},
      {"the newest set-aside file is the highest numbered one",
       {{"quill.exe.old", "running v1"}, {"quill.exe.old-2", "v2"}, {"quill.exe.old-x", "user"}},
       {{"quill.exe", "v2"}, {"quill.exe.old", "running v1"}, {"quill.exe.old-x", "user"}},
       {"quill.exe put back from quill.exe.old-2"}},
      {"a half-written copy beside an untouched file",
       {{"lib.dll", "old"}, {"lib.dll.new", "ne"}},
       {{"lib.dll", "old"}},
       {"unfinished lib.dll.new deleted"}},
      {"a present destination keeps its set-aside file for the transaction to delete",
       {{"lib.dll", "new"}, {"lib.dll.old", "old"}},
       {{"lib.dll", "new"}, {"lib.dll.old", "old"}},
       {}},
      {"files of no destination are the user's",
       {{"notes.old", "mine"}, {"notes.new", "mine too"}, {"qil.exe.old", "old alias"}},
       {{"notes.old", "mine"}, {"notes.new", "mine too"}, {"qil.exe", "old alias"}},
       {"qil.exe put back from qil.exe.old"}},
      {"a destination the release also names as a file is never taken for a leftover",
       {{"data.old", "a release file"}},
       {{"data.old", "a release file"}},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(install);
    std::filesystem::create_directories(install);
    for (const auto& [name, content] : c.before) write_file(install / name, content);

    const auto report =
        repair_interrupted_swap({install / "quill.exe", install / "qil.exe", install / "lib.dll",
                                 install / "data", install / "data.old", install / "quill.exe"});

    EXPECT_TRUE(report.outcome);
    EXPECT_EQ(report.notes, c.notes);
    EXPECT_EQ(files(), c.after);
  }
}

// A set-aside file that cannot be renamed back is a failure, not a success with a file missing.
class UnrenamableOps : public FileOps {
 public:
  os::Status rename_replacing(const path&, const path&) override {
    return std::unexpected(os::IoError::custom(os::ErrorKind::PermissionDenied, "denied"));
  }
  void pause(std::chrono::milliseconds) override {}
};

TEST_F(RepairTest, AFileThatCannotBePutBackFailsTheRepair) {
  std::filesystem::create_directories(install);
  write_file(install / "quill.exe.old", "old");
  UnrenamableOps ops;
  const auto report = repair_interrupted_swap({install / "quill.exe"}, ops, RetryPolicy{3, {}});
  ASSERT_FALSE(report.outcome);
  EXPECT_EQ(report.outcome.error().kind(), os::ErrorKind::PermissionDenied);
  EXPECT_EQ(files(), (Files{{"quill.exe.old", "old"}}));
}

}  // namespace
