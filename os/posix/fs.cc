/*
 * File operations by path, each returning the system error as a value. Descriptors are held in Fd,
 * so early returns close them; where a late write error matters, the descriptor is released and
 * closed by hand to see the result. Copies go through copy_opened, which differs between callers
 * only in its creation flags, and flushes go through flush_opened. Appending is split in two:
 * open_for_append checks the folder and opens the file, and the AppendFile it returns owns the
 * descriptor from then on.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "os/fs.h"
#include "os/posix/copy_content.h"
#include "os/posix/fd.h"

namespace os {

using posix::Fd;

Result<std::filesystem::path> temp_dir() {
  const char* tmpdir = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset; as a path it would name no folder.
  if (tmpdir != nullptr && *tmpdir != '\0') return std::filesystem::path(tmpdir);
  return std::filesystem::path("/tmp");
}

// Tries the last folder first and climbs only on ENOENT. For a/b/c with just a present, c fails,
// the recursion makes a/b, then c is tried again. Folders made here are open to their owner alone;
// existing ones keep their mode.
Status create_directories(const std::filesystem::path& dir) {
  if (dir.empty()) return std::unexpected(IoError::system(ENOENT));
  if (::mkdir(dir.c_str(), 0700) == 0) return {};
  if (errno == EEXIST) {
    struct stat st {};
    // Something by this name exists already; stat follows links, so a link to a folder is good
    // enough, while a plain file is still EEXIST.
    if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return std::unexpected(IoError::system(EEXIST));
  }
  if (errno != ENOENT) return std::unexpected(last_system_error());
  const auto parent = dir.parent_path();
  // Nothing is left to climb to: a bare relative name has an empty parent, and the root is its own
  // parent. This ends the recursion.
  if (parent.empty() || parent == dir) return std::unexpected(IoError::system(ENOENT));
  if (auto made = os::create_directories(parent); !made) return made;
  // EEXIST is success here, since another process may have made the folder meanwhile. It also
  // covers a trailing slash: the parent of a/b/ is a/b, which the recursion has just made.
  if (::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST) return {};
  return std::unexpected(last_system_error());
}

// Gives open_for_append a way to the private handle, which holds a descriptor here and -1 when
// there is none.
struct AppendFile::Native {
  static int fd(const AppendFile& f) { return static_cast<int>(f.handle_); }
  static AppendFile adopt(int fd) {
    AppendFile f;
    f.handle_ = fd;
    return f;
  }
};

AppendFile::AppendFile(AppendFile&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

AppendFile& AppendFile::operator=(AppendFile&& other) noexcept {
  // Without this check, moving an object onto itself would close the descriptor it is meant to
  // keep.
  if (this != &other) {
    if (valid()) ::close(Native::fd(*this));
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

AppendFile::~AppendFile() {
  if (valid()) ::close(Native::fd(*this));
}

bool AppendFile::valid() const { return handle_ >= 0; }

// The file was opened with O_APPEND, so each write lands at the current end, even with other
// writers. A moved-from object holds -1, and writing a non-empty text to it fails.
Status AppendFile::write(std::string_view bytes) {
  return posix::write_all(Native::fd(*this), bytes);
}

Result<AppendFile> open_for_append(const std::filesystem::path& dir,
                                   const std::filesystem::path& name) {
  // Hold the directory itself, so that what is checked is what the file is opened in.
  Fd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir_fd.valid()) return std::unexpected(last_system_error());
  struct stat st {};
  if (::fstat(dir_fd.get(), &st) != 0) return std::unexpected(last_system_error());
  // In a folder that others can write to, someone else could swap or plant the log name, so it is
  // refused with EACCES before anything is created.
  if (!posix::is_users_own(st)) {
    return std::unexpected(IoError::system(EACCES));
  }
  // Opened relative to the checked descriptor: renaming or replacing `dir` after the check cannot
  // lead elsewhere. A link under `name` itself fails instead of being followed.
  const int fd = ::openat(dir_fd.get(), name.c_str(),
                          O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(last_system_error());
  return AppendFile::Native::adopt(fd);
}

Result<std::string> read_file(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return std::unexpected(last_system_error());
  return posix::read_to_end(fd.get());
}

Status write_file(const std::filesystem::path& path, std::string_view content) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd.valid()) return std::unexpected(last_system_error());
  if (auto written = posix::write_all(fd.get(), content); !written) return written;
  // Some file systems report a failed write only at close. Releasing first keeps the destructor
  // from closing the same number again.
  if (::close(fd.release()) != 0) return std::unexpected(last_system_error());
  return {};
}

// Sockets, pipes and devices keep the type FileInfo starts with. Volume and index together
// identify the file, and the permissions include the set-id and sticky bits.
FileInfo posix::file_info_of(const struct stat& st) {
  FileInfo info;
  if (S_ISREG(st.st_mode)) {
    info.type = FileType::Regular;
  } else if (S_ISDIR(st.st_mode)) {
    info.type = FileType::Directory;
  } else if (S_ISLNK(st.st_mode)) {
    info.type = FileType::Symlink;
  }
  info.volume = static_cast<std::uint64_t>(st.st_dev);
  info.index = static_cast<std::uint64_t>(st.st_ino);
  info.permissions = static_cast<Permissions>(st.st_mode & 07777);
  info.owner = static_cast<std::uint32_t>(st.st_uid);
  return info;
}

// Follows links, so a dangling one is an error; symlink_metadata describes the link itself.
Result<FileInfo> metadata(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(last_system_error());
  return posix::file_info_of(st);
}

Result<FileInfo> symlink_metadata(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::unexpected(last_system_error());
  return posix::file_info_of(st);
}

Result<std::vector<std::filesystem::path>> list_directory(const std::filesystem::path& dir) {
  DIR* stream = ::opendir(dir.c_str());
  if (stream == nullptr) return std::unexpected(last_system_error());
  std::vector<std::filesystem::path> names;
  for (;;) {
    // Cleared so that a null from readdir with errno still zero means the end of the listing, not
    // a failure.
    errno = 0;
    const dirent* entry = ::readdir(stream);
    if (entry == nullptr) break;
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    names.emplace_back(std::string(name));
  }
  const int error = errno;
  ::closedir(stream);
  if (error != 0) return std::unexpected(IoError::system(error));
  return names;
}

// rename swaps the name in one step: whoever opens `to` finds the old file or the new one, never a
// gap.
Status rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(last_system_error());
  return {};
}

Status rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
#ifdef __linux__
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  // Only a kernel or file system lacking the flag goes on to the fallback. An existing target
  // gives EEXIST and is returned here.
  if (errno != EINVAL && errno != ENOSYS) return std::unexpected(last_system_error());
#endif
  // A file system without the flag: a second name, which cannot replace, then the first goes.
  if (::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 0) != 0) {
    return std::unexpected(last_system_error());
  }
  if (::unlink(from.c_str()) != 0) {
    // The error is taken before the undoing unlink can change errno. Dropping `to` leaves the file
    // under its first name alone.
    IoError error = last_system_error();
    ::unlink(to.c_str());
    return std::unexpected(std::move(error));
  }
  return {};
}

Status remove_file(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0) return std::unexpected(last_system_error());
  return {};
}

// Nothing to clear: on POSIX, deleting or renaming depends on the folder's permissions, not on the
// file's own write bits.
Status clear_read_only(const std::filesystem::path&) { return {}; }

namespace {

Status flush_opened(const std::filesystem::path& path, int flags) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | flags));
  if (!fd.valid()) return std::unexpected(last_system_error());
  // fsync works on a descriptor opened only for reading, so files and folders can share this path.
  if (::fsync(fd.get()) != 0) return std::unexpected(last_system_error());
  return {};
}

}  // namespace

Status flush_file(const std::filesystem::path& path) { return flush_opened(path, 0); }

// Syncing a folder makes new, renamed or removed names in it durable, which syncing the file alone
// does not promise. An empty path, as parent_path gives for a bare name, means the working folder.
Status flush_directory(const std::filesystem::path& dir) {
  return flush_opened(dir.empty() ? std::filesystem::path(".") : dir, O_DIRECTORY);
}

namespace {

Status copy_opened(const std::filesystem::path& from, const std::filesystem::path& to,
                   std::optional<Permissions> permissions, int create_flags) {
  Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.valid()) return std::unexpected(last_system_error());
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return std::unexpected(last_system_error());
  // Checked before `to` is opened, so that an unsuitable source never truncates an existing
  // target.
  if (!S_ISREG(st.st_mode))
    return std::unexpected(IoError::system(S_ISDIR(st.st_mode) ? EISDIR : EINVAL));
  // Without given permissions the copy takes the source's. For a 0755 source under umask 077 the
  // open creates 0700, and the fchmod below restores 0755.
  const mode_t mode = permissions ? static_cast<mode_t>(*permissions) : (st.st_mode & 07777);
  Fd out(::open(to.c_str(), O_WRONLY | O_CLOEXEC | create_flags, mode));
  if (!out.valid()) return std::unexpected(last_system_error());
  // The creation mode passed through the umask, and an existing file kept its own.
  if (::fchmod(out.get(), mode) != 0) return std::unexpected(last_system_error());
  if (auto copied = posix::copy_content(in.get(), out.get()); !copied) return copied;
  if (::close(out.release()) != 0) return std::unexpected(last_system_error());
  return {};
}

}  // namespace

Status copy_file(const std::filesystem::path& from, const std::filesystem::path& to,
                 std::optional<Permissions> permissions) {
  return copy_opened(from, to, permissions, O_CREAT | O_TRUNC);
}

// O_EXCL makes an existing name, even a dangling link, an error, where copy_file would write over
// it.
Status copy_to_new_file(const std::filesystem::path& from, const std::filesystem::path& to,
                        std::optional<Permissions> permissions) {
  return copy_opened(from, to, permissions, O_CREAT | O_EXCL | O_NOFOLLOW);
}

Status write_new_file(const std::filesystem::path& path, std::string_view content) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!fd.valid()) return std::unexpected(last_system_error());
  if (auto written = posix::write_all(fd.get(), content); !written) return written;
  // Flushed before success is reported, so the content is on disk; the new name needs
  // flush_directory on its folder.
  if (::fsync(fd.get()) != 0) return std::unexpected(last_system_error());
  if (::close(fd.release()) != 0) return std::unexpected(last_system_error());
  return {};
}

}  // namespace os
