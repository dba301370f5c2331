// Several finishers for one install at once (the desktop program started twice, "update"
// clicked twice): each swap runs alone, so every file ends whole and of one release, and a
// finisher that cannot get its turn changes nothing.

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <set>

#include "finisher_fixture.h"
#include "os/child_process.h"
#include "os/folder_lock.h"
#include "os/spawn.h"
#include "transaction/journal.h"

namespace {

using namespace quill::testing;
using namespace std::chrono_literals;

constexpr int kFiles = 6;

class ConcurrentRuns : public FinisherTest {
 protected:
  const fs::path install = scratch / "install";

  static std::string name(int i) { return "f0" + std::to_string(i) + ".bin"; }
  static std::string content(const std::string& release, int i) {
    const std::string line = release + " " + name(i) + "\n";
    std::string text;
    while (text.size() < 1024 * 1024) text += line;
    return text;
  }
  void SetUp() override {
    fs::create_directories(install);
    for (int i = 0; i < kFiles; ++i) write_file(install / name(i), content("old", i));
  }
  fs::path release(const std::string& version) {
    const fs::path dir = scratch / ("release-" + version);
    if (!fs::exists(dir)) {
      fs::create_directories(dir);
      for (int i = 0; i < kFiles; ++i) write_file(dir / name(i), content(version, i));
    }
    return dir;
  }
  std::vector<std::string> args(const std::string& version) {
    return {"--src-dir", os::arg_from_path(release(version)), "--install-dir",
            os::arg_from_path(install), "--apply-only"};
  }

  // The release every install file holds, whole; empty when they are not all of one.
  std::string release_installed() const {
    std::set<std::string> found;
    for (const auto& entry : fs::directory_iterator(install)) {
      const std::string file = os::display_text(entry.path().filename());
      int index = -1;
      for (int i = 0; i < kFiles; ++i) {
        if (file == name(i)) index = i;
      }
      if (index < 0) return "";  // a file the install did not have: a leftover
      const std::string text = read_file(entry.path());
      const std::string version = text.substr(0, text.find(' '));
      if (text != content(version, index)) return "";
      found.insert(version);
    }
    if (found.size() != 1 || std::distance(fs::directory_iterator(install), {}) != kFiles) {
      return "";
    }
    return *found.begin();
  }

  // Starts one finisher per version at once, each with a log of its own; the versions whose
  // run reported "done".
  std::multiset<std::string> run_together(const std::vector<std::string>& versions) {
    std::vector<os::Child> children;
    for (std::size_t i = 0; i < versions.size(); ++i) {
      TempDirOverride log_dir(scratch / ("log-" + std::to_string(i)));
      fs::create_directories(scratch / ("log-" + std::to_string(i)));
      auto child = os::Child::start(built_program("quill-updater"), args(versions[i]));
      EXPECT_TRUE(child);
      if (child) children.push_back(std::move(*child));
    }
    std::multiset<std::string> done;
    for (std::size_t i = 0; i < children.size(); ++i) {
      const auto ended = children[i].finish();
      const auto messages =
          log_messages_of(scratch / ("log-" + std::to_string(i)) / "quill-update" / "update.log");
      const std::string when = "run " + std::to_string(i) + " of " + versions[i];
      EXPECT_TRUE(ended) << when;
      EXPECT_FALSE(messages.empty()) << when;
      if (!ended || messages.empty()) continue;
      if (ended->exit_code == 0) {
        EXPECT_EQ(messages.back(), "done") << when;
        done.insert(versions[i]);
      } else {
        // The only failure allowed: its turn never came.
        EXPECT_EQ(ended->exit_code, 1) << when;
        EXPECT_TRUE(messages.back().starts_with("update FAILED: another update of ")) << when;
      }
      for (const auto& message : messages) {
        EXPECT_FALSE(message.starts_with("repaired: ")) << when << ": " << message;
      }
    }
    return done;
  }
};

TEST_F(ConcurrentRuns, EveryFileEndsWholeAndOfOneReleaseAndALaterRunFinishes) {
  const std::vector<std::vector<std::string>> trials = {{"new", "new", "new", "new"}, {"v2", "v3"}};
  for (const auto& versions : trials) {
    SCOPED_TRACE(versions.size());
    const auto done = run_together(versions);
    const std::string installed = release_installed();
    EXPECT_FALSE(installed.empty()) << "files broken, mixed or left over";
    EXPECT_FALSE(done.empty());
    EXPECT_TRUE(done.contains(installed)) << installed << " was installed by no run that succeeded";

    const auto later = os::run_captured(built_program("quill-updater"), args("new"));
    ASSERT_TRUE(later);
    EXPECT_EQ(later->exit_code, 0);
    EXPECT_EQ(release_installed(), "new");
    for (const auto& entry : fs::directory_iterator(scratch.path())) {
      if (entry.path().filename().native().starts_with(fs::path("release-").native())) {
        const std::string version = os::display_text(entry.path().filename()).substr(8);
        for (int i = 0; i < kFiles; ++i) {
          EXPECT_EQ(read_file(entry.path() / name(i)), content(version, i)) << "a source changed";
        }
      }
    }
  }
}

// Holds the lock on args[0] until its input ends.
QUILL_TEST_ROLE(hold_folder_lock) {
  auto lock =
      os::try_lock_folder(os::path_from_arg(args.at(0)), quill::updater::update_lock_name());
  std::cout << (lock && *lock ? "locked" : "not locked") << std::endl;
  std::string ignored;
  while (std::getline(std::cin, ignored)) {
  }
  return 0;
}

// Another update that never ends: after its 20 s this one fails, naming it, having changed
// nothing, and still relaunches the desktop program.
TEST_F(ConcurrentRuns, AFinisherWhoseTurnNeverComesChangesNothingAndStillRelaunches) {
  auto other =
      os::Child::start(self_program(), role_args("hold_folder_lock", {os::arg_from_path(install)}));
  ASSERT_TRUE(other);
  ASSERT_EQ(other->read_stdout_line(), std::optional<std::string>("locked"));
  const fs::path gui = place_recorder(scratch / "gui" / "quill-gui");
  auto run_args = args("new");
  run_args.pop_back();  // not swap-only: it relaunches
  run_args.insert(run_args.end(), {"--relaunch", os::arg_from_path(gui)});

  const auto started = std::chrono::steady_clock::now();
  const auto ran = os::run_captured(built_program("quill-updater"), run_args);
  const auto waited = std::chrono::steady_clock::now() - started;

  ASSERT_TRUE(ran);
  EXPECT_EQ(ran->exit_code, 1);
  EXPECT_GE(waited, 20s);
  const auto messages = log_messages();
  ASSERT_GE(messages.size(), 3u);
  EXPECT_EQ(messages[1], "update FAILED: another update of " + os::display_text(install) +
                             " is still running after 20 s; nothing was changed");
  EXPECT_EQ(messages[2], "relaunched " + os::display_text(gui));
  EXPECT_TRUE(recording_of(gui).has_value());
  (void)other->finish();  // its lock file goes with it
  EXPECT_EQ(release_installed(), "old");
}

}  // namespace
