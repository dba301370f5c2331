#pragma once
// What the portable part of os::Child (os/child_process.cc) asks of the platform's part
// (os/posix|win32/child_process.cc): reading the child's pipes, and waiting for its end.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "os/child_process.h"

namespace os {

// The standard output read so far and not yet handed out, and whether it has ended.
struct ChildOutput {
  std::string buffer;
  bool ended = false;
  std::optional<std::chrono::steady_clock::time_point> deadline;
  bool timed_out = false;
};

enum class ChildStream { Out, Err };

ChildOutput& child_output(Child::Impl& impl);
// At most `size` bytes from one of the child's output pipes; 0 at its end or on a failed read.
std::size_t read_child(Child::Impl& impl, ChildStream stream, char* buffer, std::size_t size);
// Waits until standard output can be read without blocking; false once `deadline` has passed.
// `most` is lowered to what one read can take at once where the system tells.
bool wait_child_output(Child::Impl& impl, std::chrono::steady_clock::time_point deadline,
                       std::size_t& most);
void close_child_stdout(Child::Impl& impl);
// Waits for the child to end and gives its exit code (POSIX: 128 + N when killed by signal N).
Result<int> wait_for_child(Child::Impl& impl);

}  // namespace os
