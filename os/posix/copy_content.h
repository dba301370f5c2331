#pragma once
// Copying the rest of one open file into another: inside the kernel where the system and the
// two files allow it (copy_file_range, sendfile), else through a buffer.

#include "os/error.h"

namespace os::posix {

Status copy_content(int in, int out);

}  // namespace os::posix
