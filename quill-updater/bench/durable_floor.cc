/*
 * Swaps files in place by way of two extra names next to each installed one: ".new" for the staged
 * copy and ".old" for the set-aside file. stage() makes the copy and hands back its open
 * descriptor, which the swap flushes and closes before it renames anything. The old content is
 * deleted only after the folder flush, so until then it stays on disk under one name or the other.
 */
#include "durable_floor.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace durable_floor {
namespace {

// Copies all of `in` to `out` in the kernel, through a buffer where it cannot.
bool copy_all(int in, int out) {
  // Both calls advance the files' own offsets, so when the kernel copy fails partway, the buffered
  // loop carries on from where it stopped.
  for (;;) {
    const ssize_t moved = copy_file_range(in, nullptr, out, nullptr, std::size_t{1} << 30, 0);
    if (moved == 0) return true;
    if (moved < 0) break;
  }
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = read(in, buffer, sizeof buffer);
    if (got == 0) return true;
    if (got < 0 || write(out, buffer, static_cast<std::size_t>(got)) != got) return false;
  }
}

// A new file holding `from`'s content, still open; -1 on a failure.
int stage(const std::string& from, const std::string& to) {
  const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return -1;
  // O_EXCL makes a leftover ".new" file a failure instead of writing over it.
  const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0755);
  const bool copied = out >= 0 && copy_all(in, out);
  close(in);
  if (!copied && out >= 0) close(out);
  return copied ? out : -1;
}

bool flush_folder(const std::string& folder) {
  // A rename changes the folder's entries and not the file, so it is the folder that needs the
  // fsync.
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const bool flushed = fd >= 0 && fsync(fd) == 0;
  if (fd >= 0) close(fd);
  return flushed;
}

std::string folder_of(const std::string& file) {
  const auto slash = file.rfind('/');
  return slash == std::string::npos ? "." : file.substr(0, slash);
}

}  // namespace

bool durable_file_swap(const std::string& download, const std::string& installed) {
  const std::string staged = installed + ".new";
  const std::string aside = installed + ".old";
  const int fd = stage(download, staged);
  if (fd < 0) return false;
  // Flushed before the renames, so the installed name never leads to content that has yet to reach
  // the disk.
  const bool flushed = fsync(fd) == 0;
  close(fd);
  return flushed && rename(installed.c_str(), aside.c_str()) == 0 &&
         rename(staged.c_str(), installed.c_str()) == 0 && flush_folder(folder_of(installed)) &&
         unlink(aside.c_str()) == 0;
}

bool durable_tree_swap(const std::string& release, const std::string& install,
                       const std::vector<std::string>& names) {
  std::vector<int> staged;
  staged.reserve(names.size());
  bool ok = true;
  for (const auto& name : names) {
    staged.push_back(stage(release + "/" + name, install + "/" + name + ".new"));
    ok = ok && staged.back() >= 0;
  }
  // Runs through all descriptors even after a failure: the flushes stop, but each open file is
  // still closed.
  for (const int fd : staged) {
    ok = ok && fd >= 0 && fsync(fd) == 0;
    if (fd >= 0) close(fd);
  }
  if (!ok) return false;
  for (const auto& name : names) {
    const std::string installed = install + "/" + name;
    if (rename(installed.c_str(), (installed + ".old").c_str()) != 0 ||
        rename((installed + ".new").c_str(), installed.c_str()) != 0) {
      return false;
    }
  }
  if (!flush_folder(install)) return false;
  for (const auto& name : names) {
    if (unlink((install + "/" + name + ".old").c_str()) != 0) return false;
  }
  return true;
}

}  // namespace durable_floor
