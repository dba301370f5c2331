/*
 * Turns whole paths into changes within one opened folder. Each path to be changed goes through
 * name_in_folder, which compares its parent with the folder's path and hands back the bare file
 * name; folder_ then acts on that name alone. A path that does not fit comes back as a
 * PermissionDenied error before folder_ is asked to change anything.
 */
#include "folder_ops.h"

#include "os/text.h"

namespace quill::updater {

using std::filesystem::path;

namespace {

// The folder a path names, spelt one way: "/opt/quill/" and "/opt/./quill" are "/opt/quill".
path folder_spelling(const path& dir) {
  path normal = dir.lexically_normal();
  // lexically_normal keeps a trailing separator, seen here as an empty file name, so "/opt/quill/"
  // still needs parent_path to become "/opt/quill". A bare root has no file name either, but must
  // stay as it is.
  if (!normal.has_filename() && normal.has_parent_path() && normal != normal.root_path()) {
    normal = normal.parent_path();
  }
  return normal;
}

}  // namespace

os::Result<path> FolderOps::name_in_folder(const path& file) const {
  // The comparison is on spelling and follows no links. With the folder "/opt/quill",
  // "/opt/quill/./a.new" gives "a.new"; "/opt/quill/../a" becomes "/opt/a" and "/opt/quill/sub/a"
  // has another parent, so both are refused.
  const path normal = file.lexically_normal();
  if (normal.has_filename() && normal.filename() != ".." && normal.filename() != "." &&
      folder_spelling(normal.parent_path()) == folder_spelling(folder_.path())) {
    return normal.filename();
  }
  return std::unexpected(os::IoError::custom(
      os::ErrorKind::PermissionDenied,
      "refused " + os::display_text(file) + ": outside " + os::display_text(folder_.path())));
}

os::Status FolderOps::rename_replacing(const path& from, const path& to) {
  // Both names are settled before the rename, so a refusal of either leaves both files as they
  // were.
  const auto a = name_in_folder(from);
  if (!a) return std::unexpected(a.error());
  const auto b = name_in_folder(to);
  if (!b) return std::unexpected(b.error());
  return folder_.rename(*a, *b, true);
}

os::Status FolderOps::rename_no_replace(const path& from, const path& to) {
  const auto a = name_in_folder(from);
  if (!a) return std::unexpected(a.error());
  const auto b = name_in_folder(to);
  if (!b) return std::unexpected(b.error());
  return folder_.rename(*a, *b, false);
}

os::Status FolderOps::copy_file(const path& from, const path& to,
                                std::optional<os::Permissions> permissions) {
  const auto target = name_in_folder(to);
  if (!target) return std::unexpected(target.error());
  // A file of the install itself (the short-name copy's source) is opened in the folder too.
  const auto inside = name_in_folder(from);
  // For a source, lying outside the folder is no error: it only selects how the file is opened for
  // user_.
  auto source = inside ? folder_.open_source(*inside, user_) : os::open_source_file(from, user_);
  if (!source) return std::unexpected(source.error());
  return folder_.copy_in(*source, *target, permissions);
}

os::Status FolderOps::write_new_file(const path& file, std::string_view content) {
  const auto name = name_in_folder(file);
  if (!name) return std::unexpected(name.error());
  return folder_.write_new(*name, content);
}

os::Status FolderOps::remove_file(const path& file) {
  const auto name = name_in_folder(file);
  if (!name) return std::unexpected(name.error());
  return folder_.remove(*name);
}

os::Status FolderOps::flush_file(const path& file) {
  const auto name = name_in_folder(file);
  if (!name) return std::unexpected(name.error());
  return folder_.flush_file(*name);
}

os::Status FolderOps::flush_directory(const path& dir) {
  if (folder_spelling(dir) != folder_spelling(folder_.path())) {
    return std::unexpected(os::IoError::custom(
        os::ErrorKind::PermissionDenied,
        "refused " + os::display_text(dir) + ": not " + os::display_text(folder_.path())));
  }
  return folder_.flush();
}

}  // namespace quill::updater
