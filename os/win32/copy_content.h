#pragma once
// A file's main stream copied into a new file through handles.

#include <filesystem>

#include "os/error.h"
#include "os/fs.h"

namespace os::win32 {

// Creates `to`, which must be free (a link standing there is not followed), with the content
// of `from`'s main stream, its attributes (read-only, hidden, system, archive) and its last
// write time; alternate data streams stay behind. `written`, when given, is handed each part
// once it is written.
Status copy_main_stream(const std::filesystem::path& from, const std::filesystem::path& to,
                        const PieceSink* written);

}  // namespace os::win32
