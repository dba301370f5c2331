/*
 * Judges and joins paths by their text alone, except for is_existing_directory(), which asks the
 * system. A drive letter without a separator after it, as in "C:name", is relative to that drive's
 * working directory; both the test for absolute paths and the join keep to this.
 */
#include "os/path.h"

#include "os/win32/handle.h"
#include "os/win32/long_path.h"
#include "os/win32/win32.h"

namespace os {

namespace {

bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }
bool is_drive_letter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

// A non-empty run of characters up to the next separator; returns where it ends, or npos.
std::size_t end_of_name(std::wstring_view text, std::size_t from) {
  std::size_t end = from;
  while (end < text.size() && !is_separator(text[end])) ++end;
  return end == from ? std::wstring_view::npos : end;
}

bool is_unc(std::wstring_view p) {
  if (p.size() < 2 || !is_separator(p[0]) || !is_separator(p[1])) return false;
  const std::size_t server_end = end_of_name(p, 2);
  if (server_end == std::wstring_view::npos || server_end == p.size()) return false;
  return end_of_name(p, server_end + 1) != std::wstring_view::npos;
}

}  // namespace

bool is_absolute_path(const std::filesystem::path& path) {
  const std::wstring_view p = path.native();
  if (p.starts_with(L"\\\\?\\") || p.starts_with(L"\\\\.\\")) return true;
  if (p.size() >= 3 && is_drive_letter(p[0]) && p[1] == L':' && is_separator(p[2])) return true;
  return is_unc(p);
}

std::filesystem::path join_path(const std::filesystem::path& base,
                                const std::filesystem::path& component) {
  std::wstring joined = base.native();
  // After a bare drive no separator is added: "C:" and "x" give C:x, whereas C:\x would be a file
  // in the root.
  const bool bare_drive = joined.size() == 2 && is_drive_letter(joined[0]) && joined[1] == L':';
  if (!joined.empty() && !is_separator(joined.back()) && !bare_drive) joined += L'\\';
  // Appended as text: unlike with operator/, an absolute component does not replace the base.
  return joined + component.native();
}

bool is_existing_directory(const std::filesystem::path& path) {
  // Opening the path follows a link to its target, which GetFileAttributesW would not.
  win32::Handle entry(::CreateFileW(win32::api_path(path).c_str(), 0,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  BY_HANDLE_FILE_INFORMATION info{};
  // False for whatever cannot be opened, so it does not tell a missing path from one without
  // access.
  return entry.valid() && ::GetFileInformationByHandle(entry.get(), &info) &&
         (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::optional<std::filesystem::path> user_config_home() { return std::nullopt; }

}  // namespace os
