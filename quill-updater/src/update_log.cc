#include "update_log.h"

#include <string>

#include "os/process.h"
#include "os/stdio.h"
#include "os/text.h"

namespace quill::updater {

UpdateLog UpdateLog::standard_output() {
  UpdateLog log;
  log.to_standard_output_ = true;
  return log;
}

void UpdateLog::write_line(std::string_view message) { write_line_of(os::current_pid(), message); }

void UpdateLog::write_line_of(unsigned long pid, std::string_view message) {
  if (!is_open()) return;
  // One write per line, so lines of concurrent writers do not interleave.
  // A message carries names from a release: none may make a line of its own nor reach a
  // terminal that shows the log as anything but text.
  const std::string line = "[" + std::to_string(pid) + "] " + os::printable(message) + "\n";
  if (to_standard_output_) {
    (void)os::write_stdout(line);
    return;
  }
  (void)file_->write(line);
}

UpdateLog open_update_log() {
  auto temp = os::temp_dir();
  if (!temp) return {};
  const auto dir = *temp / "quill-update";
  (void)os::create_directories(dir);  // the open decides
  auto file = os::open_for_append(dir, "update.log");
  if (!file) return {};
  return UpdateLog(std::move(*file));
}

}  // namespace quill::updater
