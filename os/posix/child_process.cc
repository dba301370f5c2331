#include "os/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "os/posix/fd.h"

namespace os {

using posix::Fd;

struct Child::Impl {
  pid_t pid = -1;
  Fd in, out, err;
  bool own_group = false;
  std::string out_buffer;  // read ahead by read_stdout_line
  bool out_ended = false;
  std::optional<std::chrono::steady_clock::time_point> deadline;
  bool timed_out = false;

  // One read of standard output into the buffer; false at its end, on an error or past the
  // deadline.
  bool read_more(std::size_t most) {
    if (deadline) {
      for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            *deadline - std::chrono::steady_clock::now());
        pollfd watched{out.get(), POLLIN, 0};
        const int ready =
            left.count() <= 0 ? 0 : ::poll(&watched, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) timed_out = true;
        if (ready <= 0) return false;
        break;
      }
    }
    char buffer[65536];
    ssize_t n;
    do {
      n = ::read(out.get(), buffer, std::min(most, sizeof buffer));
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return false;
    out_buffer.append(buffer, static_cast<std::size_t>(n));
    return true;
  }
};

namespace {

// Reads until end of input; false on a read error.
void read_all(int fd, std::string& into) {
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    into.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace

Child::Child(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Child::Child(Child&&) noexcept = default;
Child& Child::operator=(Child&&) noexcept = default;
Child::~Child() {
  if (impl_ && impl_->pid > 0) {
    kill();
    int status = 0;
    ::waitpid(impl_->pid, &status, 0);
  }
}

Result<Child> Child::start(const std::filesystem::path& program,
                           const std::vector<std::string>& args,
                           const std::optional<std::filesystem::path>& cwd, ChildGroup group) {
  auto impl = std::make_unique<Impl>();
  impl->own_group = group == ChildGroup::Own;
  Fd child_in, child_out, child_err;
  if (auto ok = posix::make_pipe(child_in, impl->in); !ok) return std::unexpected(ok.error());
  if (auto ok = posix::make_pipe(impl->out, child_out); !ok) return std::unexpected(ok.error());
  if (auto ok = posix::make_pipe(impl->err, child_err); !ok) return std::unexpected(ok.error());
  // Exec failures travel back over a close-on-exec pipe.
  Fd report_read, report_write;
  if (auto ok = posix::make_pipe(report_read, report_write); !ok)
    return std::unexpected(ok.error());

  std::vector<std::string> argv_storage;
  argv_storage.push_back(program.native());
  argv_storage.insert(argv_storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_storage) argv.push_back(a.data());
  argv.push_back(nullptr);

  const pid_t pid = ::fork();
  if (pid < 0) return std::unexpected(last_system_error());
  if (pid == 0) {
    if (impl->own_group) ::setpgid(0, 0);
    ::dup2(child_in.get(), 0);
    ::dup2(child_out.get(), 1);
    ::dup2(child_err.get(), 2);
    ::signal(SIGPIPE, SIG_DFL);
    if (cwd && ::chdir(cwd->c_str()) != 0) {
      const int e = errno;
      (void)!::write(report_write.get(), &e, sizeof e);
      ::_exit(127);
    }
    ::execv(argv[0], argv.data());
    const int e = errno;
    (void)!::write(report_write.get(), &e, sizeof e);
    ::_exit(127);
  }
  // Both sides set the group, so that it exists before either goes on.
  if (impl->own_group) ::setpgid(pid, pid);
  report_write.reset();
  int child_errno = 0;
  ssize_t n;
  do {
    n = ::read(report_read.get(), &child_errno, sizeof child_errno);
  } while (n < 0 && errno == EINTR);
  if (n == sizeof child_errno) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return std::unexpected(IoError::system(child_errno));
  }
  impl->pid = pid;
  return Child(std::move(impl));
}

Status Child::write_stdin(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(impl_->in.get(), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_system_error());
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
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

unsigned long Child::id() const { return static_cast<unsigned long>(impl_->pid); }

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
  int status = 0;
  pid_t waited;
  do {
    waited = ::waitpid(impl_->pid, &status, 0);
  } while (waited < 0 && errno == EINTR);
  impl_->pid = -1;
  if (waited < 0) return std::unexpected(last_system_error());
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

void Child::kill() {
  if (impl_->pid > 0) ::kill(impl_->own_group ? -impl_->pid : impl_->pid, SIGKILL);
}

Result<ChildResult> run_captured(const std::filesystem::path& program,
                                 const std::vector<std::string>& args, std::string_view input,
                                 const std::optional<std::filesystem::path>& cwd) {
  auto child = Child::start(program, args, cwd, ChildGroup::Shared);
  if (!child) return std::unexpected(child.error());
  return child->finish(input);
}

}  // namespace os
