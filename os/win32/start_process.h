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
  // Where to say what the start did otherwise than asked (a working directory left out).
  std::string* note = nullptr;
};

// A program path or working directory of kLongPathFrom characters or more is given in its 8.3
// form, where the volume has one that fits (8.3 names are off by default on every volume but
// the system's). Without one, a program is started through its \\?\ form, and the error of a
// failed start says why; a working directory is left out (the child starts in this process's)
// and `note` says so.
//
// Starts the program; the started process's handle (its thread's is closed at once). The child
// inherits the standard handles given and no other handle of this process (the update log, the
// host's own standard pipes), whatever else is inheritable.
Result<Handle> start_process(const StartRequest& request);

// Tests: off, starts find no 8.3 forms, as on a volume without them (Wine always makes them).
void use_short_names(bool on);

}  // namespace os::win32
