#pragma once
// Copying the rest of one open file into another: inside the kernel where the system and the
// two files allow it (copy_file_range, sendfile), else through a buffer.

#include "os/error.h"
#include "os/fs.h"

namespace os::posix {

Status copy_content(int in, int out);

// All of `in`, whose offset is at its start, into `out`, new and empty and open for reading too,
// handing `staged` the copy's own bytes in order: where the file system clones (btrfs, XFS), the
// clone read back; elsewhere the bytes as this process writes them, so that they are read once.
Status copy_content_handed(int in, int out, const PieceSink& staged);

}  // namespace os::posix
