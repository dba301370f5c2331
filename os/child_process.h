#pragma once
// Running another program with pipes on its standard streams: how tests and tools drive the
// programs and their helper children. (The programs' own process starts have their own rules
// and live beside the code that needs them.)

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "os/error.h"

namespace os {

struct ChildResult {
  int exit_code = -1;  // a POSIX child killed by signal N gives 128 + N
  std::string out;
  std::string err;
};

// Whether the child and everything it starts form a group of their own (a POSIX process
// group, a Windows job object) that kill() ends whole.
enum class ChildGroup { Shared, Own };

class Child {
 public:
  // Starts `program` with `args` (UTF-8; WTF-8 on Windows), standard input, output and error
  // on pipes, this process's environment, and `cwd` when given.
  static Result<Child> start(const std::filesystem::path& program,
                             const std::vector<std::string>& args,
                             const std::optional<std::filesystem::path>& cwd = std::nullopt,
                             ChildGroup group = ChildGroup::Shared);

  Child(Child&&) noexcept;
  Child& operator=(Child&&) noexcept;
  ~Child();  // kills a child that is still running

  Status write_stdin(std::string_view bytes);
  void close_stdin();
  // Stops reading the child's standard output: its later writes there fail.
  void close_stdout();
  // One line from standard output, without its line feed; absent at end of output.
  std::optional<std::string> read_stdout_line();
  // Exactly `size` bytes of standard output; absent when the output ends first.
  std::optional<std::string> read_stdout_exact(std::size_t size);
  // From now on reads of standard output give up at `deadline` as if the output had ended,
  // whoever still holds it open; read_timed_out() tells the two apart.
  void set_read_deadline(std::chrono::steady_clock::time_point deadline);
  bool read_timed_out() const;
  // The child's process id.
  unsigned long id() const;
  // Writes `input`, closes standard input, reads both outputs to their end, waits.
  Result<ChildResult> finish(std::string_view input = {});
  // Kills the child (with ChildGroup::Own, everything in its group).
  void kill();

  struct Impl;

 private:
  explicit Child(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// start + finish.
Result<ChildResult> run_captured(const std::filesystem::path& program,
                                 const std::vector<std::string>& args, std::string_view input = {},
                                 const std::optional<std::filesystem::path>& cwd = std::nullopt);

}  // namespace os
