/*
 * Splits the helper's captured output into lines, attributes each by its process id prefix and
 * copies it into the user's log. Attribution happens in a single forward pass: the first foreign
 * id met is kept and decides for the lines after it. Logging then only picks the write call that
 * matches the result.
 */
#include "privileged_lines.h"

#include <charconv>

#include "os/process.h"
#include "os/text.h"

namespace quill::updater {

namespace {

struct Prefixed {
  unsigned long pid;
  std::string_view message;
};

// "[<pid>] <message>" as the log writes it: a decimal id without leading zeros.
std::optional<Prefixed> prefixed(std::string_view line) {
  const std::size_t close = line.find("] ");
  // An empty "[] x" has its bracket at 1 and fails the length test; "[0] x" and "[012] x" fail on
  // the zero, which from_chars would accept.
  if (!line.starts_with('[') || close == std::string_view::npos || close < 2 || line[1] == '0') {
    return std::nullopt;
  }
  unsigned long pid = 0;
  const char* digits_end = line.data() + close;
  const auto [stop, error] = std::from_chars(line.data() + 1, digits_end, pid);
  if (error != std::errc() || stop != digits_end) return std::nullopt;
  return Prefixed{pid, line.substr(close + 2)};
}

}  // namespace

std::vector<HelperLine> helper_lines(std::string_view output, unsigned long own_pid) {
  std::vector<HelperLine> lines;
  std::optional<unsigned long> privileged;
  while (!output.empty()) {
    const std::size_t end = std::min(output.find_first_of("\r\n"), output.size());
    const std::string_view line = output.substr(0, end);
    output.remove_prefix(std::min(end + 1, output.size()));
    if (line.empty()) continue;
    const auto parts = prefixed(line);
    if (parts && !privileged && parts->pid != own_pid) privileged = parts->pid;
    // With own_pid 10, "[10] a\r[42] b\n[43] c" gives "[10] a" without an id, "b" under 42 and
    // "[43] c" without an id.
    if (parts && parts->pid == privileged) {
      lines.push_back({privileged, os::lossy_utf8(parts->message)});
    } else {
      lines.push_back({std::nullopt, os::lossy_utf8(line)});
    }
  }
  return lines;
}

void log_helper_output(std::string_view output, UpdateLog& log) {
  for (const auto& line : helper_lines(output, os::current_pid())) {
    if (line.pid) {
      log.write_line_of(*line.pid, line.message);
    } else {
      log.write_line("authorisation helper: " + line.message);
    }
  }
}

}  // namespace quill::updater
