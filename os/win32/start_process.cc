#include "os/win32/start_process.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "os/win32/command_line.h"
#include "os/win32/inherit_only.h"
#include "os/win32/long_path.h"

namespace os::win32 {

namespace {
bool usable(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }

// The program and the working directory must be shorter than MAX_PATH unless the machine
// enables long paths (and under Wine a longer one breaks the start): a deep one is given in its
// 8.3 form, where the volume has one that fits.
std::optional<std::wstring> short_form(std::wstring_view path) {
  if (path.size() < MAX_PATH - 1) return std::nullopt;
  const std::wstring extended = api_path(std::wstring(path));
  std::wstring buffer(extended.size() + 1, L'\0');
  const DWORD n =
      ::GetShortPathNameW(extended.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
  if (n == 0 || n >= buffer.size()) return std::nullopt;
  buffer.resize(n);
  if (buffer.starts_with(L"\\\\?\\UNC\\")) {
    buffer = L"\\\\" + buffer.substr(8);
  } else if (buffer.starts_with(L"\\\\?\\")) {
    buffer.erase(0, 4);
  }
  if (buffer.size() >= MAX_PATH - 1) return std::nullopt;
  return buffer;
}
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
  const auto short_program = short_form(request.program.native());
  const auto short_cwd = request.cwd ? short_form(request.cwd) : std::nullopt;
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(short_program ? short_program->c_str() : api_path(request.program).c_str(),
                        command_line.data(), nullptr, nullptr, inherit_only.has_value(), flags,
                        nullptr, short_cwd ? short_cwd->c_str() : request.cwd, &si.StartupInfo,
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
