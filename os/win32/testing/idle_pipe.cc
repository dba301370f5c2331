#include "os/testing/idle_pipe.h"

#include <utility>

#include "os/win32/win32.h"

namespace os {

namespace {

constexpr int kInstances = 4;

void close_all(const std::vector<std::intptr_t>& handles) {
  for (const auto h : handles) ::CloseHandle(reinterpret_cast<HANDLE>(h));
}

}  // namespace

IdlePipe::IdlePipe(IdlePipe&& other) noexcept
    : path_(std::move(other.path_)), handles_(std::exchange(other.handles_, {})) {}

IdlePipe::~IdlePipe() { close_all(handles_); }

Result<IdlePipe> make_idle_pipe(const std::filesystem::path& path) {
  const std::wstring name = L"\\\\.\\pipe\\" + path.filename().native();
  std::vector<std::intptr_t> handles;
  for (int i = 0; i < kInstances; ++i) {
    // A client may open a listening instance before the server connects it; nothing is ever
    // written, so a read on it waits.
    HANDLE h = ::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT,
                                  PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      const IoError error = last_system_error();
      close_all(handles);
      return std::unexpected(error);
    }
    handles.push_back(reinterpret_cast<std::intptr_t>(h));
  }
  return IdlePipe(std::filesystem::path(name), std::move(handles));
}

std::filesystem::path device_path() { return L"\\\\.\\NUL"; }

}  // namespace os
