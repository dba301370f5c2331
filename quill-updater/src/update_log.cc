#include "update_log.h"

#include <string>

#include "os/process.h"

namespace quill::updater {

void UpdateLog::write_line(std::string_view message) {
  if (!file_) return;
  // One write per line, so lines of concurrent writers do not interleave.
  std::string line = "[" + std::to_string(os::current_pid()) + "] ";
  line.append(message);
  line.push_back('\n');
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
