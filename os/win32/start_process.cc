#include "os/win32/start_process.h"

#include <algorithm>
#include <optional>

#include "os/win32/command_line.h"
#include "os/win32/inherit_only.h"

namespace os::win32 {

namespace {
bool usable(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
}  // namespace

Result<Handle> start_process(const StartRequest& request) {
  std::vector<HANDLE> inherited;
  for (HANDLE h : {request.in, request.out, request.err}) {
    if (usable(h) && std::find(inherited.begin(), inherited.end(), h) == inherited.end()) {
      inherited.push_back(h);
    }
  }
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = usable(request.in) ? request.in : nullptr;
  si.StartupInfo.hStdOutput = usable(request.out) ? request.out : nullptr;
  si.StartupInfo.hStdError = usable(request.err) ? request.err : nullptr;

  std::optional<InheritOnly> inherit_only;
  DWORD flags = request.flags | (request.job != nullptr ? CREATE_SUSPENDED : 0);
  if (!inherited.empty()) {
    inherit_only.emplace(std::move(inherited));
    if (!inherit_only->ok()) return std::unexpected(last_system_error());
    si.lpAttributeList = inherit_only->attributes();
    flags |= EXTENDED_STARTUPINFO_PRESENT;
  }

  // CreateProcessW may write into the command line.
  std::wstring command_line = build_command_line(request.program.native(), request.args);
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(request.program.c_str(), command_line.data(), nullptr, nullptr,
                        inherit_only.has_value(), flags, nullptr, request.cwd, &si.StartupInfo,
                        &pi)) {
    return std::unexpected(last_system_error());
  }
  Handle process(pi.hProcess), thread(pi.hThread);
  if (request.job != nullptr) {
    if (!::AssignProcessToJobObject(request.job, pi.hProcess)) {
      const IoError error = last_system_error();
      ::TerminateProcess(pi.hProcess, 1);
      return std::unexpected(error);
    }
    ::ResumeThread(pi.hThread);
  }
  return process;
}

}  // namespace os::win32
