#include "os/win32/copy_content.h"

#include <memory>

#include "os/win32/handle.h"
#include "os/win32/long_path.h"
#include "os/win32/write_all.h"

namespace os::win32 {

namespace {

constexpr DWORD kCarriedAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                     FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;
constexpr DWORD kBuffer = 1 << 18;

}  // namespace

Status copy_main_stream(const std::filesystem::path& from, const std::filesystem::path& to,
                        const PieceSink* written) {
  // Nobody may write the source meanwhile; readers and a rename or delete of it may go on.
  Handle in(::CreateFileW(api_path(from).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                          nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!in.valid()) return std::unexpected(last_system_error());
  FILE_BASIC_INFO source{};
  if (!::GetFileInformationByHandleEx(in.get(), FileBasicInfo, &source, sizeof source)) {
    return std::unexpected(last_system_error());
  }
  if (source.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    return std::unexpected(IoError::system(ERROR_ACCESS_DENIED));
  }
  // CREATE_NEW fails on any name that stands there, a link too, without following it.
  Handle out(::CreateFileW(api_path(to).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                           nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN,
                           nullptr));
  if (!out.valid()) return std::unexpected(last_system_error());
  const auto buffer = std::make_unique<char[]>(kBuffer);
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(in.get(), buffer.get(), kBuffer, &n, nullptr)) {
      return std::unexpected(last_system_error());
    }
    if (n == 0) break;
    const std::string_view part(buffer.get(), n);
    if (auto wrote = write_all(out.get(), part); !wrote) return wrote;
    if (written) (*written)(part);
  }
  // Last, so that no write moves the time again; zero times are left as they are.
  FILE_BASIC_INFO copied{};
  copied.LastWriteTime = source.LastWriteTime;
  copied.FileAttributes = (source.FileAttributes & kCarriedAttributes) != 0
                              ? source.FileAttributes & kCarriedAttributes
                              : FILE_ATTRIBUTE_NORMAL;
  if (!::SetFileInformationByHandle(out.get(), FileBasicInfo, &copied, sizeof copied)) {
    return std::unexpected(last_system_error());
  }
  if (!::CloseHandle(out.release())) return std::unexpected(last_system_error());
  return {};
}

}  // namespace os::win32
