// An update ended abruptly at any moment: every install file stays whole (old or new), and the
// next run of the finisher repairs what was left and finishes the update.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <set>

#include "finisher_fixture.h"
#include "os/child_process.h"
#include "os/spawn.h"
#include "os/text.h"
#include "swap_tree.h"

namespace {

using namespace quill::testing;
using namespace quill::updater;
using std::filesystem::path;

constexpr int kKilledStatus = 86;

// Real file operations, except that the process ends at the `kill_at`-th one (a copy is left
// half written first), as it would on a power cut or a killed process.
class KillingOps : public FileOps {
 public:
  explicit KillingOps(long kill_at) : kill_at_(kill_at) {}
  long count = 0;

  os::Status rename_replacing(const path& from, const path& to) override {
    step();
    return FileOps::rename_replacing(from, to);
  }
  os::Status copy_file(const path& from, const path& to,
                       std::optional<os::Permissions> permissions) override {
    if (++count == kill_at_) {
      const std::string content = read_file(from);
      std::ofstream(to, std::ios::binary).write(content.data(), std::ssize(content) / 2);
      std::_Exit(kKilledStatus);
    }
    return FileOps::copy_file(from, to, permissions);
  }
  os::Status remove_file(const path& file) override {
    step();
    return FileOps::remove_file(file);
  }
  os::Status flush_file(const path& file) override {
    step();
    return FileOps::flush_file(file);
  }
  os::Status flush_directory(const path& dir) override {
    step();
    return FileOps::flush_directory(dir);
  }

 private:
  void step() {
    if (++count == kill_at_) std::_Exit(kKilledStatus);
  }
  long kill_at_;
};

// args: release, install, k. Says how many file operations the swap took when it was not ended.
QUILL_TEST_ROLE(swap_killed_at) {
  KillingOps ops(std::stol(args.at(2)));
  const auto swapped = swap_tree(os::path_from_arg(args.at(0)), os::path_from_arg(args.at(1)),
                                 std::nullopt, ops, RetryPolicy{});
  std::cout << (swapped ? "operations " : "failed ") << ops.count << std::endl;
  return swapped ? 0 : 1;
}

// A flat install whose release carries some of its files; qil.exe is the copy of quill.exe.
class InterruptedSwap : public FinisherTest {
 protected:
  const path install = scratch / "install";
  const path release = scratch / "release";
  std::vector<std::string> released = {"quill.exe", "quill-host.exe", "lib.dll"};
  std::size_t file_size = 64 * 1024;

  std::string content(const std::string& version, const std::string& name) const {
    const std::string line = version + " " + (name == "qil.exe" ? "quill.exe" : name) + "\n";
    std::string text;
    while (text.size() < file_size) text += line;
    return text;
  }
  std::vector<std::string> install_names() const {
    auto names = released;
    names.push_back("qil.exe");
    return names;
  }
  void prepare() {
    fs::remove_all(install);
    fs::remove_all(release);
    fs::create_directories(install);
    fs::create_directories(release);
    for (const auto& name : install_names()) write_file(install / name, content("old", name));
    for (const auto& name : released) write_file(release / name, content("new", name));
    write_file(install / "notes.txt", "the user's");
  }
  std::vector<std::string> tree_args() const {
    return {"--src-dir", os::arg_from_path(release), "--install-dir", os::arg_from_path(install),
            "--apply-only"};
  }

  bool whole(const std::string& name, const std::string& text) const {
    return text == content("old", name) || text == content("new", name);
  }

  // Every install file whole; at most one missing, and then its set-aside file is whole.
  void expect_no_broken_file(const std::string& when) const {
    int missing = 0;
    for (const auto& name : install_names()) {
      if (!fs::exists(install / name)) {
        ++missing;
        EXPECT_TRUE(whole(name, read_file(install / (name + ".old"))))
            << when << ": " << name << " is missing and its set-aside file is not whole";
        continue;
      }
      EXPECT_TRUE(whole(name, read_file(install / name))) << when << ": " << name << " broken";
    }
    EXPECT_LE(missing, 1) << when;
    EXPECT_EQ(read_file(install / "notes.txt"), "the user's") << when;
  }

  // After a normal run: every file new, nothing left over, the release untouched.
  void expect_updated(const std::string& when) const {
    std::set<std::string> found;
    for (const auto& entry : fs::directory_iterator(install)) {
      found.insert(os::display_text(entry.path().filename()));
    }
    auto expected_names = install_names();
    expected_names.push_back("notes.txt");
    EXPECT_EQ(found, std::set<std::string>(expected_names.begin(), expected_names.end())) << when;
    for (const auto& name : install_names()) {
      EXPECT_EQ(read_file(install / name), content("new", name)) << when << ": " << name;
    }
    for (const auto& name : released) {
      EXPECT_EQ(read_file(release / name), content("new", name)) << when;
    }
  }

  void rerun_and_expect_updated(const std::string& when) {
    const auto rerun = os::run_captured(built_program("quill-updater"), tree_args());
    ASSERT_TRUE(rerun) << when;
    EXPECT_EQ(rerun->exit_code, 0) << when << "\n" << read_file(log_file());
    EXPECT_EQ(log_messages().back(), "done") << when;
    expect_updated(when);
  }
};

TEST_F(InterruptedSwap, EndedAtEveryFileOperationTheInstallStaysWholeAndARerunFinishes) {
  prepare();
  const auto full = os::run_captured(
      self_program(), role_args("swap_killed_at", {os::arg_from_path(release),
                                                   os::arg_from_path(install), "1000000"}));
  ASSERT_TRUE(full);
  ASSERT_EQ(full->exit_code, 0) << full->out;
  const long operations = std::stol(full->out.substr(full->out.find(' ') + 1));
  ASSERT_GT(operations, 20);
  expect_updated("uninterrupted");

  for (long k = 1; k <= operations; ++k) {
    const std::string when = "ended at operation " + std::to_string(k);
    prepare();
    const auto killed = os::run_captured(
        self_program(),
        role_args("swap_killed_at",
                  {os::arg_from_path(release), os::arg_from_path(install), std::to_string(k)}));
    ASSERT_TRUE(killed);
    ASSERT_EQ(killed->exit_code, kKilledStatus) << when << ": " << killed->out;
    expect_no_broken_file(when);
    rerun_and_expect_updated(when);
    if (HasFailure()) break;
  }
}

// The built finisher killed for real (SIGKILL, TerminateProcess) at moments spread over its run.
TEST_F(InterruptedSwap, KilledAtAnyMomentOfARealRunTheNextRunFinishes) {
  released = {"quill.exe", "quill-host.exe", "quill-updater.exe",
              "a.dll",     "b.dll",          "c.dll",
              "d.dll",     "e.dll",          "f.dll",
              "g.dll",     "h.dll",          "i.dll"};
  file_size = 1024 * 1024;
  prepare();
  const auto started = std::chrono::steady_clock::now();
  const auto full = os::run_captured(built_program("quill-updater"), tree_args());
  const auto duration = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(full);
  ASSERT_EQ(full->exit_code, 0);
  expect_updated("uninterrupted");

  constexpr int kTrials = 12;
  for (int trial = 0; trial < kTrials; ++trial) {
    const auto delay = std::chrono::duration_cast<std::chrono::milliseconds>(
        duration * (2 * trial + 1) / (2 * kTrials));
    const std::string when = "killed after " + std::to_string(delay.count()) + " ms";
    prepare();
    auto child = os::Child::start(built_program("quill-updater"), tree_args());
    ASSERT_TRUE(child);
    os::sleep_for(delay);
    child->kill();
    (void)child->finish();
    expect_no_broken_file(when);
    rerun_and_expect_updated(when);
    if (HasFailure()) break;
  }
}

}  // namespace
