#pragma once
// The update log: "update.log" in "quill-update" in the temporary directory, appended to by
// every run, one "[pid] message" line per event.

#include <optional>
#include <string_view>

#include "os/fs.h"

namespace quill::updater {

class UpdateLog {
 public:
  UpdateLog() = default;  // the absent log
  explicit UpdateLog(os::AppendFile file) : file_(std::move(file)) {}

  // A privileged run's log: its lines go to standard output, for the user's run to read back.
  static UpdateLog standard_output();

  bool is_open() const { return file_.has_value() || to_standard_output_; }
  // Appends "[<pid>] <message>\n" straight to the file, one line whatever the message holds
  // (control characters written as escapes, see os::printable); never fails, never reports.
  void write_line(std::string_view message);
  // The same under another process's id: a line the privileged run wrote.
  void write_line_of(unsigned long pid, std::string_view message);

 private:
  std::optional<os::AppendFile> file_;
  bool to_standard_output_ = false;
};

// Never fails: every problem gives the absent log.
UpdateLog open_update_log();

}  // namespace quill::updater
