/*
 * Implements file operations on Win32 calls; paths go through api_path first, and failures come
 * back as IoError values. File handles opened for a single call are held by Handle, while
 * AppendFile keeps its own across calls. Getting data to disk is split into steps: write_new_file
 * flushes before it closes, the renames write through, and flush_file serves files whose writer
 * did not flush, such as those made by write_file or the copy functions.
 */
#include "os/fs.h"
#include "os/win32/handle.h"
#include "os/win32/long_path.h"
#include "os/win32/win32.h"
#include "os/win32/write_all.h"

namespace os {

using win32::Handle;

Result<std::filesystem::path> temp_dir() {
  using GetTempPath2WFn = DWORD(WINAPI*)(DWORD, LPWSTR);
  // GetTempPath2W exists only on newer systems; look it up at run time.
  GetTempPath2WFn get_temp_path2 = nullptr;
  if (HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll")) {
    get_temp_path2 = reinterpret_cast<GetTempPath2WFn>(
        reinterpret_cast<void*>(::GetProcAddress(kernel, "GetTempPath2W")));
  }
  // A profile deep enough makes the folder longer than MAX_PATH: the call then names the size.
  std::wstring buffer(MAX_PATH + 1, L'\0');
  for (;;) {
    const auto size = static_cast<DWORD>(buffer.size());
    const DWORD n =
        get_temp_path2 ? get_temp_path2(size, buffer.data()) : ::GetTempPathW(size, buffer.data());
    if (n == 0) return std::unexpected(last_system_error());
    // On success n leaves out the terminator; otherwise it is the needed size, terminator
    // included. A 300-character folder fails at size 261 with n = 301, then returns 300 on the
    // second pass. Looping also covers a value that grows between calls.
    if (n < size) {
      buffer.resize(n);
      return std::filesystem::path(buffer);
    }
    buffer.resize(n);
  }
}

// Tries the folder itself first and climbs to the parent only when the path to it is missing. For
// `a\b\c` with only `a` there, `c` fails, the recursion makes `b`, then `c` is tried again.
Status create_directories(const std::filesystem::path& dir) {
  if (dir.empty()) return std::unexpected(IoError::system(ERROR_PATH_NOT_FOUND));
  if (::CreateDirectoryW(win32::api_path(dir).c_str(), nullptr)) return {};
  DWORD error = ::GetLastError();
  if (error == ERROR_ALREADY_EXISTS) {
    const DWORD attributes = ::GetFileAttributesW(win32::api_path(dir).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return {};
    return std::unexpected(IoError::system(static_cast<int>(error)));
  }
  if (error != ERROR_PATH_NOT_FOUND)
    return std::unexpected(IoError::system(static_cast<int>(error)));
  auto parent = dir.parent_path();
  // Ends the recursion: a root is its own parent, and a single relative name has an empty one.
  if (parent.empty() || parent == dir)
    return std::unexpected(IoError::system(static_cast<int>(error)));
  if (auto made = os::create_directories(parent); !made) return made;
  // Another process may have made the folder since the first attempt, so the error is checked
  // again.
  if (::CreateDirectoryW(win32::api_path(dir).c_str(), nullptr) ||
      ::GetLastError() == ERROR_ALREADY_EXISTS)
    return {};
  return std::unexpected(last_system_error());
}

// Converts between HANDLE and the integer the object stores; -1 is INVALID_HANDLE_VALUE and marks
// an empty object. adopt takes over ownership of the handle.
struct AppendFile::Native {
  static HANDLE handle(const AppendFile& f) { return reinterpret_cast<HANDLE>(f.handle_); }
  static AppendFile adopt(HANDLE h) {
    AppendFile f;
    f.handle_ = reinterpret_cast<std::intptr_t>(h);
    return f;
  }
};

// The source is left at -1, so that only one object closes the handle.
AppendFile::AppendFile(AppendFile&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

AppendFile& AppendFile::operator=(AppendFile&& other) noexcept {
  // Self-assignment would otherwise close the handle and go on holding its value.
  if (this != &other) {
    if (valid()) ::CloseHandle(Native::handle(*this));
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

AppendFile::~AppendFile() {
  if (valid()) ::CloseHandle(Native::handle(*this));
}

bool AppendFile::valid() const { return handle_ != -1; }

Status AppendFile::write(std::string_view bytes) {
  return win32::write_all(Native::handle(*this), bytes);
}

Result<AppendFile> open_for_append(const std::filesystem::path& dir,
                                   const std::filesystem::path& name) {
  const auto path = dir / name;
  // With FILE_APPEND_DATA and no FILE_WRITE_DATA, each write lands at the current end of the file,
  // even when several processes have it open; asking for GENERIC_WRITE would lose that.
  // OPEN_ALWAYS keeps existing content and creates a missing file.
  HANDLE h = ::CreateFileW(win32::api_path(path).c_str(), FILE_APPEND_DATA,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(last_system_error());
  return AppendFile::Native::adopt(h);
}

Result<std::string> read_file(const std::filesystem::path& path) {
  Handle file(::CreateFileW(win32::api_path(path).c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return std::unexpected(last_system_error());
  std::string content;
  char buffer[65536];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(file.get(), buffer, sizeof buffer, &n, nullptr)) {
      return std::unexpected(last_system_error());
    }
    if (n == 0) return content;
    content.append(buffer, n);
  }
}

// Replaces the content in place: CREATE_ALWAYS empties an existing file at once, so a failed write
// leaves a partial one. No flush is made here.
Status write_file(const std::filesystem::path& path, std::string_view content) {
  Handle file(::CreateFileW(win32::api_path(path).c_str(), GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return std::unexpected(last_system_error());
  if (auto written = win32::write_all(file.get(), content); !written) return written;
  // Closed by hand so that a failure can be reported; release gives up ownership first, or the
  // destructor would close the handle a second time.
  if (!::CloseHandle(file.release())) return std::unexpected(last_system_error());
  return {};
}

namespace {

// Opening with no access rights reads attributes even of a file that another process holds
// without sharing.
Result<FileInfo> info_of(const std::filesystem::path& path, bool follow_links) {
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;  // lets a directory be opened
  // With this flag the link itself is opened; without it the system resolves the link and the
  // target is described.
  if (!follow_links) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  Handle file(::CreateFileW(win32::api_path(path).c_str(), 0,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, flags, nullptr));
  if (!file.valid()) return std::unexpected(last_system_error());
  BY_HANDLE_FILE_INFORMATION data{};
  if (!::GetFileInformationByHandle(file.get(), &data)) {
    return std::unexpected(last_system_error());
  }
  FileInfo info;
  info.type =
      (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? FileType::Directory : FileType::Regular;
  if (!follow_links && (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    FILE_ATTRIBUTE_TAG_INFO tag{};
    // Name surrogates are reparse points that stand for another name, such as symbolic links and
    // junctions. Other reparse points keep the type set above, as does one whose tag cannot be
    // read.
    if (::GetFileInformationByHandleEx(file.get(), FileAttributeTagInfo, &tag, sizeof tag) &&
        IsReparseTagNameSurrogate(tag.ReparseTag)) {
      info.type = FileType::Symlink;
    }
  }
  info.volume = data.dwVolumeSerialNumber;
  // Together with the volume number this identifies the file, so two paths to one file can be
  // recognised as such. High 1 and low 2 give 0x100000002.
  info.index = (static_cast<std::uint64_t>(data.nFileIndexHigh) << 32) | data.nFileIndexLow;
  return info;
}

}  // namespace

Result<FileInfo> metadata(const std::filesystem::path& path) { return info_of(path, true); }

Result<FileInfo> symlink_metadata(const std::filesystem::path& path) {
  return info_of(path, false);
}

Result<std::vector<std::filesystem::path>> list_directory(const std::filesystem::path& dir) {
  // An empty path would list the working directory.
  if (dir.empty()) return std::unexpected(IoError::system(ERROR_PATH_NOT_FOUND));
  const std::filesystem::path pattern = dir / L"*";
  WIN32_FIND_DATAW entry{};
  HANDLE search = ::FindFirstFileExW(win32::api_path(pattern).c_str(), FindExInfoBasic, &entry,
                                     FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  std::vector<std::filesystem::path> names;
  if (search == INVALID_HANDLE_VALUE) {
    // Saved before GetFileAttributesW below can overwrite it.
    const DWORD error = ::GetLastError();
    // A root directory has no "." entry, so an empty one matches nothing.
    const DWORD attributes = ::GetFileAttributesW(win32::api_path(dir).c_str());
    if (error == ERROR_FILE_NOT_FOUND && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      return names;
    }
    return std::unexpected(IoError::system(static_cast<int>(error)));
  }
  DWORD error = ERROR_NO_MORE_FILES;
  do {
    const std::wstring_view name = entry.cFileName;
    if (name != L"." && name != L"..") names.emplace_back(std::wstring(name));
    if (!::FindNextFileW(search, &entry)) {
      error = ::GetLastError();
      break;
    }
  } while (true);
  ::FindClose(search);
  // If the search stops for another reason than running out of entries, the names are dropped, so
  // a caller cannot take a partial list for a full one.
  if (error != ERROR_NO_MORE_FILES)
    return std::unexpected(IoError::system(static_cast<int>(error)));
  return names;
}

Status rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  // MOVEFILE_COPY_ALLOWED is not given, so moving a file to another volume fails instead of
  // turning into a copy and a delete.
  if (!::MoveFileExW(win32::api_path(from).c_str(), win32::api_path(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return std::unexpected(last_system_error());
  }
  return {};
}

// Without MOVEFILE_REPLACE_EXISTING, a file already at `to` makes the call fail and stays
// untouched.
Status rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  // Returns only once the new name is on disk: the journal's order needs it.
  if (!::MoveFileExW(win32::api_path(from).c_str(), win32::api_path(to).c_str(),
                     MOVEFILE_WRITE_THROUGH))
    return std::unexpected(last_system_error());
  return {};
}

// Flags of 0 let an existing `to` be overwritten. The permissions argument is ignored; CopyFileExW
// itself carries the source's attributes over.
Status copy_file(const std::filesystem::path& from, const std::filesystem::path& to,
                 std::optional<Permissions>) {
  if (!::CopyFileExW(win32::api_path(from).c_str(), win32::api_path(to).c_str(), nullptr, nullptr,
                     nullptr, 0)) {
    return std::unexpected(last_system_error());
  }
  return {};
}

Status copy_to_new_file(const std::filesystem::path& from, const std::filesystem::path& to,
                        std::optional<Permissions>) {
  if (!::CopyFileExW(win32::api_path(from).c_str(), win32::api_path(to).c_str(), nullptr, nullptr,
                     nullptr, COPY_FILE_FAIL_IF_EXISTS)) {
    return std::unexpected(last_system_error());
  }
  return {};
}

// CREATE_NEW refuses a name already in use, and the flush comes before the close, so success means
// the content was sent to the disk. A failure after creation leaves the new file behind.
Status write_new_file(const std::filesystem::path& path, std::string_view content) {
  Handle file(::CreateFileW(win32::api_path(path).c_str(), GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return std::unexpected(last_system_error());
  if (auto written = win32::write_all(file.get(), content); !written) return written;
  if (!::FlushFileBuffers(file.get())) return std::unexpected(last_system_error());
  if (!::CloseHandle(file.release())) return std::unexpected(last_system_error());
  return {};
}

// DeleteFileW refuses a read-only file; clear_read_only has to come first for one.
Status remove_file(const std::filesystem::path& path) {
  if (!::DeleteFileW(win32::api_path(path).c_str())) return std::unexpected(last_system_error());
  return {};
}

Status clear_read_only(const std::filesystem::path& path) {
  const DWORD attributes = ::GetFileAttributesW(win32::api_path(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return std::unexpected(last_system_error());
  if ((attributes & FILE_ATTRIBUTE_READONLY) == 0) return {};
  // Masks out the one bit and writes the others back as they were read.
  if (!::SetFileAttributesW(win32::api_path(path).c_str(),
                            attributes & ~DWORD{FILE_ATTRIBUTE_READONLY})) {
    return std::unexpected(last_system_error());
  }
  return {};
}

namespace {

// FlushFileBuffers needs a handle with write access, though nothing is written through it.
Handle open_for_flush(const std::filesystem::path& path) {
  return Handle(::CreateFileW(win32::api_path(path).c_str(), GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

}  // namespace

Status flush_file(const std::filesystem::path& path) {
  Handle file = open_for_flush(path);
  // INVALID_FILE_ATTRIBUTES here means there is nothing to restore; any other value left after the
  // block below is the full set to put back, read-only bit included.
  DWORD read_only = INVALID_FILE_ATTRIBUTES;
  if (!file.valid() && ::GetLastError() == ERROR_ACCESS_DENIED) {
    // A copy of a read-only file is read-only too: opening it for the flush needs a moment
    // without the attribute.
    read_only = ::GetFileAttributesW(win32::api_path(path).c_str());
    if (read_only != INVALID_FILE_ATTRIBUTES && (read_only & FILE_ATTRIBUTE_READONLY) &&
        ::SetFileAttributesW(win32::api_path(path).c_str(),
                             read_only & ~DWORD{FILE_ATTRIBUTE_READONLY})) {
      file = open_for_flush(path);
    } else {
      read_only = INVALID_FILE_ATTRIBUTES;
    }
  }
  Status flushed;
  if (!file.valid() || !::FlushFileBuffers(file.get()))
    flushed = std::unexpected(last_system_error());
  // The flush result is stored before this, since closing the handle and restoring the attributes
  // may change the last error.
  file = Handle();
  if (read_only != INVALID_FILE_ATTRIBUTES)
    ::SetFileAttributesW(win32::api_path(path).c_str(), read_only);
  return flushed;
}

// Renames already wait for the disk (write-through); the folder's own flush is asked for where
// the file system allows it, and a refusal (most do refuse it) is no failure.
Status flush_directory(const std::filesystem::path& dir) {
  Handle folder(::CreateFileW(win32::api_path(dir).c_str(), GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (folder.valid()) ::FlushFileBuffers(folder.get());
  return {};
}

}  // namespace os
