#include "os/child_process.h"

#include <algorithm>
#include <thread>

#include "os/win32/handle.h"
#include "os/win32/start_process.h"
#include "os/win32/wide.h"
#include "os/win32/write_all.h"

namespace os {

using win32::Handle;

struct Child::Impl {
  Handle process;
  Handle job;  // ChildGroup::Own: killed whole, and with this object
  Handle in, out, err;
  std::string out_buffer;
  bool out_ended = false;
  std::optional<std::chrono::steady_clock::time_point> deadline;
  bool timed_out = false;

  // One read of standard output into the buffer; false at its end, on an error or past the
  // deadline. An anonymous pipe has no waitable read, so a deadline means looking every few
  // milliseconds.
  bool read_more(std::size_t most) {
    if (deadline) {
      for (;;) {
        DWORD available = 0;
        if (!::PeekNamedPipe(out.get(), nullptr, 0, nullptr, &available, nullptr)) return false;
        if (available > 0) {
          most = std::min<std::size_t>(most, available);
          break;
        }
        if (std::chrono::steady_clock::now() >= *deadline) {
          timed_out = true;
          return false;
        }
        ::Sleep(10);
      }
    }
    char buffer[65536];
    DWORD n = 0;
    if (!::ReadFile(out.get(), buffer, static_cast<DWORD>(std::min(most, sizeof buffer)), &n,
                    nullptr) ||
        n == 0) {
      return false;
    }
    out_buffer.append(buffer, n);
    return true;
  }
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
                           const std::optional<std::filesystem::path>& cwd, ChildGroup group) {
  auto impl = std::make_unique<Impl>();
  if (group == ChildGroup::Own) {
    impl->job.reset(::CreateJobObjectW(nullptr, nullptr));
    if (!impl->job.valid()) return std::unexpected(last_system_error());
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!::SetInformationJobObject(impl->job.get(), JobObjectExtendedLimitInformation, &limits,
                                   sizeof limits)) {
      return std::unexpected(last_system_error());
    }
  }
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
                            .flags = 0,
                            .job = impl->job.valid() ? impl->job.get() : nullptr};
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
    if (!impl_->read_more(4096)) impl_->out_ended = true;
  }
}

std::optional<std::string> Child::read_stdout_exact(std::size_t size) {
  while (impl_->out_buffer.size() < size) {
    if (impl_->out_ended) return std::nullopt;
    if (!impl_->read_more(65536)) {
      impl_->out_ended = true;
      return std::nullopt;
    }
  }
  std::string bytes = impl_->out_buffer.substr(0, size);
  impl_->out_buffer.erase(0, size);
  return bytes;
}

void Child::set_read_deadline(std::chrono::steady_clock::time_point deadline) {
  impl_->deadline = deadline;
}

bool Child::read_timed_out() const { return impl_->timed_out; }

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
  if (impl_->job.valid()) ::TerminateJobObject(impl_->job.get(), 1);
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
