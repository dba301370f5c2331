#pragma once
// The one way the layer starts a program on Windows (waited for, let go, or driven through
// pipes): the command line, the standard handles and nothing else inherited.

#include <filesystem>
#include <string>
#include <vector>

#include "os/error.h"
#include "os/win32/handle.h"
#include "os/win32/win32.h"

namespace os::win32 {

struct StartRequest {
  std::filesystem::path program;
  std::vector<std::wstring> args;
  const wchar_t* cwd = nullptr;  // this process's own when null
  // Inheritable handles that become the child's standard streams; null or invalid: none.
  HANDLE in = nullptr;
  HANDLE out = nullptr;
  HANDLE err = nullptr;
  DWORD flags = 0;  // creation flags
  // A job object the process is put in before it runs (so before it can start anything).
  HANDLE job = nullptr;
};

// Starts the program; the started process's handle (its thread's is closed at once). The child
// inherits the standard handles given and no other handle of this process (the update log, the
// host's own standard pipes), whatever else is inheritable.
Result<Handle> start_process(const StartRequest& request);

}  // namespace os::win32
