#include "file_ops.h"

#include "os/fs.h"
#include "os/process.h"

namespace quill::updater {

using std::filesystem::path;

os::Status FileOps::rename_replacing(const path& from, const path& to) {
  return os::rename_replacing(from, to);
}

os::Status FileOps::rename_no_replace(const path& from, const path& to) {
  return os::rename_no_replace(from, to);
}

os::Status FileOps::copy_file(const path& from, const path& to,
                              std::optional<os::Permissions> permissions) {
  return os::copy_to_new_file(from, to, permissions);
}

os::Status FileOps::write_new_file(const path& file, std::string_view content) {
  return os::write_new_file(file, content);
}

os::Status FileOps::remove_file(const path& file) {
  auto removed = os::remove_file(file);
  if (!removed && os::clear_read_only(file)) removed = os::remove_file(file);
  return removed;
}

os::Status FileOps::flush_file(const path& file) { return os::flush_file(file); }

os::Status FileOps::flush_directory(const path& dir) { return os::flush_directory(dir); }

void FileOps::pause(std::chrono::milliseconds duration) { os::sleep_for(duration); }

os::Status rename_with_retries(FileOps& ops, const RetryPolicy& retry, const path& from,
                               const path& to) {
  os::Status renamed;
  // The pause comes before each attempt but the first, so no wait follows the last failure: the
  // default 40 attempts have 39 pauses of 500 ms, 19.5 seconds in all. Any error is retried,
  // whatever its kind. `attempts` has to be at least 1, since the status starts out as a success.
  for (int attempt = 1; attempt <= retry.attempts; ++attempt) {
    if (attempt > 1) ops.pause(retry.pause);
    renamed = ops.rename_no_replace(from, to);
    if (renamed) return renamed;
  }
  return renamed;
}

}  // namespace quill::updater
