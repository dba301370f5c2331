/*
 * Creates a FIFO at a given path and returns an owner that unlinks it when destroyed; a moved-from
 * owner has an empty path and unlinks nothing.
 */
#include "os/testing/idle_pipe.h"

#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace os {

IdlePipe::IdlePipe(IdlePipe&& other) noexcept
    : path_(std::exchange(other.path_, {})), handles_(std::move(other.handles_)) {}

IdlePipe::~IdlePipe() {
  if (!path_.empty()) ::unlink(path_.c_str());
}

Result<IdlePipe> make_idle_pipe(const std::filesystem::path& path) {
  if (::mkfifo(path.c_str(), 0644) != 0) return std::unexpected(last_system_error());
  return IdlePipe(path, {});
}

std::filesystem::path device_path() { return "/dev/zero"; }

}  // namespace os
