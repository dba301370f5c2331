/*
 * Replaces a file whole by writing a temporary sibling and renaming it over the target, and
 * creates directory chains with an exact mode. The rename comes last, after content and mode are
 * flushed, so the target's name leads to the old content or the complete new one.
 */
#include "os/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "os/posix/fd.h"

namespace os {

using posix::Fd;

Status write_file_atomically(const std::filesystem::path& file, std::string_view content,
                             Permissions mode) {
  static std::atomic<unsigned> counter{0};
  std::filesystem::path temp = file;
  // Process id and counter keep concurrent writers apart: the third call in process 812 for a.json
  // writes a.json.tmp-812-2.
  temp += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
  Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid()) return std::unexpected(last_system_error());
  // Callers build the error before this runs, so closing and unlinking cannot overwrite the errno
  // it came from.
  auto fail = [&](IoError error) -> Status {
    fd.reset();
    ::unlink(temp.c_str());
    return std::unexpected(std::move(error));
  };
  if (auto written = posix::write_all(fd.get(), content); !written) return fail(written.error());
  if (::fchmod(fd.get(), static_cast<mode_t>(mode)) != 0 || ::fsync(fd.get()) != 0 ||
      ::close(fd.release()) != 0) {
    return fail(last_system_error());
  }
  if (::rename(temp.c_str(), file.c_str()) != 0) return fail(last_system_error());
  return {};
}

Status create_directories_with_mode(const std::filesystem::path& dir, Permissions mode) {
  if (dir.empty()) return std::unexpected(IoError::system(ENOENT));
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return std::unexpected(IoError::system(EEXIST));
  }
  const auto parent = dir.parent_path();
  if (!parent.empty() && parent != dir) {
    // Missing parents get the same mode; directories that already exist keep theirs.
    if (auto made = create_directories_with_mode(parent, mode); !made) return made;
  }
  if (::mkdir(dir.c_str(), 0700) != 0) {
    if (errno == EEXIST) return {};  // made meanwhile by someone else: theirs, left alone
    return std::unexpected(last_system_error());
  }
  // Set after creation: the umask narrowed what mkdir gave.
  if (::chmod(dir.c_str(), static_cast<mode_t>(mode)) != 0) {
    return std::unexpected(last_system_error());
  }
  return {};
}

}  // namespace os
