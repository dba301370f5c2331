/*
 * Turns a release's signing time into a small text file and back, and moves that file into place
 * in two steps. The staging call writes the new record under a temporary name, and the placing
 * call later checks that it is whole and renames it over the name derived from its own. Reading
 * and placing share one strict parser, so text that fails to parse is neither reported as a time
 * nor installed.
 */
#include "transaction/release_record.h"

#include "os/spawn.h"
#include "os/text.h"
#include "release/release_check.h"

namespace quill::updater {

using std::filesystem::path;

namespace {

constexpr std::string_view kHeader = "quill-updater release record 1\nsigned ";

os::IoError not_a_record(const path& file) {
  return os::IoError::custom(os::ErrorKind::InvalidData,
                             os::display_text(file) + " is not a record of a signing time; " +
                                 "left alone" + std::string(kNothingChanged));
}

}  // namespace

path appimage_record_name(const path& appimage) {
  return os::path_from_arg("." + os::arg_from_path(appimage.filename()) + std::string(kRecordName));
}

// Cuts off whatever follows the last kRecordName, so ".A.quill-release-time.new-2" gives
// ".A.quill-release-time". Searching from the end keeps an AppImage name that itself contains that
// text intact. A name without it comes back unchanged.
path record_of_copy(const path& copy) {
  const std::string text = os::arg_from_path(copy);
  const std::size_t at = text.rfind(kRecordName);
  if (at == std::string::npos) return copy;
  return os::path_from_arg(text.substr(0, at + kRecordName.size()));
}

std::string record_text(SigningTime signed_at) {
  return std::string(kHeader) + std::to_string(signed_at) + "\n";
}

std::optional<SigningTime> parse_record(std::string_view text) {
  if (!text.starts_with(kHeader) || !text.ends_with('\n')) return std::nullopt;
  text.remove_prefix(kHeader.size());
  // The header ends in a space, so the newline matched above lies after it and is still here to
  // remove, even when no digits stand between them.
  text.remove_suffix(1);
  // Decimal digits alone, as written: no sign, blank, leading zero or other field.
  if (text.empty() || (text.size() > 1 && text.front() == '0') ||
      text.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  const auto time = read_signing_time("timestamp:" + std::string(text));
  if (!time) return std::nullopt;
  return *time;
}

os::Result<std::optional<SigningTime>> read_release_record(FileOps& ops, const path& name) {
  const path file = ops.folder() / name;
  // The name itself is examined, not what a link points to, so a symbolic link is refused below as
  // not regular.
  const auto info = ops.symlink_metadata(name);
  if (!info) {
    if (info.error().kind() == os::ErrorKind::NotFound) return std::optional<SigningTime>();
    return std::unexpected(info.error());
  }
  if (info->type != os::FileType::Regular) {
    return std::unexpected(not_a_record(file));
  }
  const auto text = ops.read_file(name);
  if (!text) {
    return std::unexpected(os::IoError::custom(
        text.error().kind(), os::display_text(file) + " could not be read: " +
                                 text.error().display() + std::string(kNothingChanged)));
  }
  const auto time = parse_record(*text);
  if (!time) return std::unexpected(not_a_record(file));
  return time;
}

os::Status stage_record(FileOps& ops, const path& staged, SigningTime signed_at) {
  return ops.write_new_file(staged, record_text(signed_at), std::nullopt);
}

// Success does not prove a rename: a missing, irregular or incomplete staged file also returns it,
// so settle_record looks whether the staged name has gone.
os::Status place_record(FileOps& ops, const path& staged) {
  const path& file = staged;
  const auto info = ops.symlink_metadata(file);
  // Gone once it was put in place.
  if (!info) {
    if (info.error().kind() == os::ErrorKind::NotFound) return {};
    return std::unexpected(info.error());
  }
  // Only a whole record replaces the installed one; anything else there is not ours.
  if (info->type != os::FileType::Regular) return {};
  const auto text = ops.read_file(file);
  if (!text) return std::unexpected(text.error());
  if (!parse_record(*text)) return {};
  if (auto placed = ops.rename_replacing(file, record_of_copy(file)); !placed) return placed;
  // The rename must be on disk before the caller drops the record from the journal.
  return ops.flush_folder();
}

}  // namespace quill::updater
