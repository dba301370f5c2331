// Stands in for pkexec in the privileged-run test. Made set-uid root and mounted over
// /usr/bin/pkexec inside a private mount namespace, it runs its arguments as root the way
// pkexec does: the caller's user id in PKEXEC_UID, an environment of its own and nothing of
// the caller's, root's groups, the root folder as working directory. It asks no one: the test
// is the authorisation.
#include <grp.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc < 2 || argv[1][0] != '/') {
    std::fputs("usage: pkexec /PROGRAM [ARGUMENT...]\n", stderr);
    return 127;
  }
  const uid_t caller = ::getuid();
  if (::geteuid() != 0 || ::setgroups(0, nullptr) != 0 || ::setgid(0) != 0 || ::setuid(0) != 0) {
    std::perror("pkexec stand-in: not set-uid root");
    return 127;
  }
  std::vector<std::string> environment{"PATH=/usr/sbin:/usr/bin:/sbin:/bin",
                                       "HOME=/root",
                                       "USER=root",
                                       "LOGNAME=root",
                                       "SHELL=/bin/sh",
                                       "PKEXEC_UID=" + std::to_string(caller)};
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  if (::chdir("/") != 0) {
    std::perror("pkexec stand-in: chdir");
    return 127;
  }
  ::execve(argv[1], argv + 1, envp.data());
  std::perror("pkexec stand-in: exec");
  return 127;
}
