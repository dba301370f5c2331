// The folder lock between processes: one holder at a time, dropped however the holder ends,
// never passed to a program the holder starts.

#include "os/folder_lock.h"

#include <gtest/gtest.h>

#include <iostream>
#include <string>

#include "os/child_process.h"
#include "os/detached.h"
#include "os/fs.h"
#include "os/platform.h"
#include "os/privileged_fs.h"
#include "os/process.h"
#include "os/spawn.h"
#include "os/text.h"
#include "testing/support.h"

namespace {

using namespace quill::testing;

const fs::path kLockName = ".lock";

// Tries the lock on args[0] once, says "locked", "busy" or "failed", then holds what it has
// until its input ends. With args[1] == "start", it first starts a child in `outlive_the_holder`
// that outlives it, holding nothing of its own.
QUILL_TEST_ROLE(lock_folder) {
  auto lock = os::try_lock_folder(os::path_from_arg(args.at(0)), kLockName);
  if (args.size() > 1 && args[1] == "start") {
    std::vector<fs::path> linger;
    for (const auto& arg : role_args("outlive_the_holder"))
      linger.push_back(os::path_from_arg(arg));
    (void)os::start_detached(self_program(), linger);
  }
  std::cout << (!lock ? "failed" : *lock ? "locked" : "busy") << std::endl;
  std::string ignored;
  while (std::getline(std::cin, ignored)) {
  }
  return 0;
}

QUILL_TEST_ROLE(outlive_the_holder) {
  os::sleep_for(std::chrono::seconds(10));
  return 0;
}

std::optional<std::string> try_in_child(const fs::path& dir) {
  auto child = os::Child::start(self_program(), role_args("lock_folder", {os::arg_from_path(dir)}));
  if (!child) return std::nullopt;
  auto said = child->read_stdout_line();
  (void)child->finish();
  return said;
}

TEST(FolderLock, OneHolderAtATimeUntilItEnds) {
  ScratchDir scratch;
  const fs::path dir = scratch / "install";
  fs::create_directories(dir);
  auto holder =
      os::Child::start(self_program(), role_args("lock_folder", {os::arg_from_path(dir)}));
  ASSERT_TRUE(holder);
  ASSERT_EQ(holder->read_stdout_line(), std::optional<std::string>("locked"));

  // The lock is a file in the folder that only its maker may open: a reader cannot hold it.
  const auto lock_file = os::symlink_metadata(dir / kLockName);
  ASSERT_TRUE(lock_file) << lock_file.error().display();
  if (lock_file->permissions) {
    EXPECT_EQ(*lock_file->permissions & 0077u, 0u) << "others may open the lock file";
  }

  const auto here = os::try_lock_folder(dir, kLockName);
  ASSERT_TRUE(here) << here.error().display();
  EXPECT_FALSE(here->has_value());
  EXPECT_EQ(try_in_child(dir / "." / ".." / "install"), std::optional<std::string>("busy"))
      << "another spelling of the folder is the same lock";
  EXPECT_EQ(try_in_child(scratch.path()), std::optional<std::string>("locked"))
      << "another folder has a lock of its own";

  holder->kill();  // no chance to let go: the system drops it
  (void)holder->finish();
  {
    const auto after = os::try_lock_folder(dir, kLockName);
    ASSERT_TRUE(after) << after.error().display();
    EXPECT_TRUE(after->has_value());
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 0)
      << "nothing of the lock stays in the folder once it is let go";
}

TEST(FolderLock, AProgramStartedByTheHolderDoesNotKeepIt) {
  ScratchDir scratch;
  auto holder = os::Child::start(
      self_program(), role_args("lock_folder", {os::arg_from_path(scratch.path()), "start"}));
  ASSERT_TRUE(holder);
  ASSERT_EQ(holder->read_stdout_line(), std::optional<std::string>("locked"));
  (void)holder->finish();  // its lingering child runs on
  EXPECT_EQ(try_in_child(scratch.path()), std::optional<std::string>("locked"));
}

// Takes the lock on args[0] args[1] times, each time proving it the only holder: a marker that
// only a holder makes, on a name that must be free, and takes away before it lets go.
QUILL_TEST_ROLE(race_for_lock) {
  auto folder = os::OpenedFolder::open(os::path_from_arg(args.at(0)));
  if (!folder) return 2;
  const int rounds = std::stoi(args.at(1));
  for (int round = 0; round < rounds; ++round) {
    std::optional<os::FolderLock> lock;
    while (!lock) {
      auto taken = os::try_lock_folder(*folder, kLockName);
      if (!taken) {
        std::cout << "failed: " << taken.error().display() << std::endl;
        return 1;
      }
      lock = std::move(*taken);
    }
    if (auto marked = folder->write_new("holder", ""); !marked) {
      std::cout << "a second holder: " << marked.error().display() << std::endl;
      return 1;
    }
    (void)folder->remove("holder");
  }
  std::cout << "done" << std::endl;
  return 0;
}

// Many takers at once: a waiter that locked the file its holder was deleting has a file no one
// else will lock, and must not count itself a holder.
TEST(FolderLock, ManyTakersAtOnceHoldItOneAtATime) {
  ScratchDir scratch;
  constexpr int kTakers = 8;
  const std::string rounds = os::platform() == os::Platform::Windows ? "40" : "400";
  std::vector<os::Child> takers;
  for (int i = 0; i < kTakers; ++i) {
    auto child = os::Child::start(
        self_program(), role_args("race_for_lock", {os::arg_from_path(scratch.path()), rounds}));
    ASSERT_TRUE(child) << child.error().display();
    takers.push_back(std::move(*child));
  }
  for (auto& taker : takers) {
    const auto said = taker.finish();
    ASSERT_TRUE(said) << said.error().display();
    EXPECT_EQ(said->out.substr(0, said->out.find_first_of("\r\n")), "done") << said->err;
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(scratch.path()), fs::directory_iterator()), 0);
}

TEST(FolderLock, AMissingFolderIsAnError) {
  ScratchDir scratch;
  const auto lock = os::try_lock_folder(scratch / "missing", kLockName);
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error().kind(), os::ErrorKind::NotFound);
  // A lock file that cannot be made or opened is named (another account's, say).
  const auto unmade = os::try_lock_folder(scratch.path(), fs::path("missing") / "lock");
  ASSERT_FALSE(unmade);
  EXPECT_EQ(unmade.error().kind(), os::ErrorKind::NotFound);
  EXPECT_TRUE(
      unmade.error().display().starts_with(os::display_text(fs::path("missing") / "lock") + ": "))
      << unmade.error().display();
}

}  // namespace
