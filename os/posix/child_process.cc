/*
 * Starts a child by fork and exec with its standard streams on pipes, and supplies the reading,
 * waiting and killing that the portable part of Child builds on. The process id is the shared
 * state: start stores it once the exec has succeeded, wait_for_child clears it, and kill and the
 * destructor act only while it is positive.
 */
#include "os/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "os/child_process_native.h"
#include "os/posix/fd.h"

namespace os {

using posix::Fd;

struct Child::Impl {
  // Positive only while there is a child still to be waited for; once reaped, its number may
  // belong to another process.
  pid_t pid = -1;
  Fd in, out, err;
  ChildOutput output;
  bool own_group = false;
};

ChildOutput& child_output(Child::Impl& impl) { return impl.output; }

std::size_t read_child(Child::Impl& impl, ChildStream stream, char* buffer, std::size_t size) {
  const int fd = stream == ChildStream::Out ? impl.out.get() : impl.err.get();
  for (;;) {
    const ssize_t n = ::read(fd, buffer, size);
    if (n < 0 && errno == EINTR) continue;
    return n > 0 ? static_cast<std::size_t>(n) : 0;
  }
}

bool wait_child_output(Child::Impl& impl, std::chrono::steady_clock::time_point deadline,
                       std::size_t& /*most*/) {
  for (;;) {
    // Rounded up, so 0.4 ms left becomes a 1 ms poll; rounding down would give 0 and report the
    // deadline as passed too early.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd watched{impl.out.get(), POLLIN, 0};
    const int ready = ::poll(&watched, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    // A failed poll is left to the read, which then reports the end.
    return ready != 0;
  }
}

void close_child_stdout(Child::Impl& impl) { impl.out.reset(); }

Result<int> wait_for_child(Child::Impl& impl) {
  int status = 0;
  pid_t waited;
  do {
    waited = ::waitpid(impl.pid, &status, 0);
  } while (waited < 0 && errno == EINTR);
  // Cleared even when the wait failed, so the destructor neither signals nor waits for this id
  // again.
  impl.pid = -1;
  if (waited < 0) return std::unexpected(last_system_error());
  // An exit with 3 gives 3; an end by SIGKILL (9) gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

Child::Child(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Child::Child(Child&&) noexcept = default;
Child& Child::operator=(Child&&) noexcept = default;

Child::~Child() {
  if (impl_ && impl_->pid > 0) {
    // The kill comes first so that the wait after it, which keeps the child from staying a zombie,
    // does not last as long as the child would have run.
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
  // Pointers are taken only once argv_storage is complete, since its growth could move the
  // strings. Doing this before the fork spares the child any allocation.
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
    // Changing directory before the exec means a relative program path is resolved against cwd,
    // not the parent's directory.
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
  // While the parent held its own write end, the read below would never see the end of the pipe
  // after a successful exec.
  report_write.reset();
  int child_errno = 0;
  ssize_t n;
  do {
    n = ::read(report_read.get(), &child_errno, sizeof child_errno);
  } while (n < 0 && errno == EINTR);
  // A whole int is the errno of a failed chdir or exec; a successful exec closes the pipe and the
  // read gives 0. The failed child is reaped here because impl->pid is still unset, so the
  // destructor would skip it.
  if (n == sizeof child_errno) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return std::unexpected(IoError::system(child_errno));
  }
  impl->pid = pid;
  return Child(std::move(impl));
}

Status Child::write_stdin(std::string_view bytes) {
  // A pipe may take only part of the bytes, so the loop goes on with the rest.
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

unsigned long Child::id() const { return static_cast<unsigned long>(impl_->pid); }

void Child::kill() {
  // A negative id addresses the whole group: -4321 signals every member of group 4321.
  if (impl_->pid > 0) ::kill(impl_->own_group ? -impl_->pid : impl_->pid, SIGKILL);
}

}  // namespace os
