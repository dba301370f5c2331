#pragma once
// The record of when the installed release was signed, kept in the swap folder beside the
// trusted key, under a name no release file is ever installed as. It holds the time alone:
// the check it serves is "not older than what is installed", and the time needs no key to be
// read again (a kept signed list would be signed by a key that a rotation has since retired).
// It is trusted for where it lives: a run writes it only through the opened swap folder, which
// for a privileged run only root can change. The transaction changes it with the files it
// describes (replace_files.h), so that after any interruption and the repair they agree.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "os/error.h"
#include "release/signing_time.h"
#include "transaction/file_ops.h"

namespace quill::updater {

inline constexpr std::string_view kRecordName = ".quill-release-time";

// An AppImage's own record, beside it: ".<AppImage>.quill-release-time", so that two AppImages
// in one folder each keep theirs. A tree or bundle install keeps kRecordName.
std::filesystem::path appimage_record_name(const std::filesystem::path& appimage);
// The record a staged (".new", ".new-N") or set-aside (".old", ".old-N") copy of it is of.
std::filesystem::path record_of_copy(const std::filesystem::path& copy);

std::string record_text(SigningTime signed_at);
// Absent unless `text` is a whole record.
std::optional<SigningTime> parse_record(std::string_view text);

// The record in `ops`' folder: absent when there is none. Anything else at its name fails
// with an invalid-data error naming it (left alone: only the installer or root should change
// it), a read failure keeping its kind.
os::Result<std::optional<SigningTime>> read_release_record(
    FileOps& ops, const std::filesystem::path& name = std::filesystem::path(kRecordName));

// The new record written whole under `staged` (a free name of the folder), and later put over
// the record it is a copy of in one rename. A staged record that is not whole is not put in place.
os::Status stage_record(FileOps& ops, const std::filesystem::path& staged, SigningTime signed_at);
os::Status place_record(FileOps& ops, const std::filesystem::path& staged);

}  // namespace quill::updater
