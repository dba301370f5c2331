/*
 * Starts a program without waiting for it, and looks up programs by bare name. start_detached
 * gives the child the null device for all three standard streams and makes up to two attempts to
 * create it. find_program gathers folders in order of preference and returns the first candidate
 * path that exists.
 */
#include "os/detached.h"

#include <string>

#include "os/env.h"
#include "os/process.h"
#include "os/win32/handle.h"
#include "os/win32/long_path.h"
#include "os/win32/start_process.h"

namespace os {

using win32::Handle;

namespace {

// DETACHED_PROCESS | CREATE_BREAKAWAY_FROM_JOB: no console of ours, out of our job.
constexpr DWORD kDetachedFlags = 0x01000008;

Result<Handle> open_null_device() {
  // TRUE makes the handle inheritable, without which the child could not use it as a standard
  // stream.
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  Handle null_device(::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING,
                                   0, nullptr));
  if (!null_device.valid()) return std::unexpected(last_system_error());
  return null_device;
}

bool entry_exists(const std::filesystem::path& path) {
  return ::GetFileAttributesW(win32::api_path(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::optional<std::filesystem::path> system_folder(UINT(WINAPI* query)(LPWSTR, UINT)) {
  std::wstring buffer(MAX_PATH, L'\0');
  const UINT n = query(buffer.data(), static_cast<UINT>(buffer.size()));
  // On success the query returns the length without the terminator; when the buffer is too small
  // it returns the needed size, so a value not below 260 means there is no usable text.
  if (n == 0 || n >= buffer.size()) return std::nullopt;
  buffer.resize(n);
  return std::filesystem::path(buffer);
}

}  // namespace

Status start_detached(const std::filesystem::path& program,
                      const std::vector<std::filesystem::path>& args) {
  auto null_device = open_null_device();
  if (!null_device) return std::unexpected(null_device.error());
  win32::StartRequest start{.program = program,
                            .args = {},
                            .cwd = nullptr,
                            .in = null_device->get(),
                            .out = null_device->get(),
                            .err = null_device->get(),
                            .flags = kDetachedFlags};
  for (const auto& arg : args) start.args.push_back(arg.native());
  // A job that forbids breakaway (one cause among others) makes the first creation fail.
  auto created = win32::start_process(start);
  // The retry passes no creation flags; if it fails too, its error is the one reported.
  if (!created) {
    start.flags = 0;
    created = win32::start_process(start);
  }
  if (!created) return std::unexpected(created.error());
  return {};  // the handle closes here; the program runs on
}

std::optional<std::filesystem::path> find_program(const std::filesystem::path& bare_name) {
  std::filesystem::path name = bare_name;
  // `tool` becomes `tool.exe`, while `tool.cmd` stays as it is.
  if (!name.has_extension()) name += L".exe";
  std::vector<std::filesystem::path> folders;
  if (auto exe = executable_path()) folders.push_back(exe->parent_path());
  if (auto folder = system_folder(::GetSystemDirectoryW)) folders.push_back(*folder);
  if (auto folder = system_folder(::GetWindowsDirectoryW)) folders.push_back(*folder);
  if (auto path_var = env_path("PATH")) {
    const std::wstring& list = path_var->native();
    std::size_t begin = 0;
    while (begin <= list.size()) {
      // For `C:\a;;D:\b` the entries are `C:\a`, an empty one that is dropped, and `D:\b`. With no
      // further semicolon, min caps npos at the size, and begin then moves one past it, which ends
      // the loop.
      const std::size_t end = std::min(list.find(L';', begin), list.size());
      std::wstring entry = list.substr(begin, end - begin);
      if (entry.size() >= 2 && entry.front() == L'"' && entry.back() == L'"') {
        entry = entry.substr(1, entry.size() - 2);
      }
      if (!entry.empty()) folders.emplace_back(entry);
      begin = end + 1;
    }
  }
  for (const auto& folder : folders) {
    if (auto candidate = folder / name; entry_exists(candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace os
