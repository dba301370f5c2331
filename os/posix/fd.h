#pragma once
// A file descriptor owned by one object and closed with it.

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "os/error.h"
#include "os/fs.h"

namespace os::posix {

using os::Result;
using os::Status;

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// A pipe whose two ends are closed on exec.
Status make_pipe(Fd& read_end, Fd& write_end);
// Reads from `fd` to its end, keeping only the last `keep_last` bytes.
Result<std::string> read_to_end(int fd, std::size_t keep_last = std::string::npos);
// Reads from `fd` to its end, handing each part read to `piece`.
Status read_pieces(int fd, const std::function<void(std::string_view)>& piece);
// Writes all of `bytes`, across short writes.
Status write_all(int fd, std::string_view bytes);
// Owned by this user and writable by no one else (the user's private group aside): what another
// local user cannot have planted.
bool is_users_own(const struct stat& st);
// The names in an open folder listing, "." and ".." left out; closes `stream`.
Result<std::vector<std::filesystem::path>> read_names(DIR* stream);
// What `fd` holds when it is a regular file of at most `limit` bytes that `accept` (when given)
// takes; reads at most one byte past the limit.
Result<std::string> read_regular(int fd, std::size_t limit,
                                 const std::function<Status(const struct stat&)>& accept = {});
// What a stat call found, as the portable description.
FileInfo file_info_of(const struct stat& st);

}  // namespace os::posix
