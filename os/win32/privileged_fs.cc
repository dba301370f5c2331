/*
 * Works on the entries of an opened folder by joining each name to the stored path and passing the
 * result to path-based calls. OpenedFolder::open checks that the path is a directory, then hands
 * handle and path to Native::adopt; from there the object owns the handle until it is moved from,
 * assigned over or destroyed. Names must be relative, because an absolute one replaces the
 * folder's path in the join. Calls that take a user id or a SourceFile, and link, fail with
 * ERROR_NOT_SUPPORTED. Permissions passed to the copy and write calls have no effect.
 */
#include "os/privileged_fs.h"

#include <utility>

#include "os/folder_lock.h"
#include "os/regular_file.h"
#include "os/win32/copy_content.h"
#include "os/win32/folder_lock_native.h"
#include "os/win32/handle.h"
#include "os/win32/long_path.h"
#include "os/win32/win32.h"

namespace os {

using win32::Handle;

// Windows starts no privileged run for a user (it has no authorisation helper): nothing of
// that run is ever reached, and each such call says so.
namespace {
constexpr int kNotSupported = 50;  // ERROR_NOT_SUPPORTED
IoError not_supported() { return IoError::system(kNotSupported); }
}  // namespace

SourceFile::SourceFile(SourceFile&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}
SourceFile& SourceFile::operator=(SourceFile&& other) noexcept {
  handle_ = std::exchange(other.handle_, -1);
  return *this;
}
// Nothing to close: both functions that would open a SourceFile here return an error.
SourceFile::~SourceFile() = default;

Result<SourceFile> open_source_file(const std::filesystem::path&, UserId) {
  return std::unexpected(not_supported());
}

Result<std::string> read_source(const SourceFile&, std::size_t) {
  return std::unexpected(not_supported());
}

// Keeps the casts between HANDLE and the stored integer in one place. -1 has the same bits as
// INVALID_HANDLE_VALUE and means that no handle is held.
struct OpenedFolder::Native {
  static HANDLE handle(const OpenedFolder& f) { return reinterpret_cast<HANDLE>(f.handle_); }
  static void close(OpenedFolder& f) {
    if (f.handle_ != -1) ::CloseHandle(handle(f));
    // Makes a second close do nothing, so a handle is not closed twice.
    f.handle_ = -1;
  }
  // Takes ownership of h, which the caller must not close afterwards. The path is kept as given,
  // and later calls build on it.
  static OpenedFolder adopt(HANDLE h, const std::filesystem::path& shown) {
    OpenedFolder f;
    f.path_ = shown;
    f.handle_ = reinterpret_cast<std::intptr_t>(h);
    return f;
  }
};

// The moved-from folder is left with -1, so its destructor does not close the handle that now
// belongs to this one.
OpenedFolder::OpenedFolder(OpenedFolder&& other) noexcept
    : path_(std::move(other.path_)), handle_(std::exchange(other.handle_, -1)) {}
OpenedFolder& OpenedFolder::operator=(OpenedFolder&& other) noexcept {
  // Without this test, assigning a folder to itself would close the handle it is meant to keep.
  if (this != &other) {
    Native::close(*this);
    path_ = std::move(other.path_);
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}
OpenedFolder::~OpenedFolder() { Native::close(*this); }

Result<OpenedFolder> OpenedFolder::open(const std::filesystem::path& dir) {
  if (dir.empty()) return std::unexpected(IoError::system(ERROR_PATH_NOT_FOUND));
  // Held without delete sharing: the folder cannot be renamed or deleted while it is open, so
  // its path keeps naming what was opened.
  Handle folder(::CreateFileW(win32::api_path(dir).c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  // The early returns from here on leave the handle with `folder`, which closes it.
  if (!folder.valid()) return std::unexpected(last_system_error());
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(folder.get(), &info)) {
    return std::unexpected(last_system_error());
  }
  // Backup semantics lets CreateFileW open directories but does not refuse plain files, so the
  // attribute decides.
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return std::unexpected(IoError::system(ERROR_DIRECTORY));
  }
  // release() gives the handle up to the new object; with get() it would be closed on return and
  // the result would hold a dead one.
  return Native::adopt(folder.release(), dir);
}

Result<OpenedFolder> OpenedFolder::open_folder(const std::filesystem::path& name) const {
  // The type is that of the entry itself, with no link followed. If the query fails, the open is
  // still tried and its result is what the caller gets.
  if (const auto found = info(name, false); found && found->type != FileType::Directory) {
    return std::unexpected(IoError::system(ERROR_DIRECTORY));
  }
  return open(path_ / name);
}
Result<OpenedFolder> OpenedFolder::open_folder_for(const std::filesystem::path&, UserId) const {
  return std::unexpected(not_supported());
}

Result<FileInfo> OpenedFolder::info(const std::filesystem::path& name, bool follow_link) const {
  return follow_link ? metadata(path_ / name) : symlink_metadata(path_ / name);
}
Result<std::vector<std::filesystem::path>> OpenedFolder::list() const {
  return list_directory(path_);
}
Result<std::string> OpenedFolder::read(const std::filesystem::path& name, std::size_t limit) const {
  return read_regular_file(path_ / name, limit);
}

// Streams the file without the size limit that read() takes. Each view points into a buffer that
// the next read overwrites, so the sink must copy what it wants to keep. Pieces already delivered
// are not taken back when a later read fails.
Status OpenedFolder::read_pieces(const std::filesystem::path& name, const PieceSink& piece) const {
  Handle file(::CreateFileW(win32::api_path(path_ / name).c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN,
                            nullptr));
  if (!file.valid()) return std::unexpected(last_system_error());
  char buffer[65536];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(file.get(), buffer, sizeof buffer, &n, nullptr)) {
      return std::unexpected(last_system_error());
    }
    // Zero bytes from a successful read is the end of the file. A file of 150000 bytes typically
    // arrives as 65536, 65536 and 18928, then this return; an empty file never reaches the sink.
    if (n == 0) return {};
    piece(std::string_view(buffer, n));
  }
}

Result<SourceFile> OpenedFolder::open_source(const std::filesystem::path&, UserId) const {
  return std::unexpected(not_supported());
}
Status OpenedFolder::copy_in(const SourceFile&, const std::filesystem::path&,
                             std::optional<Permissions>, const PieceSink*) const {
  return std::unexpected(not_supported());
}
// Windows has no permission bits to give.
Status OpenedFolder::copy_from(const std::filesystem::path& source,
                               const std::filesystem::path& name, std::optional<Permissions>,
                               const PieceSink* staged) const {
  return win32::copy_main_stream(source, path_ / name, staged);
}
Status OpenedFolder::copy_within(const std::filesystem::path& source,
                                 const std::filesystem::path& name,
                                 std::optional<Permissions> permissions,
                                 const PieceSink* staged) const {
  // Only the source needs joining here, since copy_from joins the target name itself.
  return copy_from(path_ / source, name, permissions, staged);
}
Status OpenedFolder::write_new(const std::filesystem::path& name, std::string_view content,
                               std::optional<Permissions>) const {
  return write_new_file(path_ / name, content);
}
Status OpenedFolder::rename(const std::filesystem::path& from, const std::filesystem::path& to,
                            bool replace) const {
  // Both names are joined to the same folder path; `replace` only picks which call does the
  // rename.
  return replace ? rename_replacing(path_ / from, path_ / to)
                 : rename_no_replace(path_ / from, path_ / to);
}
// MoveFileExW is always whole.
bool OpenedFolder::is_not_whole(const IoError&) { return false; }
Status OpenedFolder::link(const std::filesystem::path&, const std::filesystem::path&) const {
  return std::unexpected(not_supported());
}
Status OpenedFolder::remove(const std::filesystem::path& name) const {
  return remove_file(path_ / name);
}
Status OpenedFolder::flush_file(const std::filesystem::path& name) const {
  // The os:: is needed: unqualified, the name would find this member first and call itself without
  // end.
  return os::flush_file(path_ / name);
}
Status OpenedFolder::flush() const { return flush_directory(path_); }

Result<OpenedFolder> open_folder_for(const std::filesystem::path&, UserId) {
  return std::unexpected(not_supported());
}

// Locks by way of the folder's path; the folder's own handle plays no part.
Result<std::optional<FolderLock>> try_lock_folder(const OpenedFolder& folder,
                                                  const std::filesystem::path& name) {
  return win32::lock_in_folder(folder.path(), name);
}

}  // namespace os
