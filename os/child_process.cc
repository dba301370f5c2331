/*
 * Carries a child's output to the caller by line, by exact byte count or to the end. Line and
 * exact reads share one buffer, which read_more fills in chunks, so bytes read past one request
 * serve the next. Once the output is marked ended, by end of stream, a passed deadline or closing,
 * no more is read from it.
 */
#include "os/child_process.h"

#include <thread>

#include "os/child_process_native.h"

namespace os {

namespace {

void read_to_end(Child::Impl& impl, ChildStream stream, std::string& into) {
  char buffer[65536];
  while (const std::size_t n = read_child(impl, stream, buffer, sizeof buffer)) {
    into.append(buffer, n);
  }
}

// Reads more of the standard output into its buffer; false once it has ended, or once its
// deadline has passed.
bool read_more(Child::Impl& impl) {
  ChildOutput& output = child_output(impl);
  if (output.ended) return false;
  char chunk[65536];
  std::size_t most = sizeof chunk;
  // A passed deadline ends the output for good: setting a later one does not revive it.
  if (output.deadline && !wait_child_output(impl, *output.deadline, most)) {
    output.timed_out = true;
    output.ended = true;
    return false;
  }
  const std::size_t n = read_child(impl, ChildStream::Out, chunk, most);
  if (n == 0) {
    output.ended = true;
    return false;
  }
  output.buffer.append(chunk, n);
  return true;
}

}  // namespace

void Child::close_stdout() {
  close_child_stdout(*impl_);
  ChildOutput& output = child_output(*impl_);
  output.buffer.clear();
  output.ended = true;
}

// Bytes after the last line feed are not returned as a line: "ab\r\ncd" and then the end give
// "ab", then nullopt, with "cd" left in the buffer.
std::optional<std::string> Child::read_stdout_line() {
  std::string& buffer = child_output(*impl_).buffer;
  for (;;) {
    if (auto lf = buffer.find('\n'); lf != std::string::npos) {
      std::string line = buffer.substr(0, lf);
      buffer.erase(0, lf + 1);
      // A Windows program's text lines end in CR LF.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    if (!read_more(*impl_)) return std::nullopt;
  }
}

std::optional<std::string> Child::read_stdout_exact(std::size_t size) {
  std::string& buffer = child_output(*impl_).buffer;
  while (buffer.size() < size) {
    if (!read_more(*impl_)) return std::nullopt;
  }
  std::string bytes = buffer.substr(0, size);
  buffer.erase(0, size);
  return bytes;
}

void Child::set_read_deadline(std::chrono::steady_clock::time_point deadline) {
  child_output(*impl_).deadline = deadline;
}

bool Child::read_timed_out() const { return child_output(*impl_).timed_out; }

Result<ChildResult> Child::finish(std::string_view input) {
  ChildResult result;
  // Input, errors and output move at the same time: a child blocked on one full pipe would
  // otherwise stall the others, and both sides could wait forever.
  std::thread writer([&] {
    (void)write_stdin(input);
    close_stdin();
  });
  std::thread err_reader([&] { read_to_end(*impl_, ChildStream::Err, result.err); });
  ChildOutput& output = child_output(*impl_);
  // Starts with what line or exact reads left over; what they returned is not repeated. The read
  // deadline does not bound the reading here.
  result.out = std::move(output.buffer);
  if (!output.ended) read_to_end(*impl_, ChildStream::Out, result.out);
  writer.join();
  err_reader.join();
  auto code = wait_for_child(*impl_);
  if (!code) return std::unexpected(code.error());
  result.exit_code = *code;
  return result;
}

Result<ChildResult> run_captured(const std::filesystem::path& program,
                                 const std::vector<std::string>& args, std::string_view input,
                                 const std::optional<std::filesystem::path>& cwd) {
  auto child = Child::start(program, args, cwd);
  if (!child) return std::unexpected(child.error());
  return child->finish(input);
}

}  // namespace os
