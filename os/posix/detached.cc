#include "os/detached.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "os/env.h"
#include "os/posix/fd.h"
#include "os/posix/portable.h"
#include "os/process.h"

namespace os {

using posix::Fd;

namespace {

// Reports errno to the starting process over the close-on-exec pipe and gives up.
[[noreturn]] void fail_start(int report_fd) {
  const int e = errno;
  (void)!::write(report_fd, &e, sizeof e);
  ::_exit(127);
}

void keep_no_descriptor_past_exec() {
#if QUILL_HAVE_CLOSE_RANGE
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
#endif
  posix::portable::cloexec_from(3);
}

// In the program's own process: null streams, nothing else of ours kept past exec, default
// signal handling (an ignored SIGPIPE would otherwise be inherited).
[[noreturn]] void become_program(char* const argv[], int report_fd) {
  const int null_fd = ::open("/dev/null", O_RDWR);
  if (null_fd < 0) fail_start(report_fd);
  for (int target = 0; target <= 2; ++target) {
    if (::dup2(null_fd, target) < 0) fail_start(report_fd);
  }
  if (null_fd > 2) ::close(null_fd);
  keep_no_descriptor_past_exec();
  ::signal(SIGPIPE, SIG_DFL);
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execv(argv[0], argv);
  fail_start(report_fd);
}

// One start through an intermediate process that exits at once: the program is adopted by
// init, so it never lingers as our zombie and we keep nothing of it.
Status start_once(char* const argv[], bool new_session) {
  Fd report_read, report_write;
  if (auto piped = posix::make_pipe(report_read, report_write); !piped) return piped;

  const pid_t middle = ::fork();
  if (middle < 0) return std::unexpected(last_system_error());
  if (middle == 0) {
    if (new_session && ::setsid() < 0) fail_start(report_write.get());
    const pid_t program = ::fork();
    if (program < 0) fail_start(report_write.get());
    if (program == 0) become_program(argv, report_write.get());
    ::_exit(0);
  }
  report_write.reset();
  int status = 0;
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  // The pipe ends without a word once the program has been executed.
  int child_errno = 0;
  ssize_t n;
  do {
    n = ::read(report_read.get(), &child_errno, sizeof child_errno);
  } while (n < 0 && errno == EINTR);
  if (n == sizeof child_errno) return std::unexpected(IoError::system(child_errno));
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return std::unexpected(IoError::custom(ErrorKind::Other, "the start was interrupted"));
  }
  return {};
}

bool is_executable_file(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

Status start_detached(const std::filesystem::path& program,
                      const std::vector<std::filesystem::path>& args) {
  std::vector<std::string> storage{program.native()};
  for (const auto& arg : args) storage.push_back(arg.native());
  std::vector<char*> argv;
  for (auto& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);

  auto started = start_once(argv.data(), /*new_session=*/true);
  if (!started) started = start_once(argv.data(), /*new_session=*/false);
  return started;
}

std::optional<std::filesystem::path> find_program(const std::filesystem::path& bare_name) {
  std::vector<std::filesystem::path> folders;
  if (auto exe = executable_path()) folders.push_back(exe->parent_path());
  if (auto path_var = env_path("PATH")) {
    const std::string& list = path_var->native();
    std::size_t begin = 0;
    while (begin <= list.size()) {
      const std::size_t end = std::min(list.find(':', begin), list.size());
      // An empty entry would mean the working folder, which is no place to take programs from.
      if (end > begin) folders.emplace_back(list.substr(begin, end - begin));
      begin = end + 1;
    }
  }
  for (const auto& folder : folders) {
    if (auto candidate = folder / bare_name; is_executable_file(candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace os
