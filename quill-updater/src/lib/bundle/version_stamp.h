#pragma once
// Writing a release's version into a bundle's Info.plist.

#include <filesystem>
#include <string>
#include <string_view>

#include "os/error.h"
#include "transaction/file_ops.h"

namespace quill::updater {

enum class StampOutcome { stamped, no_version_keys };

// The form written into the plist: trimmed, every leading "v" dropped, cut before the first
// "-" or "+" (" v1.4.2-rc.1 " gives "1.4.2").
std::string shortened_version(std::string_view version);

// Puts the shortened version into the top-level string values of CFBundleVersion and
// CFBundleShortVersionString (XML-escaped), through a fresh file renamed over Info.plist;
// the rest of the file stays byte for byte. Fails, leaving the file alone, when the version
// holds a character XML cannot carry or the file's markup cannot be followed. Taken under the
// update lock of the bundle's Contents/MacOS, once an interrupted swap there is mended.
os::Result<StampOutcome> stamp_bundle_version(const std::filesystem::path& bundle_root,
                                              std::string_view version);
// The same through the bundle's opened Contents folder.
os::Result<StampOutcome> stamp_bundle_version(FileOps& contents, std::string_view version);
// The same with the new file written under `temp`, a name from stamp_temp_name, which the
// caller has written down first so that an interrupted stamp's file is found again.
os::Result<StampOutcome> stamp_bundle_version(FileOps& contents, std::string_view version,
                                              const std::filesystem::path& temp);

// A free name in the Contents folder for the new Info.plist: Info.plist.new, or the next free
// Info.plist.new-N.
std::filesystem::path stamp_temp_name(FileOps& contents);
// Whether `name` is such a name: the only names a journal may have the repair delete there.
bool is_stamp_temp_name(const std::filesystem::path& name);

}  // namespace quill::updater
