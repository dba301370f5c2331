#pragma once
// Writing a release's version into a bundle's Info.plist.

#include <filesystem>
#include <string>
#include <string_view>

#include "file_ops.h"
#include "os/error.h"

namespace quill::updater {

enum class StampOutcome { stamped, no_version_keys };

// The form written into the plist: trimmed, every leading "v" dropped, cut before the first
// "-" or "+" (" v1.4.2-rc.1 " gives "1.4.2").
std::string shortened_version(std::string_view version);

// Puts the shortened version into the top-level string values of CFBundleVersion and
// CFBundleShortVersionString (XML-escaped), through a fresh file renamed over Info.plist;
// the rest of the file stays byte for byte. Fails, leaving the file alone, when the version
// holds a character XML cannot carry or the file's markup cannot be followed.
os::Result<StampOutcome> stamp_bundle_version(const std::filesystem::path& bundle_root,
                                              std::string_view version);
// The same through the bundle's opened Contents folder.
os::Result<StampOutcome> stamp_bundle_version(FileOps& contents, std::string_view version);

}  // namespace quill::updater
