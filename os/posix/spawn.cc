#include "os/spawn.h"

#include "os/helper_run.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <time.h>

#include <cerrno>
#include <cstdint>

#include "os/posix/fd.h"

namespace os {

using posix::Fd;

namespace {

const char* signal_name(int signal) {
  switch (signal) {
    case SIGHUP:
      return "SIGHUP";
    case SIGINT:
      return "SIGINT";
    case SIGQUIT:
      return "SIGQUIT";
    case SIGILL:
      return "SIGILL";
    case SIGTRAP:
      return "SIGTRAP";
    case SIGABRT:
      return "SIGABRT";
    case SIGBUS:
      return "SIGBUS";
    case SIGFPE:
      return "SIGFPE";
    case SIGKILL:
      return "SIGKILL";
    case SIGUSR1:
      return "SIGUSR1";
    case SIGSEGV:
      return "SIGSEGV";
    case SIGUSR2:
      return "SIGUSR2";
    case SIGPIPE:
      return "SIGPIPE";
    case SIGALRM:
      return "SIGALRM";
    case SIGTERM:
      return "SIGTERM";
    case SIGCHLD:
      return "SIGCHLD";
    case SIGCONT:
      return "SIGCONT";
    case SIGSTOP:
      return "SIGSTOP";
    case SIGTSTP:
      return "SIGTSTP";
    case SIGTTIN:
      return "SIGTTIN";
    case SIGTTOU:
      return "SIGTTOU";
    case SIGURG:
      return "SIGURG";
    case SIGXCPU:
      return "SIGXCPU";
    case SIGXFSZ:
      return "SIGXFSZ";
    case SIGVTALRM:
      return "SIGVTALRM";
    case SIGPROF:
      return "SIGPROF";
    case SIGWINCH:
      return "SIGWINCH";
    case SIGIO:
      return "SIGIO";
    case SIGSYS:
      return "SIGSYS";
    default:
      return nullptr;
  }
}

// Everything the child needs, built before the fork: after it only async-signal-safe calls
// are made.
struct Prepared {
  std::string program;
  std::vector<std::string> storage;
  std::vector<char*> argv;
  std::optional<std::string> cwd;
};

Prepared prepare(const SpawnRequest& request) {
  Prepared p;
  std::error_code ec;
  // The child changes its directory before exec: resolve a relative program here first.
  const auto program =
      request.cwd ? std::filesystem::absolute(request.program, ec) : request.program;
  p.program = ec ? request.program.native() : program.native();
  p.storage.push_back(request.program.native());
  p.storage.insert(p.storage.end(), request.args.begin(), request.args.end());
  for (auto& arg : p.storage) p.argv.push_back(arg.data());
  p.argv.push_back(nullptr);
  if (request.cwd) p.cwd = request.cwd->native();
  return p;
}

[[noreturn]] void report_and_exit(int report_fd) {
  const int error = errno;
  (void)!::write(report_fd, &error, sizeof error);
  ::_exit(127);
}

// Puts `output_fd` on the child's standard output and error. Both descriptors are first moved
// above 2, so that neither is one of the streams it replaces.
void redirect_output(int& report_fd, int output_fd) {
  const int report = ::fcntl(report_fd, F_DUPFD_CLOEXEC, 3);
  if (report < 0) report_and_exit(report_fd);
  report_fd = report;
  const int output = ::fcntl(output_fd, F_DUPFD_CLOEXEC, 3);
  if (output < 0 || ::dup2(output, 1) < 0 || ::dup2(output, 2) < 0) report_and_exit(report_fd);
}

// In the forked child: the output streams when asked for, the working directory, then the
// program. A failure travels back over `report_fd`, which closes by itself on a successful exec.
[[noreturn]] void exec_child(const Prepared& p, int report_fd, int output_fd = -1) {
  ::signal(SIGPIPE, SIG_DFL);  // ignored here; the program gets the default back
  if (output_fd >= 0) redirect_output(report_fd, output_fd);
  if (p.cwd && ::chdir(p.cwd->c_str()) != 0) report_and_exit(report_fd);
  ::execv(p.program.c_str(), p.argv.data());
  report_and_exit(report_fd);
}

Result<pid_t> fork_checked() {
  const pid_t pid = ::fork();
  if (pid < 0) return std::unexpected(last_system_error());
  return pid;
}

// The errno the child reported, if any; returns once the child has exec'd or given up.
std::optional<int> read_report(Fd& read_end, Fd& write_end) {
  write_end.reset();
  int error = 0;
  ssize_t n;
  do {
    n = ::read(read_end.get(), &error, sizeof error);
  } while (n < 0 && errno == EINTR);
  if (n == sizeof error) return error;
  return std::nullopt;
}

Result<int> wait_for(pid_t pid) {
  int status = 0;
  pid_t waited;
  do {
    waited = ::waitpid(pid, &status, 0);
  } while (waited < 0 && errno == EINTR);
  if (waited < 0) return std::unexpected(last_system_error());
  return status;
}

// Starts the program and waits for its end. When `output_write` is open the program's output
// streams go there and `output_read`, the pipe's other end, is read into `output` meanwhile.
Result<ExitStatus> start_and_wait(const SpawnRequest& request, Fd output_write, Fd output_read,
                                  std::string* output) {
  const Prepared p = prepare(request);
  Fd report_read, report_write;
  if (auto ok = posix::make_pipe(report_read, report_write); !ok)
    return std::unexpected(ok.error());
  auto pid = fork_checked();
  if (!pid) return std::unexpected(pid.error());
  if (*pid == 0) exec_child(p, report_write.get(), output_write.get());
  output_write.reset();
  const auto exec_error = read_report(report_read, report_write);
  if (output_read.valid()) {
    constexpr std::size_t kHelperOutputLimit = 64 * 1024;
    *output = posix::read_to_end(output_read.get(), kHelperOutputLimit).value_or("");
  }
  auto status = wait_for(*pid);
  if (exec_error) return std::unexpected(IoError::system(*exec_error));
  if (!status) return std::unexpected(status.error());
  if (WIFSIGNALED(*status)) return ExitStatus{.code = 0, .signal = WTERMSIG(*status)};
  return ExitStatus{.code = static_cast<unsigned long>(WEXITSTATUS(*status)), .signal = {}};
}

// What the watching process tells this one, in one write.
struct WatchReport {
  enum Kind : std::int32_t { not_started, exited, signalled, running } kind = not_started;
  std::int32_t value = 0;  // errno, exit status or signal
  std::int64_t after_ms = 0;
};

std::int64_t monotonic_ms() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// In the watching process: starts the program, waits for its exec, then polls for its end
// until `watch_ms` have passed. Leaving then hands a program still running to init.
[[noreturn]] void watch_child(const Prepared& p, int report_fd, std::int64_t watch_ms) {
  WatchReport report;
  const auto send = [&] {
    (void)!::write(report_fd, &report, sizeof report);
    ::_exit(0);
  };
  Fd exec_read, exec_write;
  if (!posix::make_pipe(exec_read, exec_write)) {
    report.value = errno;
    send();
  }
  const pid_t program = ::fork();
  if (program < 0) {
    report.value = errno;
    send();
  }
  if (program == 0) exec_child(p, exec_write.get());
  if (const auto exec_error = read_report(exec_read, exec_write)) {
    (void)wait_for(program);
    report.value = *exec_error;
    send();
  }
  const std::int64_t started = monotonic_ms();
  for (;;) {
    int status = 0;
    const pid_t waited = ::waitpid(program, &status, WNOHANG);
    const std::int64_t elapsed = monotonic_ms() - started;
    if (waited == program) {
      report.kind = WIFSIGNALED(status) ? WatchReport::signalled : WatchReport::exited;
      report.value = WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status);
      report.after_ms = elapsed;
      send();
    }
    if (elapsed >= watch_ms || (waited < 0 && errno != EINTR)) {
      report.kind = WatchReport::running;
      report.after_ms = elapsed;
      send();
    }
    const timespec pause{.tv_sec = 0, .tv_nsec = 5 * 1000 * 1000};
    ::nanosleep(&pause, nullptr);
  }
}

}  // namespace

std::string ExitStatus::display() const {
  if (!signal) return "exit status: " + std::to_string(code);
  std::string text = "signal: " + std::to_string(*signal);
  if (const char* name = signal_name(*signal)) text += std::string(" (") + name + ")";
  return text;
}

Result<ExitStatus> spawn_and_wait(const SpawnRequest& request) {
  return start_and_wait(request, Fd(), Fd(), nullptr);
}

Result<HelperOutcome> run_helper(const SpawnRequest& request) {
  Fd output_read, output_write;
  if (auto ok = posix::make_pipe(output_read, output_write); !ok)
    return std::unexpected(ok.error());
  HelperOutcome outcome;
  auto status =
      start_and_wait(request, std::move(output_write), std::move(output_read), &outcome.output);
  if (!status) return std::unexpected(status.error());
  outcome.status = *status;
  return outcome;
}

Result<std::string> spawn_and_release(const SpawnRequest& request) {
  const Prepared p = prepare(request);
  Fd report_read, report_write;
  if (auto ok = posix::make_pipe(report_read, report_write); !ok)
    return std::unexpected(ok.error());
  // Double fork: the program's parent is the short-lived middle process, so init reaps it
  // and this process never holds a zombie.
  auto middle = fork_checked();
  if (!middle) return std::unexpected(middle.error());
  if (*middle == 0) {
    const pid_t grandchild = ::fork();
    if (grandchild < 0) report_and_exit(report_write.get());
    if (grandchild == 0) exec_child(p, report_write.get());
    ::_exit(0);
  }
  (void)wait_for(*middle);
  if (const auto exec_error = read_report(report_read, report_write)) {
    return std::unexpected(IoError::system(*exec_error));
  }
  return std::string();
}

Result<StartWatch> spawn_and_watch(const SpawnRequest& request, std::chrono::milliseconds watch) {
  const Prepared p = prepare(request);
  Fd report_read, report_write;
  if (auto ok = posix::make_pipe(report_read, report_write); !ok)
    return std::unexpected(ok.error());
  auto watcher = fork_checked();
  if (!watcher) return std::unexpected(watcher.error());
  if (*watcher == 0) watch_child(p, report_write.get(), watch.count());
  report_write.reset();
  WatchReport report;
  ssize_t n;
  do {
    n = ::read(report_read.get(), &report, sizeof report);
  } while (n < 0 && errno == EINTR);
  (void)wait_for(*watcher);
  if (n != sizeof report) {
    return std::unexpected(
        IoError::custom(ErrorKind::Other, "the started program's watch ended early"));
  }
  StartWatch outcome{.ended = {}, .after = std::chrono::milliseconds(report.after_ms), .note = {}};
  switch (report.kind) {
    case WatchReport::not_started:
      return std::unexpected(IoError::system(report.value));
    case WatchReport::exited:
      outcome.ended = ExitStatus{.code = static_cast<unsigned long>(report.value), .signal = {}};
      break;
    case WatchReport::signalled:
      outcome.ended = ExitStatus{.code = 0, .signal = report.value};
      break;
    case WatchReport::running:
      break;
  }
  return outcome;
}

std::string arg_from_path(const std::filesystem::path& path) { return path.native(); }

}  // namespace os
