#pragma once
// A pipe that nobody ever writes to, at a name a file could have: a reader that waited for its
// data would wait for ever. POSIX: a FIFO at the path given. Windows, whose pipes have names of
// their own: a named pipe \\.\pipe\<the path's file name>, served while the object lives (a few
// instances, so that it can be opened more than once). Both go with the object.

#include <cstdint>
#include <filesystem>
#include <vector>

#include "os/error.h"

namespace os {

class IdlePipe {
 public:
  IdlePipe(IdlePipe&& other) noexcept;
  IdlePipe& operator=(IdlePipe&&) = delete;
  IdlePipe(const IdlePipe&) = delete;
  IdlePipe& operator=(const IdlePipe&) = delete;
  ~IdlePipe();

  // The name to open it by.
  const std::filesystem::path& path() const { return path_; }

 private:
  friend Result<IdlePipe> make_idle_pipe(const std::filesystem::path&);
  IdlePipe(std::filesystem::path path, std::vector<std::intptr_t> handles)
      : path_(std::move(path)), handles_(std::move(handles)) {}
  std::filesystem::path path_;
  std::vector<std::intptr_t> handles_;  // the server's instances (Windows)
};

Result<IdlePipe> make_idle_pipe(const std::filesystem::path& path);

// A device where a file could be named: one that reads without end on POSIX (/dev/zero); the
// null device on Windows, which has no such one.
std::filesystem::path device_path();

}  // namespace os
