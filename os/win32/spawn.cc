/*
 * Starts a program and then waits for its end, lets it go, or watches it for a limited time. All
 * three ways go through create_process, which lends the child inheritable copies of this process's
 * standard handles and drops them once the start returns. A local Handle owns the process handle,
 * so returning closes it without ending the program.
 */
#include "os/spawn.h"

#include <charconv>

#include "os/win32/handle.h"
#include "os/win32/start_process.h"
#include "os/win32/wide.h"

namespace os {

using win32::Handle;

namespace {

// A copy of one of this process's standard handles that a child may inherit; invalid when the
// process has none.
Handle inheritable_copy(DWORD which) {
  const HANDLE original = ::GetStdHandle(which);
  // GetStdHandle gives null when there is no such handle and INVALID_HANDLE_VALUE when it fails.
  if (original == nullptr || original == INVALID_HANDLE_VALUE) return Handle();
  HANDLE copy = nullptr;
  // TRUE makes only the copy inheritable; the original keeps its setting. A failed copy counts as
  // no handle, and the start goes on.
  if (!::DuplicateHandle(::GetCurrentProcess(), original, ::GetCurrentProcess(), &copy, 0, TRUE,
                         DUPLICATE_SAME_ACCESS)) {
    return Handle();
  }
  return Handle(copy);
}

Result<Handle> create_process(const SpawnRequest& request, std::string* note = nullptr) {
  const Handle in = inheritable_copy(STD_INPUT_HANDLE);
  const Handle out = inheritable_copy(STD_OUTPUT_HANDLE);
  const Handle err = inheritable_copy(STD_ERROR_HANDLE);
  // The request borrows raw handles and the cwd pointer, so the three copies and `request` must
  // outlive start_process.
  win32::StartRequest start{.program = request.program,
                            .args = {},
                            .cwd = request.cwd ? request.cwd->c_str() : nullptr,
                            .in = in.get(),
                            .out = out.get(),
                            .err = err.get(),
                            .flags = 0,
                            .note = note};
  for (const auto& arg : request.args) start.args.push_back(win32::wide_from_wtf8(arg));
  return win32::start_process(start);
}

}  // namespace

std::string ExitStatus::display() const {
  // Codes with the top bit set, as NTSTATUS failures have, read better in hex: 3 shows as "exit
  // code: 3", 3221225477 as "exit code: 0xc0000005".
  if ((code & 0x80000000ul) == 0) return "exit code: " + std::to_string(code);
  char hex[16];
  const auto end = std::to_chars(hex, hex + sizeof hex, code, 16).ptr;
  // to_chars writes no terminating zero, so the string is built from the two pointers.
  return "exit code: 0x" + std::string(hex, end);
}

Result<ExitStatus> spawn_and_wait(const SpawnRequest& request) {
  auto process = create_process(request);
  if (!process) return std::unexpected(process.error());
  if (::WaitForSingleObject(process->get(), INFINITE) == WAIT_FAILED) {
    return std::unexpected(last_system_error());
  }
  // Read only after the wait, since a running process reports STILL_ACTIVE.
  DWORD code = 0;
  if (!::GetExitCodeProcess(process->get(), &code)) return std::unexpected(last_system_error());
  return ExitStatus{.code = code, .signal = {}};
}

Result<std::string> spawn_and_release(const SpawnRequest& request) {
  std::string note;
  auto process = create_process(request, &note);
  if (!process) return std::unexpected(process.error());
  return note;  // the handle closes here; the program runs on
}

// `watch` must lie between 0 and 4294967294 ms: it is cast to a DWORD, where 4294967295 means wait
// forever.
Result<StartWatch> spawn_and_watch(const SpawnRequest& request, std::chrono::milliseconds watch) {
  StartWatch outcome;
  auto process = create_process(request, &outcome.note);
  if (!process) return std::unexpected(process.error());
  const auto started = std::chrono::steady_clock::now();
  // The exit code alone cannot say "still running": a program may end with STILL_ACTIVE.
  const DWORD waited = ::WaitForSingleObject(process->get(), static_cast<DWORD>(watch.count()));
  outcome.after = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);
  // `ended` stays unset for a program still running. With a 500 ms watch, one that exits with 3
  // after 120 ms gives `after` near 120 and `ended` holding 3.
  if (waited == WAIT_TIMEOUT) return outcome;
  if (waited != WAIT_OBJECT_0) return std::unexpected(last_system_error());
  DWORD code = 0;
  if (!::GetExitCodeProcess(process->get(), &code)) return std::unexpected(last_system_error());
  outcome.ended = ExitStatus{.code = code, .signal = {}};
  return outcome;  // the handle closes here
}

// The inverse of the conversion in create_process, so a path with unpaired surrogates reaches the
// child unchanged.
std::string arg_from_path(const std::filesystem::path& path) {
  return win32::wtf8_from_wide(path.native());
}

}  // namespace os
