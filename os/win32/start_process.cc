/*
 * Starts a process with CreateProcessW. start_process gathers the usable standard handles, limits
 * inheritance to them, builds the command line and looks for forms of the program path and working
 * directory that are short enough. It then creates the process, puts it in the job if there is
 * one, and returns its handle. The switch for 8.3 lookups is shared by the whole process.
 */
#include "os/win32/start_process.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <string>
#include <string_view>

#include "os/win32/command_line.h"
#include "os/win32/inherit_only.h"
#include "os/win32/long_path.h"
#include "os/win32/wide.h"

namespace os::win32 {

namespace {
bool usable(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }

// Atomic, because use_short_names may write it while a start on another thread reads it.
std::atomic<bool> short_names{true};

// The 8.3 form of a resolved path, when the volume has one shorter than kLongPathFrom.
std::optional<std::wstring> short_form(const std::wstring& full) {
  if (!short_names) return std::nullopt;
  const std::wstring extended = extended_path(full);
  // Sized for the extended path and its NUL; a longer answer is treated as no short form.
  std::wstring buffer(extended.size() + 1, L'\0');
  const DWORD n =
      ::GetShortPathNameW(extended.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
  // 0 is a failure; a count as large as the buffer or larger means the result did not fit. On
  // success the count leaves out the NUL.
  if (n == 0 || n >= buffer.size()) return std::nullopt;
  buffer.resize(n);
  // The UNC prefix is tested first because the plain prefix matches it too. `\\?\UNC\server\share`
  // becomes `\\server\share`, and `\\?\C:\dir` becomes `C:\dir`.
  if (buffer.starts_with(L"\\\\?\\UNC\\")) {
    buffer = L"\\\\" + buffer.substr(8);
  } else if (buffer.starts_with(L"\\\\?\\")) {
    buffer.erase(0, 4);
  }
  // Measured after the prefix is gone. A name without an 8.3 form comes back unshortened, so a
  // path may still be too long here.
  if (buffer.size() >= kLongPathFrom) return std::nullopt;
  return buffer;
}

// What CreateProcessW can take for a program or a working directory: the resolved path while
// it is short enough, else its 8.3 form; absent when neither.
std::optional<std::wstring> startable(const std::filesystem::path& path) {
  std::wstring full = resolved_path(path);
  if (full.size() < kLongPathFrom) return full;
  return short_form(full);
}

std::string too_long(const std::wstring& path) {
  return std::to_string(path.size()) +
         " characters, too long for a process start, and its "
         "volume has no short (8.3) name for it";
}
}  // namespace

void use_short_names(bool on) { short_names = on; }

Result<Handle> start_process(const StartRequest& request) {
  std::vector<HANDLE> inherited;
  // Output and error are often the same handle; it goes in the list once.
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
  // With a job, the process is created suspended, so that it runs no code before it is in the job.
  DWORD flags = request.flags | (request.job != nullptr ? CREATE_SUSPENDED : 0);
  if (!inherited.empty()) {
    inherit_only.emplace(std::move(inherited));
    if (!inherit_only->ok()) return std::unexpected(last_system_error());
    si.lpAttributeList = inherit_only->attributes();
    flags |= EXTENDED_STARTUPINFO_PRESENT;
  }

  // CreateProcessW may write into the command line.
  std::wstring command_line = build_command_line(request.program.native(), request.args);
  const auto program = startable(request.program);
  std::optional<std::wstring> cwd;
  if (request.cwd) {
    cwd = startable(request.cwd);
    // An empty `cwd` is passed on as null, which starts the child in this process's directory; the
    // start goes ahead and the note is the one trace of it.
    if (!cwd && request.note) {
      *request.note = "started without its working directory " +
                      wtf8_from_wide(resolved_path(request.cwd)) + ": " +
                      too_long(resolved_path(request.cwd));
    }
  }
  PROCESS_INFORMATION pi{};
  // The temporary string from extended_path lives until the whole call has ended, so its pointer
  // stays valid. With no handles to pass on, inherit_only is empty and inheritance is off
  // altogether.
  if (!::CreateProcessW(program ? program->c_str() : extended_path(request.program).c_str(),
                        command_line.data(), nullptr, nullptr, inherit_only.has_value(), flags,
                        nullptr, cwd ? cwd->c_str() : nullptr, &si.StartupInfo, &pi)) {
    const IoError error = last_system_error();
    if (program) return std::unexpected(error);
    // The error's own kind, and its code in the text, with what made the start fail.
    return std::unexpected(IoError::custom(
        error.kind(), "the program's path is " + too_long(resolved_path(request.program)) + ": " +
                          error.display()));
  }
  // Owned from here on, so both handles are closed on the failure path below, and the thread's
  // also on success.
  Handle process(pi.hProcess), thread(pi.hThread);
  if (request.job != nullptr) {
    if (!::AssignProcessToJobObject(request.job, pi.hProcess)) {
      // Saved before TerminateProcess, which may overwrite the last error. The child is still
      // suspended, so it is ended without having run.
      const IoError error = last_system_error();
      ::TerminateProcess(pi.hProcess, 1);
      return std::unexpected(error);
    }
    ::ResumeThread(pi.hThread);
  }
  return process;
}

}  // namespace os::win32
