/*
 * Does file work on behalf of a given user, tying checks to opened descriptors rather than to
 * paths that may change meaning. SourceFile and OpenedFolder each own one descriptor, closed with
 * the object and handed on by moves. Sources pass checked_source, which refuses files that others
 * could change. The free open_folder_for refuses a folder when the user could change it or a
 * folder above it. After that, the methods of OpenedFolder resolve names against its descriptor,
 * and new files are made only under names not yet taken.
 */
#include "os/privileged_fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <vector>

#include "os/folder_lock.h"
#include "os/posix/copy_content.h"
#include "os/posix/fd.h"
#include "os/posix/folder_lock_native.h"
#include "os/posix/private_group.h"
#include "os/regular_file.h"
#include "os/text.h"

namespace os {

using posix::Fd;

namespace {

constexpr UserId kRoot = 0;

IoError refused(const std::filesystem::path& path, const std::string& reason) {
  return IoError::custom(ErrorKind::PermissionDenied,
                         "refused " + display_text(path) + ": " + reason);
}

// The user's primary group and the groups that list them; only the primary one when the user
// has no entry or no name.
std::vector<gid_t> groups_of(UserId user) {
  // getpwuid_r puts the entry's strings in this buffer, and pw_name is read again below, so the
  // buffer must live until the last getgrouplist call.
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    return {};
  }
  const gid_t primary = found->pw_gid;
#ifdef __APPLE__
  using Listed = int;  // macOS lists groups as int
#else
  using Listed = gid_t;
#endif
  std::vector<Listed> listed(64);
  for (int tries = 0; tries < 8; ++tries) {
    // Goes in as the room available and comes out as the number of groups, so each try sets it
    // afresh.
    int count = static_cast<int>(listed.size());
    if (::getgrouplist(found->pw_name, static_cast<Listed>(primary), listed.data(), &count) >= 0) {
      listed.resize(static_cast<std::size_t>(count));
      return std::vector<gid_t>(listed.begin(), listed.end());
    }
    // Linux reports the number needed, so 100 groups turn 64 slots into 100. A system that leaves
    // the count at 64 gets 128 instead, so each retry has more room.
    listed.resize(static_cast<std::size_t>(count) > listed.size() ? static_cast<std::size_t>(count)
                                                                  : listed.size() * 2);
  }
  return {primary};
}

// A 0644 file passes without a lookup. A 0664 file passes only when its group is the owner's
// private group, and only then are the user and group databases asked.
bool group_writes_for_owner_only(const struct stat& st) {
  return (st.st_mode & S_IWGRP) == 0 || posix::is_private_group_of(st.st_uid, st.st_gid);
}

// Why `st`, opened as a source for `user`, is refused; nothing when it is accepted.
std::optional<std::string> source_refusal(const struct stat& st, UserId user) {
  if (!S_ISREG(st.st_mode)) return "not a regular file";
  if (st.st_uid != user && st.st_uid != kRoot) return "owned by another user";
  if ((st.st_mode & S_IWOTH) != 0 || !group_writes_for_owner_only(st)) {
    return "others can change it";
  }
  // This process may be able to read what the user cannot, so passing such a file on would show
  // them its content. Only the read bit for others counts: 0644 passes, while 0640 is refused even
  // if the user is in the file's group.
  if (st.st_uid == kRoot && user != kRoot && (st.st_mode & S_IROTH) == 0) {
    return "a file of root's that the user cannot read";
  }
  return std::nullopt;
}

Result<SourceFile> checked_source(int fd, const std::filesystem::path& shown, UserId user);

}  // namespace

// Turns the stored handle into a POSIX descriptor and back. adopt takes ownership, so the
// descriptor must have no other owner that would close it too.
struct SourceFile::Native {
  static int fd(const SourceFile& f) { return static_cast<int>(f.handle_); }
  static SourceFile adopt(int fd) {
    SourceFile f;
    f.handle_ = fd;
    return f;
  }
};

// The source is left at -1, which its destructor skips, so the descriptor is closed once.
SourceFile::SourceFile(SourceFile&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}
SourceFile& SourceFile::operator=(SourceFile&& other) noexcept {
  // Without this test a self-move would close the descriptor and then keep its number, which the
  // system may give to another file.
  if (this != &other) {
    if (handle_ >= 0) ::close(Native::fd(*this));
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}
SourceFile::~SourceFile() {
  if (handle_ >= 0) ::close(Native::fd(*this));
}

namespace {

// O_NONBLOCK: a FIFO in a file's place is refused by the check, not waited on.
constexpr int kSourceFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// Takes the result of an open call as it is; when that is negative, errno must still hold the
// reason.
Result<SourceFile> checked_source(int raw_fd, const std::filesystem::path& shown, UserId user) {
  if (raw_fd < 0) {
    // O_NOFOLLOW answers ELOOP when the last part of the path is a link. Links in earlier parts
    // are still followed.
    if (errno == ELOOP) return std::unexpected(refused(shown, "a symbolic link"));
    return std::unexpected(last_system_error());
  }
  Fd fd(raw_fd);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(last_system_error());
  // The facts come from fstat on the open descriptor, so replacing the file under its path
  // afterwards changes neither what was judged nor what is read.
  if (const auto reason = source_refusal(st, user)) return std::unexpected(refused(shown, *reason));
  // Not waiting mattered only for the open. Once the file is known to be regular the flag is taken
  // off, leaving the other status flags as they were.
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return std::unexpected(last_system_error());
  }
  // The release comes last: until here Fd closes the descriptor on each failure.
  return SourceFile::Native::adopt(fd.release());
}

}  // namespace

Result<SourceFile> open_source_file(const std::filesystem::path& file, UserId user) {
  return checked_source(::open(file.c_str(), kSourceFlags), file, user);
}

Result<std::string> read_source(const SourceFile& source, std::size_t limit) {
  const int fd = SourceFile::Native::fd(source);
  // An earlier read or copy may have moved the offset. copy_into rewinds as well, so one
  // SourceFile can be read and copied in either order, more than once.
  if (::lseek(fd, 0, SEEK_SET) < 0) return std::unexpected(last_system_error());
  return posix::read_regular(fd, limit);
}

// The descriptor decides which folder is worked on; path_ only names it in messages and results.
// rename here changes that name and nothing on disk.
struct OpenedFolder::Native {
  static int fd(const OpenedFolder& f) { return static_cast<int>(f.handle_); }
  static void rename(OpenedFolder& f, const std::filesystem::path& shown) { f.path_ = shown; }
  static OpenedFolder adopt(int fd, const std::filesystem::path& shown) {
    OpenedFolder f;
    f.path_ = shown;
    f.handle_ = fd;
    return f;
  }
};

OpenedFolder::OpenedFolder(OpenedFolder&& other) noexcept
    : path_(std::move(other.path_)), handle_(std::exchange(other.handle_, -1)) {}
OpenedFolder& OpenedFolder::operator=(OpenedFolder&& other) noexcept {
  if (this != &other) {
    if (handle_ >= 0) ::close(Native::fd(*this));
    path_ = std::move(other.path_);
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}
OpenedFolder::~OpenedFolder() {
  if (handle_ >= 0) ::close(Native::fd(*this));
}

namespace {

Result<OpenedFolder> opened_at(int at, const std::filesystem::path& name,
                               const std::filesystem::path& shown, int flags);

// Whether `user` could change what `st` describes: as its owner, through a group of theirs or
// as anyone, a sticky folder only letting them move what they own.
bool user_can_change(const struct stat& st, UserId user, const std::vector<gid_t>& groups) {
  const bool group_may =
      (st.st_mode & S_IWGRP) != 0 && std::ranges::find(groups, st.st_gid) != groups.end();
  const bool shared_write = group_may || (st.st_mode & S_IWOTH) != 0;
  // The owner counts whatever the mode, even 0555. A root-owned 0775 folder counts when the user
  // is in its group, while 1777 does not because of the sticky bit. For root the answer is no
  // throughout.
  return user != kRoot && (st.st_uid == user || (shared_write && (st.st_mode & S_ISVTX) == 0));
}

// Names both the folder asked for and the entry that failed the check, which may be one of its
// parents.
IoError changeable(const std::filesystem::path& dir, const std::filesystem::path& at) {
  return IoError::custom(ErrorKind::PermissionDenied,
                         "refused " + display_text(dir) + ": " + display_text(at) +
                             " can be changed by the user who asked, who needs no authorisation "
                             "for it");
}

// O_EXCL makes the open fail with EEXIST when the name is taken, even by a dangling link, so
// nothing already there is written to.
constexpr int kCreateFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;

// `in` copied into a new `name` of `dir` with `mode`; `staged` handed the copy's own bytes.
Status copy_into(int in, int dir, const std::filesystem::path& name, mode_t mode,
                 const PieceSink* staged) {
  // Read and write: a clone is read back through the descriptor that made it.
  const int flags = staged ? (kCreateFlags & ~O_WRONLY) | O_RDWR : kCreateFlags;
  // Starts at 0600 so that other users cannot open the file before its final mode is set.
  Fd out(::openat(dir, name.c_str(), flags, 0600));
  if (!out.valid()) return std::unexpected(last_system_error());
  // fchmod ignores the umask, so the mode comes out exactly as given. One without write
  // permission, such as 0444, does not stop the copy, since the descriptor is already open for
  // writing. A failure from here on leaves the new file under its name.
  if (::fchmod(out.get(), mode) != 0) return std::unexpected(last_system_error());
  if (::lseek(in, 0, SEEK_SET) < 0) return std::unexpected(last_system_error());
  if (auto copied = staged ? posix::copy_content_handed(in, out.get(), *staged)
                           : posix::copy_content(in, out.get());
      !copied) {
    return copied;
  }
  // Some file systems report a failed write only at close, so its result counts. Releasing first
  // keeps Fd from closing the same number again.
  if (::close(out.release()) != 0) return std::unexpected(last_system_error());
  return {};
}

// A regular file opened to copy from, copied with `permissions` or its own bits.
Status copy_opened(Fd in, int dir, const std::filesystem::path& name,
                   std::optional<Permissions> permissions, const PieceSink* staged) {
  // A failed open arrives here as an invalid Fd, so this one test serves both callers.
  if (!in.valid()) return std::unexpected(last_system_error());
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return std::unexpected(last_system_error());
  // Opening a folder read-only succeeds, so the kind has to be checked before any copying.
  if (!S_ISREG(st.st_mode)) {
    return std::unexpected(IoError::system(S_ISDIR(st.st_mode) ? EISDIR : EINVAL));
  }
  return copy_into(in.get(), dir, name,
                   permissions ? static_cast<mode_t>(*permissions) : (st.st_mode & 07777), staged);
}

}  // namespace

Result<OpenedFolder> OpenedFolder::open(const std::filesystem::path& dir) {
  // The system refuses an empty path, so "." is opened for it, while the folder keeps the empty
  // path it was given. A link is followed here, unlike in open_folder.
  const std::filesystem::path opened = dir.empty() ? std::filesystem::path(".") : dir;
  return opened_at(AT_FDCWD, opened, dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

Result<OpenedFolder> OpenedFolder::open_folder(const std::filesystem::path& name) const {
  return opened_at(Native::fd(*this), name, path_ / name,
                   O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

Result<OpenedFolder> OpenedFolder::open_folder_for(const std::filesystem::path& name,
                                                   UserId user) const {
  auto folder = open_folder(name);
  // Only this folder is checked, not those above it. The answer therefore holds for the whole path
  // only if the folder it is opened from was checked as well.
  if (!folder) return folder;
  struct stat st {};
  if (::fstat(Native::fd(*folder), &st) != 0) return std::unexpected(last_system_error());
  if (user_can_change(st, user, groups_of(user))) {
    return std::unexpected(changeable(folder->path(), folder->path()));
  }
  return folder;
}

Result<FileInfo> OpenedFolder::info(const std::filesystem::path& name, bool follow_link) const {
  struct stat st {};
  if (::fstatat(Native::fd(*this), name.c_str(), &st, follow_link ? 0 : AT_SYMLINK_NOFOLLOW) != 0) {
    return std::unexpected(last_system_error());
  }
  return posix::file_info_of(st);
}

Result<std::vector<std::filesystem::path>> OpenedFolder::list() const {
  // A description of its own, so that reading it moves no offset of the folder's.
  const int fd = ::openat(Native::fd(*this), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_system_error());
  DIR* stream = ::fdopendir(fd);
  if (stream == nullptr) {
    // Saved before the close, which may overwrite errno. The descriptor is closed by hand only
    // here, because a successful fdopendir passes it to the stream.
    const IoError error = last_system_error();
    ::close(fd);
    return std::unexpected(error);
  }
  return posix::read_names(stream);
}

Result<SourceFile> OpenedFolder::open_source(const std::filesystem::path& name, UserId user) const {
  return checked_source(::openat(Native::fd(*this), name.c_str(), kSourceFlags), path_ / name,
                        user);
}

Status OpenedFolder::copy_in(const SourceFile& source, const std::filesystem::path& name,
                             std::optional<Permissions> permissions,
                             const PieceSink* staged) const {
  const int in = SourceFile::Native::fd(source);
  struct stat st {};
  if (::fstat(in, &st) != 0) return std::unexpected(last_system_error());
  // Drops the set-user-ID, set-group-ID and sticky bits: a 04755 source is copied as 0755.
  // copy_opened masks with 07777 and keeps them.
  const mode_t mode = permissions ? static_cast<mode_t>(*permissions) : (st.st_mode & 0777);
  return copy_into(in, Native::fd(*this), name, mode, staged);
}

Status OpenedFolder::copy_from(const std::filesystem::path& source,
                               const std::filesystem::path& name,
                               std::optional<Permissions> permissions,
                               const PieceSink* staged) const {
  // The source is opened by its path, following links and without the checks made for a user;
  // those belong to a SourceFile and copy_in.
  return copy_opened(Fd(::open(source.c_str(), O_RDONLY | O_CLOEXEC)), Native::fd(*this), name,
                     permissions, staged);
}

Status OpenedFolder::copy_within(const std::filesystem::path& source,
                                 const std::filesystem::path& name,
                                 std::optional<Permissions> permissions,
                                 const PieceSink* staged) const {
  const int dir = Native::fd(*this);
  return copy_opened(Fd(::openat(dir, source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)), dir,
                     name, permissions, staged);
}

Status OpenedFolder::write_new(const std::filesystem::path& name, std::string_view content,
                               std::optional<Permissions> permissions) const {
  Fd fd(::openat(Native::fd(*this), name.c_str(), kCreateFlags, 0600));
  if (!fd.valid()) return std::unexpected(last_system_error());
  if (::fchmod(fd.get(), permissions ? static_cast<mode_t>(*permissions) : 0644) != 0) {
    return std::unexpected(last_system_error());
  }
  if (auto written = posix::write_all(fd.get(), content); !written) return written;
  // Covers the file's content. The new name is an entry of the folder, which flush() takes care
  // of.
  if (::fsync(fd.get()) != 0) return std::unexpected(last_system_error());
  if (::close(fd.release()) != 0) return std::unexpected(last_system_error());
  return {};
}

namespace {

// A file of `dir` opened to read, never through a link and never waiting (a FIFO).
Result<Fd> open_to_read(int dir, const std::filesystem::path& name) {
  Fd fd(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.valid()) return std::unexpected(last_system_error());
  return fd;
}

// The same, when it is a regular file.
Result<Fd> open_regular_to_read(int dir, const std::filesystem::path& name) {
  auto fd = open_to_read(dir, name);
  if (!fd) return fd;
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return std::unexpected(last_system_error());
  if (!S_ISREG(st.st_mode)) return std::unexpected(not_a_regular_file());
  return fd;
}

}  // namespace

Result<std::string> OpenedFolder::read(const std::filesystem::path& name, std::size_t limit) const {
  auto fd = open_to_read(Native::fd(*this), name);
  if (!fd) return std::unexpected(fd.error());
  return posix::read_regular(fd->get(), limit);
}

Status OpenedFolder::read_pieces(const std::filesystem::path& name, const PieceSink& piece) const {
  // The kind is settled before the first piece, so the sink is handed nothing from a folder or a
  // FIFO.
  auto fd = open_regular_to_read(Native::fd(*this), name);
  if (!fd) return std::unexpected(fd.error());
  return posix::read_pieces(fd->get(), piece);
}

Status OpenedFolder::rename(const std::filesystem::path& from, const std::filesystem::path& to,
                            bool replace) const {
  const int dir = Native::fd(*this);
  if (replace) {
    // Replaces an existing target in one step, so the name refers to either the old file or the
    // new one.
    if (::renameat(dir, from.c_str(), dir, to.c_str()) != 0) {
      return std::unexpected(last_system_error());
    }
    return {};
  }
#if defined(__linux__)
  // The kernel tests for the target and renames in one step, so a file created in between is not
  // lost. A taken name gives EEXIST.
  if (::renameat2(dir, from.c_str(), dir, to.c_str(), RENAME_NOREPLACE) != 0) {
    return std::unexpected(last_system_error());
  }
  return {};
#elif defined(__APPLE__)
  if (::renameatx_np(dir, from.c_str(), dir, to.c_str(), RENAME_EXCL) != 0) {
    return std::unexpected(last_system_error());
  }
  return {};
#else
  // is_not_whole recognises this code, so a system without such a call looks the same as a file
  // system without the flag.
  return std::unexpected(IoError::system(ENOSYS));
#endif
}

bool OpenedFolder::is_not_whole(const IoError& error) {
  // What the system or a file system without the flag answers.
  const auto code = error.code();
  if (!code) return false;
#if EOPNOTSUPP != ENOTSUP
  // Where the two codes are equal, as on Linux, the test below already covers both.
  if (*code == EOPNOTSUPP) return true;
#endif
  // EEXIST is left out on purpose: a taken name is a real answer to the rename, not a sign that
  // the flag is unsupported.
  return *code == EINVAL || *code == ENOSYS || *code == ENOTSUP;
}

Status OpenedFolder::link(const std::filesystem::path& from,
                          const std::filesystem::path& to) const {
  const int dir = Native::fd(*this);
  // With no flags, a symbolic link is linked as itself. A taken `to` fails with EEXIST, so this
  // never replaces a file.
  if (::linkat(dir, from.c_str(), dir, to.c_str(), 0) != 0) {
    return std::unexpected(last_system_error());
  }
  return {};
}

Status OpenedFolder::remove(const std::filesystem::path& name) const {
  // With no flags, folders are refused, and a link is removed rather than what it points to.
  if (::unlinkat(Native::fd(*this), name.c_str(), 0) != 0) {
    return std::unexpected(last_system_error());
  }
  return {};
}

Status OpenedFolder::flush_file(const std::filesystem::path& name) const {
  Fd fd(::openat(Native::fd(*this), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return std::unexpected(last_system_error());
  // fsync writes out the file's data whichever descriptor wrote it, so one opened for reading is
  // enough.
  if (::fsync(fd.get()) != 0) return std::unexpected(last_system_error());
  return {};
}

Status OpenedFolder::flush() const {
  // Makes created, renamed and removed names last. The content of the files needs its own flush.
  if (::fsync(Native::fd(*this)) != 0) return std::unexpected(last_system_error());
  return {};
}

namespace {

Result<OpenedFolder> opened_at(int at, const std::filesystem::path& name,
                               const std::filesystem::path& shown, int flags) {
  const int fd = ::openat(at, name.c_str(), flags);
  if (fd < 0) return std::unexpected(last_system_error());
  return OpenedFolder::Native::adopt(fd, shown);
}

}  // namespace

Result<OpenedFolder> open_folder_for(const std::filesystem::path& dir, UserId user) {
  // The folder itself, links resolved: each of its parents is then a real folder, and one
  // that the user cannot write to stays as it is checked.
  const std::unique_ptr<char, decltype(&std::free)> real(::realpath(dir.c_str(), nullptr),
                                                         &std::free);
  if (!real) return std::unexpected(last_system_error());
  const std::filesystem::path resolved(real.get());
  const auto groups = groups_of(user);
  struct stat checked {};
  // For /srv/a/b this checks /srv/a/b, /srv/a, /srv and /, since whoever can change a parent could
  // put another folder in the place of the one below.
  for (std::filesystem::path at = resolved;; at = at.parent_path()) {
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0) return std::unexpected(last_system_error());
    if (at == resolved) checked = st;
    // Its owner may always change its rights. In a sticky folder (/tmp) only an entry's owner
    // may move or delete it, and the entry below was checked first.
    if (user_can_change(st, user, groups)) return std::unexpected(changeable(dir, at));
    // The root is its own parent, so the loop ends after checking it.
    if (at == at.parent_path()) break;
  }
  auto folder =
      opened_at(AT_FDCWD, resolved, resolved, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (!folder) return std::unexpected(folder.error());
  struct stat opened {};
  if (::fstat(OpenedFolder::Native::fd(*folder), &opened) != 0) {
    return std::unexpected(last_system_error());
  }
  // Device and inode together identify the folder. The walk went by path, so this ties its result
  // to the descriptor that is kept.
  if (opened.st_dev != checked.st_dev || opened.st_ino != checked.st_ino) {
    return std::unexpected(refused(dir, "it changed while it was checked"));
  }
  // The checks and the open used the resolved path; from here on messages show the path the caller
  // gave.
  OpenedFolder::Native::rename(*folder, dir);
  return folder;
}

Result<std::optional<FolderLock>> try_lock_folder(const OpenedFolder& folder,
                                                  const std::filesystem::path& name) {
  // The lock is taken through the descriptor, so it lands in the opened folder even if its path
  // now leads elsewhere.
  return posix::lock_in_folder(OpenedFolder::Native::fd(folder), name);
}

}  // namespace os
