/*
 * Runs a child process with its three standard streams on pipes, and optionally in a job object so
 * that its descendants can be killed with it. Starting creates the job and the pipes first, then
 * the process; the caller then writes stdin, reads output and waits. The process handle marks a
 * child not yet waited for: waiting clears it, and the destructor kills and waits for a child that
 * still has it.
 */
#include "os/child_process.h"

#include <algorithm>

#include "os/child_process_native.h"
#include "os/win32/handle.h"
#include "os/win32/start_process.h"
#include "os/win32/wide.h"
#include "os/win32/write_all.h"

namespace os {

using win32::Handle;

struct Child::Impl {
  Handle process;
  Handle job;  // ChildGroup::Own: killed whole, and with this object
  // The parent's ends: in is written, out and err are read.
  Handle in, out, err;
  ChildOutput output;
};

namespace {

// A pipe whose child end is inheritable and whose parent end is not.
Status make_pipe(Handle& read_end, Handle& write_end, bool child_reads) {
  // CreatePipe applies this to both ends, so the parent's end is made non-inheritable afterwards.
  // If the child inherited the write end of its own stdin, closing it in the parent would never
  // show the child an end of input.
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE r = nullptr, w = nullptr;
  if (!::CreatePipe(&r, &w, &sa, 0)) return std::unexpected(last_system_error());
  read_end.reset(r);
  write_end.reset(w);
  ::SetHandleInformation(child_reads ? w : r, HANDLE_FLAG_INHERIT, 0);
  return {};
}

}  // namespace

ChildOutput& child_output(Child::Impl& impl) { return impl.output; }

std::size_t read_child(Child::Impl& impl, ChildStream stream, char* buffer, std::size_t size) {
  const HANDLE pipe = stream == ChildStream::Out ? impl.out.get() : impl.err.get();
  DWORD n = 0;
  // Blocks until there is data. A failure, including the broken pipe left when the last writer has
  // closed, is returned as 0, so callers see it as the end of output.
  if (!::ReadFile(pipe, buffer, static_cast<DWORD>(size), &n, nullptr)) return 0;
  return n;
}

// An anonymous pipe has no waitable read, so waiting means looking every few milliseconds.
bool wait_child_output(Child::Impl& impl, std::chrono::steady_clock::time_point deadline,
                       std::size_t& most) {
  for (;;) {
    DWORD available = 0;
    // A broken pipe is left to the read, which then reports the end.
    if (!::PeekNamedPipe(impl.out.get(), nullptr, 0, nullptr, &available, nullptr)) return true;
    if (available > 0) {
      // Caps the next read at what is already there, so it will not block: with most at 4096 and
      // 100 bytes waiting, most becomes 100.
      most = std::min<std::size_t>(most, available);
      return true;
    }
    // Checked after the look at the pipe, so even a deadline already past gets one look. Only
    // stdout is watched.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    ::Sleep(10);
  }
}

void close_child_stdout(Child::Impl& impl) { impl.out.reset(); }

Result<int> wait_for_child(Child::Impl& impl) {
  ::WaitForSingleObject(impl.process.get(), INFINITE);
  DWORD code = 0;
  if (!::GetExitCodeProcess(impl.process.get(), &code)) return std::unexpected(last_system_error());
  // Clearing the handle tells the destructor there is nothing left to kill. The job stays open
  // until the Impl goes, and closing it then ends any descendants still running.
  impl.process.reset();
  return static_cast<int>(code);
}

Child::Child(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Child::Child(Child&&) noexcept = default;
Child& Child::operator=(Child&&) noexcept = default;

Child::~Child() {
  // A moved-from object has no Impl, and a child already waited for has no process handle; both
  // are left alone.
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
    // Closing the last handle to the job kills what still runs in it, so descendants end even if
    // this process dies without cleaning up.
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!::SetInformationJobObject(impl->job.get(), JobObjectExtendedLimitInformation, &limits,
                                   sizeof limits)) {
      return std::unexpected(last_system_error());
    }
  }
  // These locals close the parent's copies of the child's ends on return. Were the write ends of
  // out and err kept open here, reads would never see the end of output. They must outlive the
  // retry loop, as the request holds only their raw handles.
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
    // An error without a system code counts as 0 and is therefore retried.
    const int error = process.error().code().value_or(0);
    const bool for_good = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
                          error == ERROR_ACCESS_DENIED || error == ERROR_BAD_EXE_FORMAT ||
                          error == ERROR_DIRECTORY || error == ERROR_INVALID_NAME;
    // At most three tries with 200 ms between them, so a lasting failure of another kind is
    // reported after about 400 ms of waiting.
    if (for_good || attempt == 3) return std::unexpected(process.error());
    ::Sleep(200);
  }
  return Child(std::move(impl));
}

Status Child::write_stdin(std::string_view bytes) {
  return win32::write_all(impl_->in.get(), bytes);
}

// Gives the child its end of input; a program that reads stdin to the end would otherwise go on
// waiting.
void Child::close_stdin() { impl_->in.reset(); }

// Needs the process handle, so it must be called before wait_for_child clears it.
unsigned long Child::id() const { return ::GetProcessId(impl_->process.get()); }

// With a job the whole group ends, without one only the process itself. Both calls only request
// the end, with exit code 1, and do not wait for it.
void Child::kill() {
  if (impl_->job.valid()) ::TerminateJobObject(impl_->job.get(), 1);
  if (impl_->process.valid()) ::TerminateProcess(impl_->process.get(), 1);
}

}  // namespace os
