/*
 * Runs single file operations on one folder through an opening made when the object is built.
 * Operations given a name pass through reach, which turns away anything but one plain name and
 * hands out the opening, or NotFound when there is none. Sources outside the folder come by path,
 * and user_ decides how they are opened. rename_with_retries repeats rename_no_replace, which can
 * fall back to link_file followed by remove_file.
 */
#include "transaction/file_ops.h"

#include <utility>

#include "os/process.h"
#include "os/regular_file.h"
#include "os/text.h"

namespace quill::updater {

using std::filesystem::path;

namespace {

// Far above any file a swap reads (a signed list of a million lines is about 100 MB), and low
// enough that a planted file cannot exhaust memory.
constexpr std::size_t kReadLimit = std::size_t{256} << 20;

// The folder a path names, spelt one way: "/opt/quill/" and "/opt/./quill" are "/opt/quill".
path folder_spelling(const path& dir) {
  path normal = dir.empty() ? path(".") : dir.lexically_normal();
  // lexically_normal keeps a trailing separator, which leaves the filename empty; taking the
  // parent drops it. A root such as "/" has no filename either, but must stay as it is.
  if (!normal.has_filename() && normal.has_parent_path() && normal != normal.root_path()) {
    normal = normal.parent_path();
  }
  return normal;
}

os::IoError not_there(const path& folder) {
  return os::IoError::custom(os::ErrorKind::NotFound,
                             "no folder " + os::display_text(folder) + " when the run began");
}

std::optional<os::OpenedFolder> opened_or_none(const path& folder) {
  auto opened = os::OpenedFolder::open(folder);
  if (!opened) return std::nullopt;
  return std::move(*opened);
}

}  // namespace

FileOps::FileOps(const path& folder) : path_(folder), opened_(opened_or_none(folder)) {}

// path_ is declared before opened_ and so is set first; the other order would ask a moved-from
// folder for its path.
FileOps::FileOps(os::OpenedFolder folder, std::optional<os::UserId> user)
    : path_(folder.path()), opened_(std::move(folder)), user_(user) {}

FileOps::~FileOps() = default;

// Compares spellings only and resolves no link: with the folder "/opt/quill", "/opt/quill/./a.txt"
// gives "a.txt", while a bare "a.txt" has the parent "." and gives nothing.
std::optional<path> FileOps::name_of(const path& file) const {
  const path normal = file.lexically_normal();
  const path parent = normal.has_parent_path() ? normal.parent_path() : path(".");
  if (normal.has_filename() && normal.filename() != ".." && normal.filename() != "." &&
      folder_spelling(parent) == folder_spelling(path_)) {
    return normal.filename();
  }
  return std::nullopt;
}

// The pointer leads into opened_, so it must not outlive this object. The name is checked first,
// so a bad one is PermissionDenied even when the folder is absent.
os::Result<const os::OpenedFolder*> FileOps::reach(const path& name) const {
  // One name of the folder: no separator or root, not "." or "..".
  if (name.empty() || name.has_parent_path() || name.has_root_path() || name == "." ||
      name == "..") {
    return std::unexpected(os::IoError::custom(
        os::ErrorKind::PermissionDenied,
        "refused " + os::display_text(name) + ": not a name in " + os::display_text(path_)));
  }
  if (!opened_) return std::unexpected(not_there(path_));
  return &*opened_;
}

os::Result<os::FileInfo> FileOps::symlink_metadata(const path& name) {
  const auto folder = reach(name);
  if (!folder) return std::unexpected(folder.error());
  return (*folder)->info(name, false);
}

os::Result<os::FileInfo> FileOps::metadata(const path& name) {
  const auto folder = reach(name);
  if (!folder) return std::unexpected(folder.error());
  return (*folder)->info(name, true);
}

os::Result<std::vector<path>> FileOps::list_directory() {
  if (!opened_) return std::unexpected(not_there(path_));
  return opened_->list();
}

os::Result<std::string> FileOps::read_file(const path& name) {
  const auto folder = reach(name);
  if (!folder) return std::unexpected(folder.error());
  return (*folder)->read(name, kReadLimit);
}

os::Result<std::string> FileOps::read_release_file(const path& file) {
  if (!user_) return os::read_regular_file(file, kReadLimit);
  auto source = os::open_source_file(file, *user_);
  if (!source) return std::unexpected(source.error());
  return os::read_source(*source, kReadLimit);
}

os::Status FileOps::rename_replacing(const path& from, const path& to) {
  const auto folder = reach(from);
  if (!folder) return std::unexpected(folder.error());
  if (const auto second = reach(to); !second) return std::unexpected(second.error());
  return (*folder)->rename(from, to, true);
}

os::Status FileOps::rename_no_replace(const path& from, const path& to) {
  const auto folder = reach(from);
  if (!folder) return std::unexpected(folder.error());
  if (const auto second = reach(to); !second) return std::unexpected(second.error());
  auto whole = (*folder)->rename(from, to, false);
  // Only the error that says a whole rename cannot be had leads to the halves; every other failure
  // goes back to the caller unchanged.
  if (whole || !os::OpenedFolder::is_not_whole(whole.error())) return whole;
  return rename_in_halves(from, to);
}

// The link comes first so that the file has a name throughout; removing first would lose it if the
// run ended in between. When `from` cannot be removed, the new name is taken back and the
// removal's error returned, whether or not taking it back worked.
os::Status FileOps::rename_in_halves(const path& from, const path& to) {
  if (auto linked = link_file(from, to); !linked) return linked;
  if (auto removed = remove_file(from); !removed) {
    (void)remove_file(to);
    return removed;
  }
  return {};
}

os::Status FileOps::link_file(const path& from, const path& to) {
  const auto folder = reach(from);
  if (!folder) return std::unexpected(folder.error());
  if (const auto second = reach(to); !second) return std::unexpected(second.error());
  return (*folder)->link(from, to);
}

os::Status FileOps::copy_file(const path& from, const path& to,
                              std::optional<os::Permissions> permissions,
                              const os::PieceSink* staged) {
  const auto folder = reach(to);
  if (!folder) return std::unexpected(folder.error());
  // A file of the install itself (the short-name copy's source) is opened in the folder too.
  const auto inside = name_of(from);
  if (!user_) {
    return inside ? (*folder)->copy_within(*inside, to, permissions, staged)
                  : (*folder)->copy_from(from, to, permissions, staged);
  }
  // For a user, the source is opened before anything is created, and copy_in gets that opening
  // instead of the path, so the file opened is the file copied.
  auto source =
      inside ? (*folder)->open_source(*inside, *user_) : os::open_source_file(from, *user_);
  if (!source) return std::unexpected(source.error());
  return (*folder)->copy_in(*source, to, permissions, staged);
}

os::Status FileOps::write_new_file(const path& name, std::string_view content,
                                   std::optional<os::Permissions> permissions) {
  const auto folder = reach(name);
  if (!folder) return std::unexpected(folder.error());
  return (*folder)->write_new(name, content, permissions);
}

os::Status FileOps::remove_file(const path& name) {
  const auto folder = reach(name);
  if (!folder) return std::unexpected(folder.error());
  auto removed = (*folder)->remove(name);
  // Only Windows has the attribute; a file that went meanwhile stays a failure of the removal.
  if (!removed && !user_ && os::clear_read_only((*folder)->path() / name)) {
    // One more try, made only after the attribute was cleared; its result replaces the first, so a
    // second failure is the one reported.
    removed = (*folder)->remove(name);
  }
  return removed;
}

os::Status FileOps::flush_file(const path& name) {
  const auto folder = reach(name);
  if (!folder) return std::unexpected(folder.error());
  return (*folder)->flush_file(name);
}

os::Status FileOps::flush_folder() {
  if (!opened_) return std::unexpected(not_there(path_));
  return opened_->flush();
}

void FileOps::pause(std::chrono::milliseconds duration) { os::sleep_for(duration); }

// Every failure is retried, whatever its kind. Pauses fall between attempts, not after the last:
// the default 40 attempts with 500 ms make 39 pauses, 19.5 seconds in all. retry.attempts must be
// at least 1, as only the loop sets the result.
os::Status rename_with_retries(FileOps& ops, const RetryPolicy& retry, const path& from,
                               const path& to) {
  os::Status renamed;
  for (int attempt = 1; attempt <= retry.attempts; ++attempt) {
    if (attempt > 1) ops.pause(retry.pause);
    renamed = ops.rename_no_replace(from, to);
    if (renamed) return renamed;
  }
  return renamed;
}

// Two failed lookups do not count as one file. The volume is compared too, since an index tells
// files apart only within its volume.
bool same_file(const os::Result<os::FileInfo>& a, const os::Result<os::FileInfo>& b) {
  // A volume that gives its files no index tells none apart.
  return a && b && a->index != 0 && a->volume == b->volume && a->index == b->index;
}

}  // namespace quill::updater
