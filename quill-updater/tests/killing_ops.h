#pragma once
// File operations that end the process at a chosen one, for the tests of a swap, a rollback, a
// trial's end, an undo or a stamp interrupted at each of its steps.

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "testing/support.h"
#include "transaction/file_ops.h"

namespace quill::testing {

using std::filesystem::path;
using updater::FileOps;

constexpr int kKilledStatus = 86;

// Real file operations, except that the process ends at the `kill_at`-th one (a copy or a
// journal is left half written first), as it would on a power cut or a killed process. With
// `fail_rename` set, that rename and every later attempt of it fails, so the swap rolls back.
// With `in_halves`, every rename is made as a system without a whole one makes it: a second
// name, then the first removed, and the process can end between the two.
class KillingOps : public FileOps {
 public:
  KillingOps(const path& folder, long kill_at, long fail_rename, bool in_halves)
      : FileOps(folder), kill_at_(kill_at), fail_rename_(fail_rename), in_halves_(in_halves) {}
  long count = 0;

  os::Status rename_replacing(const path& from, const path& to) override {
    step();
    return FileOps::rename_replacing(from, to);
  }
  os::Status rename_no_replace(const path& from, const path& to) override {
    step();
    if (++renames_ == fail_rename_) failing_ = from;
    if (failing_ == from) return std::unexpected(os::IoError::custom(os::ErrorKind::Other, "held"));
    return in_halves_ ? rename_in_halves(from, to) : FileOps::rename_no_replace(from, to);
  }
  os::Status link_file(const path& from, const path& to) override {
    step();
    return FileOps::link_file(from, to);
  }
  os::Status copy_file(const path& from, const path& to, std::optional<os::Permissions> permissions,
                       const os::PieceSink* read_back) override {
    if (++count == kill_at_) half_write_and_end(folder() / to, quill::testing::read_file(from));
    return FileOps::copy_file(from, to, permissions, read_back);
  }
  os::Status write_new_file(const path& file, std::string_view content,
                            std::optional<os::Permissions> permissions) override {
    if (++count == kill_at_) half_write_and_end(folder() / file, std::string(content));
    return FileOps::write_new_file(file, content, permissions);
  }
  os::Status remove_file(const path& file) override {
    step();
    return FileOps::remove_file(file);
  }
  os::Status flush_file(const path& file) override {
    step();
    return FileOps::flush_file(file);
  }
  os::Status flush_folder() override {
    step();
    return FileOps::flush_folder();
  }

 private:
  void step() {
    if (++count == kill_at_) std::_Exit(kKilledStatus);
  }
  [[noreturn]] static void half_write_and_end(const path& file, const std::string& content) {
    std::ofstream(file, std::ios::binary).write(content.data(), std::ssize(content) / 2);
    std::_Exit(kKilledStatus);
  }
  long kill_at_;
  long fail_rename_;
  bool in_halves_;
  long renames_ = 0;
  std::optional<path> failing_;
};

}  // namespace quill::testing
