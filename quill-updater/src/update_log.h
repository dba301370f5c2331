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

  bool is_open() const { return file_.has_value(); }
  // Appends "[<pid>] <message>\n" straight to the file; never fails, never reports.
  void write_line(std::string_view message);

 private:
  std::optional<os::AppendFile> file_;
};

// Never fails: every problem gives the absent log.
UpdateLog open_update_log();

}  // namespace quill::updater
