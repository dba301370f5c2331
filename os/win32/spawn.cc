#include "os/spawn.h"

#include <charconv>
#include <optional>

#include "os/win32/command_line.h"
#include "os/win32/handle.h"
#include "os/win32/inherit_only.h"
#include "os/win32/wide.h"

namespace os {

using win32::Handle;

namespace {

// A copy of one of this process's standard handles that a child may inherit; invalid when the
// process has none.
Handle inheritable_copy(DWORD which) {
  const HANDLE original = ::GetStdHandle(which);
  if (original == nullptr || original == INVALID_HANDLE_VALUE) return Handle();
  HANDLE copy = nullptr;
  if (!::DuplicateHandle(::GetCurrentProcess(), original, ::GetCurrentProcess(), &copy, 0, TRUE,
                         DUPLICATE_SAME_ACCESS)) {
    return Handle();
  }
  return Handle(copy);
}

// The started process's handle; its thread handle is closed at once.
Result<Handle> create_process(const SpawnRequest& request) {
  const Handle in = inheritable_copy(STD_INPUT_HANDLE);
  const Handle out = inheritable_copy(STD_OUTPUT_HANDLE);
  const Handle err = inheritable_copy(STD_ERROR_HANDLE);
  // Only the standard handles go to the child, whatever else this process has open (the
  // update log among them).
  std::vector<HANDLE> inherited;
  for (const Handle* h : {&in, &out, &err}) {
    if (h->valid()) inherited.push_back(h->get());
  }

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = in.valid() ? in.get() : nullptr;
  si.StartupInfo.hStdOutput = out.valid() ? out.get() : nullptr;
  si.StartupInfo.hStdError = err.valid() ? err.get() : nullptr;

  std::optional<win32::InheritOnly> inherit_only;
  DWORD flags = 0;
  if (!inherited.empty()) {
    inherit_only.emplace(std::move(inherited));
    if (!inherit_only->ok()) return std::unexpected(last_system_error());
    si.lpAttributeList = inherit_only->attributes();
    flags |= EXTENDED_STARTUPINFO_PRESENT;
  }

  std::vector<std::wstring> wide_args;
  for (const auto& arg : request.args) wide_args.push_back(win32::wide_from_wtf8(arg));
  std::wstring command_line = win32::build_command_line(request.program.native(), wide_args);

  PROCESS_INFORMATION pi{};
  const BOOL created = ::CreateProcessW(
      request.program.c_str(), command_line.data(), nullptr, nullptr, inherit_only.has_value(),
      flags, nullptr, request.cwd ? request.cwd->c_str() : nullptr, &si.StartupInfo, &pi);
  const DWORD error = ::GetLastError();
  if (!created) return std::unexpected(IoError::system(static_cast<int>(error)));
  ::CloseHandle(pi.hThread);
  return Handle(pi.hProcess);
}

}  // namespace

std::string ExitStatus::display() const {
  if ((code & 0x80000000ul) == 0) return "exit code: " + std::to_string(code);
  char hex[16];
  const auto end = std::to_chars(hex, hex + sizeof hex, code, 16).ptr;
  return "exit code: 0x" + std::string(hex, end);
}

Result<ExitStatus> spawn_and_wait(const SpawnRequest& request) {
  auto process = create_process(request);
  if (!process) return std::unexpected(process.error());
  if (::WaitForSingleObject(process->get(), INFINITE) == WAIT_FAILED) {
    return std::unexpected(last_system_error());
  }
  DWORD code = 0;
  if (!::GetExitCodeProcess(process->get(), &code)) return std::unexpected(last_system_error());
  return ExitStatus{.code = code, .signal = {}};
}

Status spawn_and_release(const SpawnRequest& request) {
  auto process = create_process(request);
  if (!process) return std::unexpected(process.error());
  return {};  // the handle closes here; the program runs on
}

std::string arg_from_path(const std::filesystem::path& path) {
  return win32::wtf8_from_wide(path.native());
}

}  // namespace os
