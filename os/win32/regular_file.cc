#include "os/regular_file.h"

#include <algorithm>

#include "os/win32/handle.h"
#include "os/win32/long_path.h"
#include "os/win32/win32.h"

namespace os {

Result<std::string> read_regular_file(const std::filesystem::path& path, std::size_t limit) {
  win32::Handle file(::CreateFileW(win32::api_path(path).c_str(), GENERIC_READ,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.valid()) return std::unexpected(last_system_error());
  // A pipe or a device opens as one too, and a folder (backup semantics) so that it is told
  // apart from a file this account may not read; only a file on a disk is read.
  if (::GetFileType(file.get()) != FILE_TYPE_DISK) {
    return std::unexpected(not_a_regular_file());
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file.get(), &info)) {
    return std::unexpected(last_system_error());
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return std::unexpected(not_a_regular_file());
  }
  const std::uintmax_t size = (std::uintmax_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  const HANDLE handle = file.get();
  return read_within(size, limit, [handle](char* buffer, std::size_t room) -> Result<std::size_t> {
    DWORD n = 0;
    const auto want = static_cast<DWORD>(std::min<std::size_t>(room, 1u << 30));
    if (!::ReadFile(handle, buffer, want, &n, nullptr)) return std::unexpected(last_system_error());
    return n;
  });
}

}  // namespace os
