#include "os/win32/long_path.h"

#include <string_view>

#include "os/win32/win32.h"

namespace os::win32 {

namespace {

bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }
bool is_drive_letter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

// GetFullPathNameW, the system's own resolution; empty when it fails.
std::wstring full_path(const std::wstring& path) {
  std::wstring buffer(path.size() + 1, L'\0');
  // On success n leaves out the NUL and is below the buffer's size; when the buffer is too small,
  // n is the size needed with the NUL. It loops because the working directory may change between
  // two calls.
  for (;;) {
    const DWORD n =
        ::GetFullPathNameW(path.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
    if (n == 0) return {};
    if (n < buffer.size()) {
      buffer.resize(n);
      return buffer;
    }
    buffer.resize(n);
  }
}

bool is_prefixed(const std::wstring& p) {
  return p.size() >= 4 && is_separator(p[0]) && is_separator(p[1]) &&
         (p[2] == L'?' || p[2] == L'.') && is_separator(p[3]);
}

}  // namespace

std::wstring resolved_path(const std::filesystem::path& path) {
  const std::wstring& p = path.native();
  if (p.empty() || is_prefixed(p)) return p;
  const std::wstring full = full_path(p);
  return full.empty() ? p : full;
}

std::wstring extended_path(const std::filesystem::path& path) {
  const std::wstring p = resolved_path(path);
  if (is_prefixed(p)) return p;
  const bool drive = p.size() >= 3 && is_drive_letter(p[0]) && p[1] == L':' && is_separator(p[2]);
  const bool unc = p.size() >= 2 && is_separator(p[0]) && is_separator(p[1]);
  if (drive) return L"\\\\?\\" + p;
  if (unc) return L"\\\\?\\UNC" + p.substr(1);  // \\server\share\... -> \\?\UNC\server\share\...
  return p;
}

std::wstring api_path(const std::filesystem::path& path) {
  // Resolving only looks at the text, and tells the length the system will see.
  if (resolved_path(path).size() < kLongPathFrom) return path.native();
  return extended_path(path);
}

}  // namespace os::win32
