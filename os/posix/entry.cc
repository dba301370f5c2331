#include <csignal>

#include "os/entry.h"

int main(int argc, char** argv) {
  // A peer that went away is an error value on write, never the death of the process.
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv, argv + argc);
  return program_main(std::move(args));
}
