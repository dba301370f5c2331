/*
 * Turns the record of an undone release into a short text and back, and keeps it as one file in
 * the folder of the given FileOps. Reading is strict: a missing, extra or malformed part makes the
 * whole record absent. Writing goes through the temporary name, then a rename, then a folder
 * flush, so the text is never written directly under the record's name.
 */
#include "transaction/undone_release.h"

#include <algorithm>
#include <charconv>

namespace quill::updater {

using std::filesystem::path;

namespace {

constexpr std::string_view kHeader = "quill-updater undone release 1\n";

path record_path(FileOps&) { return path(std::string(kUndoneReleaseName)); }
path temp_path(FileOps&) { return path(std::string(kUndoneReleaseTempName)); }

// Bytes from 0x80 up pass, so UTF-8 text is accepted; without the cast, a signed char would make
// them negative and fail them.
bool printable(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return static_cast<unsigned char>(c) >= 0x20 && c != 0x7f;
  });
}

// The value of the line "<key> <value>" at the front of `text`, which is moved past it.
std::optional<std::string_view> take_line(std::string_view& text, std::string_view key) {
  if (!text.starts_with(key) || text.size() <= key.size() || text[key.size()] != ' ') {
    return std::nullopt;
  }
  const std::size_t end = text.find('\n');
  if (end == std::string_view::npos) return std::nullopt;
  // For the key release and the line "release abc", the line feed is at 11, so the value starts at
  // 8 and is 11 - 7 - 1 = 3 long.
  const std::string_view value = text.substr(key.size() + 1, end - key.size() - 1);
  text.remove_prefix(end + 1);
  return value;
}

}  // namespace

// The release must be printable text on one line: an empty one, or one with a line feed, gives a
// text that parse_undone_release turns down.
std::string undone_release_text(const UndoneRelease& undone) {
  return std::string(kHeader) + "release " + undone.release + "\nundone " +
         std::to_string(undone.undone_at) + "\n";
}

std::optional<UndoneRelease> parse_undone_release(std::string_view text) {
  if (!text.starts_with(kHeader)) return std::nullopt;
  text.remove_prefix(kHeader.size());
  const auto release = take_line(text, "release");
  const auto undone = take_line(text, "undone");
  if (!release || !undone || !text.empty() || !printable(*release)) return std::nullopt;
  SigningTime at = 0;
  const auto [end, error] = std::from_chars(undone->data(), undone->data() + undone->size(), at);
  // The number must fill the whole value: "12x" and "012" are refused, while a lone "0" passes.
  if (error != std::errc() || end != undone->data() + undone->size() || at < 0 ||
      at > kLastSigningTime || (undone->size() > 1 && undone->front() == '0')) {
    return std::nullopt;
  }
  return UndoneRelease{std::string(*release), at};
}

std::optional<UndoneRelease> read_undone_release(FileOps& ops) {
  // The lookup does not follow links, so a link under the record's name counts as no record.
  const auto info = ops.symlink_metadata(record_path(ops));
  if (!info || info->type != os::FileType::Regular) {
    return std::nullopt;
  }
  const auto text = ops.read_file(record_path(ops));
  if (!text) return std::nullopt;
  return parse_undone_release(*text);
}

os::Status write_undone_release(const UndoneRelease& undone, FileOps& ops) {
  const path temp = temp_path(ops);
  // Only a run that ended while writing it leaves one.
  if (ops.symlink_metadata(temp)) {
    if (auto removed = ops.remove_file(temp); !removed) return removed;
  }
  if (auto written = ops.write_new_file(temp, undone_release_text(undone), std::nullopt);
      !written) {
    (void)ops.remove_file(temp);
    return written;
  }
  if (auto renamed = ops.rename_replacing(temp, record_path(ops)); !renamed) {
    (void)ops.remove_file(temp);
    return renamed;
  }
  // A failure here is returned although the new record already stands under its name.
  return ops.flush_folder();
}

os::Status clear_undone_release(FileOps& ops) {
  if (!ops.symlink_metadata(record_path(ops))) return {};
  if (auto removed = ops.remove_file(record_path(ops)); !removed) return removed;
  return ops.flush_folder();
}

}  // namespace quill::updater
