/*
 * Descriptor helpers built on plain POSIX calls: making pipes, reading to the end, writing
 * everything, and judging who can change a file. Reads and writes go on after EINTR, and other
 * failures come back as the system error. read_to_end is read_pieces with a sink that gathers the
 * parts.
 */
#include "os/posix/fd.h"

#include <fcntl.h>

#include <cerrno>

#include "os/posix/portable.h"
#include "os/posix/private_group.h"

namespace os::posix {

Status make_pipe(Fd& read_end, Fd& write_end) {
  int fds[2];
#if QUILL_HAVE_PIPE2
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(last_system_error());
#else
  if (auto made = portable::pipe_cloexec(fds); !made) return made;
#endif
  read_end.reset(fds[0]);
  write_end.reset(fds[1]);
  return {};
}

Status read_pieces(int fd, const std::function<void(std::string_view)>& piece) {
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_system_error());
    }
    if (n == 0) return {};
    // The view points into a buffer the next read overwrites, so `piece` must copy what it wants
    // to keep.
    piece(std::string_view(buffer, static_cast<std::size_t>(n)));
  }
}

Result<std::string> read_to_end(int fd, std::size_t keep_last) {
  std::string content;
  auto read = read_pieces(fd, [&](std::string_view part) {
    content.append(part);
    // With keep_last 10, 8 bytes held and 5 arriving make 13, and the first 3 go. The default,
    // npos, never trims.
    if (content.size() > keep_last) content.erase(0, content.size() - keep_last);
  });
  if (!read) return std::unexpected(read.error());
  return content;
}

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_system_error());
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

bool is_users_own(const struct stat& st) {
  if (st.st_uid != ::geteuid() || (st.st_mode & S_IWOTH) != 0) return false;
  // The group database is asked only when the group may write: 0755 passes without a look-up, 0775
  // needs the private group.
  return (st.st_mode & S_IWGRP) == 0 || is_private_group_of(st.st_uid, st.st_gid);
}

Result<std::vector<std::filesystem::path>> read_names(DIR* stream) {
  std::vector<std::filesystem::path> names;
  for (;;) {
    // readdir returns null both at the end and on failure; only errno, cleared beforehand, tells
    // them apart.
    errno = 0;
    const dirent* entry = ::readdir(stream);
    if (entry == nullptr) break;
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    names.emplace_back(std::string(name));
  }
  const int error = errno;
  ::closedir(stream);
  if (error != 0) return std::unexpected(IoError::system(error));
  return names;
}

}  // namespace os::posix
