#pragma once
// Writing all of a buffer to a Windows handle (file or pipe) across partial writes.

#include <string_view>

#include "os/error.h"
#include "os/win32/win32.h"

namespace os::win32 {

Status write_all(HANDLE handle, std::string_view bytes);

}  // namespace os::win32
