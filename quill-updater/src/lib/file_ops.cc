#include "file_ops.h"

#include "os/fs.h"
#include "os/process.h"

namespace quill::updater {

os::Status FileOps::rename_replacing(const std::filesystem::path& from,
                                     const std::filesystem::path& to) {
  return os::rename_replacing(from, to);
}

os::Status FileOps::copy_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  return os::copy_file(from, to);
}

os::Status FileOps::remove_file(const std::filesystem::path& path) { return os::remove_file(path); }

void FileOps::pause(std::chrono::milliseconds duration) { os::sleep_for(duration); }

}  // namespace quill::updater
