/*
 * Replaces a file's content by writing a temporary file beside it, flushing that to disk and
 * renaming it over the target. Up to the rename the target is untouched, and a failure after the
 * temporary file was created removes it again.
 */
#include "os/atomic_file.h"

#include <atomic>
#include <string>

#include "os/win32/handle.h"
#include "os/win32/long_path.h"
#include "os/win32/win32.h"
#include "os/win32/write_all.h"

namespace os {

using win32::Handle;

Status write_file_atomically(const std::filesystem::path& file, std::string_view content,
                             Permissions) {
  static std::atomic<unsigned> counter{0};
  std::filesystem::path temp = file;
  // For example "a.json.tmp-4120-0": the process id separates processes, the atomic counter
  // separates threads. Staying in the same folder keeps the rename on one volume. CREATE_NEW then
  // fails on a leftover of that name instead of overwriting it.
  temp += L".tmp-" + std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(counter++);
  Handle h(::CreateFileW(win32::api_path(temp).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.valid()) return std::unexpected(last_system_error());
  // The handle was opened without sharing, so it must be closed before the file can be deleted.
  // Callers fetch the system error before this runs, so the cleanup cannot replace it.
  auto fail = [&](IoError error) -> Status {
    h.reset();
    ::DeleteFileW(win32::api_path(temp).c_str());
    return std::unexpected(std::move(error));
  };
  if (auto written = win32::write_all(h.get(), content); !written) return fail(written.error());
  if (!::FlushFileBuffers(h.get())) return fail(last_system_error());
  // The open handle would block the rename as well.
  h.reset();
  if (!::MoveFileExW(win32::api_path(temp).c_str(), win32::api_path(file).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return fail(last_system_error());
  }
  return {};
}

// Folders inherit their permissions from their parent on Windows.
Status create_directories_with_mode(const std::filesystem::path& dir, Permissions) {
  return os::create_directories(dir);
}

}  // namespace os
