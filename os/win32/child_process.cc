#include "os/child_process.h"

#include <thread>

#include "os/win32/handle.h"
#include "os/win32/start_process.h"
#include "os/win32/wide.h"
#include "os/win32/write_all.h"

namespace os {

using win32::Handle;

struct Child::Impl {
  Handle process;
  Handle in, out, err;
  std::string out_buffer;
  bool out_ended = false;
};

namespace {

// A pipe whose child end is inheritable and whose parent end is not.
Status make_pipe(Handle& read_end, Handle& write_end, bool child_reads) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE r = nullptr, w = nullptr;
  if (!::CreatePipe(&r, &w, &sa, 0)) return std::unexpected(last_system_error());
  read_end.reset(r);
  write_end.reset(w);
  ::SetHandleInformation(child_reads ? w : r, HANDLE_FLAG_INHERIT, 0);
  return {};
}

void read_all(HANDLE h, std::string& into) {
  char buffer[65536];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(h, buffer, sizeof buffer, &n, nullptr) || n == 0) return;
    into.append(buffer, n);
  }
}

}  // namespace

Child::Child(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Child::Child(Child&&) noexcept = default;
Child& Child::operator=(Child&&) noexcept = default;
Child::~Child() {
  if (impl_ && impl_->process.valid()) {
    kill();
    ::WaitForSingleObject(impl_->process.get(), INFINITE);
  }
}

Result<Child> Child::start(const std::filesystem::path& program,
                           const std::vector<std::string>& args,
                           const std::optional<std::filesystem::path>& cwd) {
  auto impl = std::make_unique<Impl>();
  Handle child_in, child_out, child_err;
  if (auto ok = make_pipe(child_in, impl->in, true); !ok) return std::unexpected(ok.error());
  if (auto ok = make_pipe(impl->out, child_out, false); !ok) return std::unexpected(ok.error());
  if (auto ok = make_pipe(impl->err, child_err, false); !ok) return std::unexpected(ok.error());

  win32::StartRequest start{.program = program,
                            .args = {},
                            .cwd = cwd ? cwd->c_str() : nullptr,
                            .in = child_in.get(),
                            .out = child_out.get(),
                            .err = child_err.get(),
                            .flags = 0};
  for (const auto& a : args) start.args.push_back(win32::wide_from_wtf8(a));
  // Under load, Wine now and then fails a start that succeeds a moment later; a program that is
  // missing, denied or not a program fails for good at once.
  for (int attempt = 1;; ++attempt) {
    auto process = win32::start_process(start);
    if (process) {
      impl->process = std::move(*process);
      break;
    }
    const int error = process.error().code().value_or(0);
    const bool for_good = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
                          error == ERROR_ACCESS_DENIED || error == ERROR_BAD_EXE_FORMAT ||
                          error == ERROR_DIRECTORY || error == ERROR_INVALID_NAME;
    if (for_good || attempt == 3) return std::unexpected(process.error());
    ::Sleep(200);
  }
  return Child(std::move(impl));
}

Status Child::write_stdin(std::string_view bytes) {
  return win32::write_all(impl_->in.get(), bytes);
}

void Child::close_stdin() { impl_->in.reset(); }

void Child::close_stdout() {
  impl_->out.reset();
  impl_->out_buffer.clear();
  impl_->out_ended = true;
}

std::optional<std::string> Child::read_stdout_line() {
  for (;;) {
    if (auto lf = impl_->out_buffer.find('\n'); lf != std::string::npos) {
      std::string line = impl_->out_buffer.substr(0, lf);
      impl_->out_buffer.erase(0, lf + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    if (impl_->out_ended) return std::nullopt;
    char buffer[4096];
    DWORD n = 0;
    if (!::ReadFile(impl_->out.get(), buffer, sizeof buffer, &n, nullptr) || n == 0) {
      impl_->out_ended = true;
      continue;
    }
    impl_->out_buffer.append(buffer, n);
  }
}

std::optional<std::string> Child::read_stdout_exact(std::size_t size) {
  while (impl_->out_buffer.size() < size) {
    if (impl_->out_ended) return std::nullopt;
    char buffer[65536];
    DWORD n = 0;
    if (!::ReadFile(impl_->out.get(), buffer, sizeof buffer, &n, nullptr) || n == 0) {
      impl_->out_ended = true;
      return std::nullopt;
    }
    impl_->out_buffer.append(buffer, n);
  }
  std::string bytes = impl_->out_buffer.substr(0, size);
  impl_->out_buffer.erase(0, size);
  return bytes;
}

unsigned long Child::id() const { return ::GetProcessId(impl_->process.get()); }

Result<ChildResult> Child::finish(std::string_view input) {
  ChildResult result;
  std::thread writer([&] {
    (void)write_stdin(input);
    close_stdin();
  });
  std::thread err_reader([&] { read_all(impl_->err.get(), result.err); });
  result.out = std::move(impl_->out_buffer);
  if (!impl_->out_ended) read_all(impl_->out.get(), result.out);
  writer.join();
  err_reader.join();
  ::WaitForSingleObject(impl_->process.get(), INFINITE);
  DWORD code = 0;
  if (!::GetExitCodeProcess(impl_->process.get(), &code)) {
    return std::unexpected(last_system_error());
  }
  impl_->process.reset();
  result.exit_code = static_cast<int>(code);
  return result;
}

void Child::kill() {
  if (impl_->process.valid()) ::TerminateProcess(impl_->process.get(), 1);
}

Result<ChildResult> run_captured(const std::filesystem::path& program,
                                 const std::vector<std::string>& args, std::string_view input,
                                 const std::optional<std::filesystem::path>& cwd) {
  auto child = Child::start(program, args, cwd);
  if (!child) return std::unexpected(child.error());
  return child->finish(input);
}

}  // namespace os
