#include "transaction/journal.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "os/fs.h"
#include "os/platform.h"
#include "os/spawn.h"
#include "os/text.h"
#include "transaction/release_record.h"
#include "transaction/undone_release.h"
#include "transaction/update_lock.h"

namespace quill::updater {

using std::filesystem::path;

namespace {

constexpr std::string_view kName = ".quill-swap-journal";
constexpr std::string_view kTempName = ".quill-swap-journal.tmp";
constexpr std::string_view kHeader = "quill-updater swap journal 2";
// The earlier version's journal, still mended: it names no staged copy.
constexpr std::string_view kLegacyHeader = "quill-updater swap journal 1";
constexpr std::string_view kEnd = "end";
constexpr std::string_view kLockName = ".quill-swap-lock";

// `name` as the folder's file system compares it: Windows' and macOS's fold letter case, so
// that .QUILL-SWAP-LOCK there is the lock file itself.
std::string compared(const path& name) {
  const std::string text = os::arg_from_path(name);
  if (os::platform() == os::Platform::Linux) return text;
  return os::ascii_lowercase(text);
}

// Whether `name` is a record: the install's, or an AppImage's (".<AppImage>.quill-release-time").
bool is_record_name(std::string_view name) {
  return name.starts_with('.') && name.ends_with(kRecordName);
}

// Whether `name` is one of a record's own copies: staged (".new", or ".new-N" when that was
// taken, free_names.h) or, on trial, the installed one set aside (".old", ".old-N").
bool is_record_copy_name(std::string_view name) {
  for (const std::string_view suffix : {".new", ".old"}) {
    const std::size_t at = name.rfind(suffix);
    if (at == std::string_view::npos || !is_record_name(name.substr(0, at))) continue;
    const std::string_view rest = name.substr(at + suffix.size());
    if (rest.empty() ||
        (rest.size() > 1 && rest.front() == '-' &&
         rest.substr(1).find_first_not_of("0123456789") == std::string_view::npos)) {
      return true;
    }
  }
  return false;
}

// A name as one field: its raw form, with blanks, control bytes and '%' as %XX.
std::string encoded(const path& name) {
  std::string field;
  for (const char c : os::arg_from_path(name)) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7f || c == '%') {
      char escape[4];
      std::snprintf(escape, sizeof escape, "%%%02X", byte);
      field += escape;
    } else {
      field += c;
    }
  }
  return field;
}

// The system would cut a name at a NUL or read a separator of either system as a folder:
// such a name could reach a file the swap never wrote down.
bool is_plain_raw_name(std::string_view raw) {
  return !raw.empty() && raw != "." && raw != ".." &&
         std::none_of(raw.begin(), raw.end(), [](char c) {
           const auto byte = static_cast<unsigned char>(c);
           return byte < 0x20 || byte == 0x7f || c == '/' || c == '\\';
         });
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A field's raw bytes, or nothing for a broken escape.
std::optional<std::string> decoded_text(std::string_view field) {
  std::string raw;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] != '%') {
      raw += field[i];
      continue;
    }
    if (i + 2 >= field.size()) return std::nullopt;
    const int high = hex_value(field[i + 1]);
    const int low = hex_value(field[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    raw += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return raw;
}

// A plain file name of the journal's folder, or nothing.
std::optional<path> decoded(std::string_view field) {
  const auto text = decoded_text(field);
  if (!text) return std::nullopt;
  const std::string& raw = *text;
  if (!is_plain_raw_name(raw)) return std::nullopt;
  const path name = os::path_from_arg(raw);
  // The record's own copies are named in it; the finisher's other files never are.
  if (name != name.filename() || name.has_root_path() ||
      (is_reserved_name(name) && !is_record_copy_name(compared(name)))) {
    return std::nullopt;
  }
  return name;
}

// "then stamp <version>", with its temporary file's name once one is picked.
std::string stamp_line(const FollowUps& then) {
  std::string line = "then stamp " + encoded(os::path_from_arg(*then.stamp_version));
  if (then.stamp_temp) line += " " + encoded(*then.stamp_temp);
  return line + "\n";
}

bool parse_stamp(const std::vector<std::string_view>& fields, FollowUps& then) {
  if (fields.size() != 3 && fields.size() != 4) return false;
  auto version = decoded_text(fields[2]);
  if (!version) return false;
  then.stamp_version = std::move(*version);
  if (fields.size() == 4) {
    auto temp = decoded(fields[3]);
    if (!temp) return false;
    then.stamp_temp = std::move(*temp);
  }
  return true;
}

std::vector<std::string_view> fields_of(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t blank = line.find(' ', start);
    fields.push_back(line.substr(start, blank - start));
    if (blank == std::string_view::npos) return fields;
    start = blank + 1;
  }
}

std::optional<std::uint64_t> number(std::string_view field) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
  if (error != std::errc() || end != field.data() + field.size() || field.empty()) {
    return std::nullopt;
  }
  return value;
}

std::string identity_line(std::string_view what, const path& name, const FileIdentity& identity) {
  return std::string(what) + " " + encoded(name) + " " + std::to_string(identity.volume) + " " +
         std::to_string(identity.index) + "\n";
}

// "made <staged> <volume> <index>": the identity of a pair's staged copy; "kept <aside>
// <volume> <index>": that of the installed file it sets aside.
std::string made_lines(const Journal& journal) {
  std::string text;
  for (const auto& pair : journal.pairs) {
    if (pair.made) text += identity_line("made", pair.staged, *pair.made);
    if (pair.kept) text += identity_line("kept", pair.aside, *pair.kept);
  }
  return text;
}

// A made or kept line given to the pair it names; false when it names none or is not one.
bool read_identity_line(const std::vector<std::string_view>& fields, Journal& journal) {
  if (fields.size() != 4) return false;
  const bool made = fields[0] == "made";
  const auto name = decoded(fields[1]);
  const auto volume = number(fields[2]);
  const auto index = number(fields[3]);
  if (!name || !volume || !index) return false;
  for (auto& pair : journal.pairs) {
    auto& identity = made ? pair.made : pair.kept;
    if ((made ? pair.staged : pair.aside) == *name && !identity) {
      identity = FileIdentity{*volume, *index};
      return true;
    }
  }
  return false;
}

}  // namespace

FileIdentity identity_of(const os::FileInfo& info) { return {info.volume, info.index}; }

path journal_path(const path& folder) { return folder / path(std::string(kName)); }

path update_lock_name() { return path(std::string(kLockName)); }

bool is_reserved_name(const path& name) {
  const std::string text = compared(name);
  return text == kName || text == kTempName || text == kLockName || is_record_name(text) ||
         text == kUndoneReleaseName || text == kUndoneReleaseTempName || is_record_copy_name(text);
}

bool is_one_file_name(const path& name) {
  const std::string raw = os::arg_from_path(name);
  return !raw.empty() && raw != "." && raw != ".." && raw.find_first_of("/\\") == std::string::npos;
}

bool journal_can_name(const path& name) {
  return is_plain_raw_name(os::arg_from_path(name)) && !is_reserved_name(name);
}

bool is_journal_name(const path& name) {
  const std::string text = compared(name);
  return text == kName || text == kTempName;
}

std::string journal_text(const Journal& journal) {
  std::string text(journal.legacy ? kLegacyHeader : kHeader);
  text += "\n";
  for (const auto& leftover : journal.leftovers) text += "leftover " + encoded(leftover) + "\n";
  for (const auto& pair : journal.pairs) {
    text += "pair " + encoded(pair.destination) + " " + encoded(pair.staged) + " " +
            encoded(pair.aside) + "\n";
  }
  text += made_lines(journal);
  if (journal.then.refresh_short_name_copy) text += "then refresh\n";
  if (journal.then.stamp_version) text += stamp_line(journal.then);
  if (journal.record) text += "record " + encoded(*journal.record) + "\n";
  if (journal.record_made) {
    text += "record-made " + std::to_string(journal.record_made->volume) + " " +
            std::to_string(journal.record_made->index) + "\n";
  }
  if (journal.record_aside) text += "record-aside " + encoded(*journal.record_aside) + "\n";
  text += journal.on_trial ? "on-trial\n" : journal.committed ? "committed\n" : "ready\n";
  text += kEnd;
  text += "\n";
  return text;
}

std::optional<Journal> parse_journal(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) return std::nullopt;  // a line is whole or not at all
    lines.push_back(text.substr(0, end));
    text.remove_prefix(end + 1);
  }
  if (lines.size() < 3 || lines.back() != kEnd) return std::nullopt;
  if (lines.front() != kHeader && lines.front() != kLegacyHeader) return std::nullopt;
  Journal journal;
  journal.legacy = lines.front() == kLegacyHeader;
  const std::string_view state = lines[lines.size() - 2];
  if (state != "ready" && state != "committed" && state != "on-trial") return std::nullopt;
  journal.committed = state != "ready";
  journal.on_trial = state == "on-trial";
  for (std::size_t i = 1; i + 2 < lines.size(); ++i) {
    const auto fields = fields_of(lines[i]);
    if (fields[0] == "then") {
      if (fields.size() == 2 && fields[1] == "refresh") {
        journal.then.refresh_short_name_copy = true;
      } else if (fields.size() >= 2 && fields[1] == "stamp") {
        if (!parse_stamp(fields, journal.then)) return std::nullopt;
      } else {
        return std::nullopt;
      }
      continue;
    }
    if (fields[0] == "record-made") {
      const auto volume = fields.size() == 3 ? number(fields[1]) : std::nullopt;
      const auto index = fields.size() == 3 ? number(fields[2]) : std::nullopt;
      if (!volume || !index || journal.record_made) return std::nullopt;
      journal.record_made = FileIdentity{*volume, *index};
      continue;
    }
    if (fields[0] == "made" || fields[0] == "kept") {
      if (journal.legacy || !read_identity_line(fields, journal)) return std::nullopt;
      continue;
    }
    std::vector<path> names;
    for (std::size_t f = 1; f < fields.size(); ++f) {
      auto name = decoded(fields[f]);
      if (!name) return std::nullopt;
      names.push_back(std::move(*name));
    }
    if (fields[0] == "leftover" && names.size() == 1) {
      journal.leftovers.push_back(names[0]);
    } else if (fields[0] == "pair" && names.size() == 3) {
      journal.pairs.push_back({names[0], names[1], names[2]});
    } else if (fields[0] == "record" && names.size() == 1 && !journal.record) {
      journal.record = names[0];
    } else if (fields[0] == "record-aside" && names.size() == 1 && !journal.record_aside) {
      journal.record_aside = names[0];
    } else {
      return std::nullopt;
    }
  }
  // A set-aside record belongs to a staged one, and only a trial sets one aside before the
  // commit is over.
  if ((journal.record_aside || journal.record_made) && !journal.record) return std::nullopt;
  return journal;
}

std::optional<JournalEntry> record_entry(const Journal& journal) {
  if (!journal.record || !journal.record_aside) return std::nullopt;
  return JournalEntry{record_of_copy(*journal.record), *journal.record, *journal.record_aside,
                      journal.record_made};
}

os::Result<std::optional<Journal>> read_journal(FileOps& ops) {
  const path name{std::string(kName)};
  const path file = journal_path(ops.folder());
  const auto info = ops.symlink_metadata(name);
  if (!info) {
    if (info.error().kind() == os::ErrorKind::NotFound) return std::optional<Journal>();
    return std::unexpected(info.error());
  }
  const auto not_a_journal = [&] {
    return std::unexpected(os::IoError::custom(
        os::ErrorKind::InvalidData, os::display_text(file) + " is not a swap journal; left alone"));
  };
  if (info->type != os::FileType::Regular) return not_a_journal();
  const auto text = ops.read_file(name);
  if (!text) {
    return std::unexpected(os::IoError::custom(
        text.error().kind(),
        os::display_text(file) + " could not be read: " + text.error().display()));
  }
  auto journal = parse_journal(*text);
  if (!journal) return not_a_journal();
  return journal;
}

os::Status write_journal(const Journal& journal, FileOps& ops) {
  if (!ops.holds_update_lock()) return std::unexpected(not_locked(ops));
  const path temp{std::string(kTempName)};
  // Only a run that ended while writing it leaves one.
  if (ops.symlink_metadata(temp)) {
    if (auto removed = ops.remove_file(temp); !removed) return removed;
  }
  if (auto written = ops.write_new_file(temp, journal_text(journal), std::nullopt); !written) {
    (void)ops.remove_file(temp);
    return written;
  }
  if (auto renamed = ops.rename_replacing(temp, path(std::string(kName))); !renamed) {
    (void)ops.remove_file(temp);
    return renamed;
  }
  return ops.flush_folder();
}

os::Status settle_journal(std::vector<path> leftovers, const FollowUps& then, FileOps& ops,
                          const std::optional<path>& record) {
  if (leftovers.empty() && then.empty() && !record) {
    auto removed = ops.remove_file(path(std::string(kName)));
    if (!removed && removed.error().kind() == os::ErrorKind::NotFound) return {};
    return removed;
  }
  Journal rest;
  rest.committed = true;
  rest.leftovers = std::move(leftovers);
  rest.then = then;
  rest.record = record;
  return write_journal(rest, ops);
}

}  // namespace quill::updater
