// A stand-in for a released desktop program whose first seconds the finisher watches. What it
// does is written at the end of its own file, so that two copies of it are two releases, each
// with its own behaviour: the last line "#quill-trial-program <label> <mode>", where <mode> is
//   run <ms>                 run that long, then end with status 0
//   exit <status>            end at once with that status
//   exit <status> after <ms> the same, that much later
//   crash                    write through a null pointer (SIGSEGV; on Windows an access
//                            violation, 0xC0000005)
// A copy without that line ends at once with status 0 under the label "unlabelled".
// Each start first appends "<label>[ <argument>...]" as one line to the file that
// QUILL_TRIAL_STARTS names, when it is set, and a copy that runs for a while appends
// "<label> ended" there once that time is over.
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "os/entry.h"
#include "os/env.h"
#include "os/process.h"

namespace {

constexpr std::string_view kMark = "#quill-trial-program ";

// The behaviour line at the end of this program's own file.
std::string behaviour() {
  const auto self = os::executable_path();
  if (!self) return {};
  std::ifstream in(*self, std::ios::binary | std::ios::ate);
  const std::streamoff size = in.tellg();
  const std::streamoff tail = size < 512 ? size : 512;
  std::string text(static_cast<std::size_t>(tail), '\0');
  in.seekg(size - tail);
  in.read(text.data(), tail);
  const auto at = text.rfind(kMark);
  if (!in || at == std::string::npos) return {};
  std::string line = text.substr(at + kMark.size());
  if (const auto end = line.find('\n'); end != std::string::npos) line.resize(end);
  return line;
}

void record(const std::string& line) {
  const auto starts = os::env_path("QUILL_TRIAL_STARTS");
  if (starts) std::ofstream(*starts, std::ios::binary | std::ios::app) << line << "\n";
}

[[noreturn]] void crash() {
  // The system's own end for the fault, not a sanitizer's or the runtime's report.
  std::signal(SIGSEGV, SIG_DFL);
  volatile int* volatile nowhere = nullptr;
  *nowhere = 1;
  std::abort();
}

}  // namespace

int program_main(std::vector<std::string> args) {
  std::istringstream words(behaviour());
  std::string label = "unlabelled", mode;
  words >> label >> mode;
  std::string start = label;
  for (std::size_t i = 1; i < args.size(); ++i) start += " " + args[i];
  record(start);
  int status = 0;
  long wait_ms = 0;
  std::string after;
  if (mode == "run") {
    words >> wait_ms;
  } else if (mode == "exit") {
    words >> status >> after >> wait_ms;
    if (after != "after") wait_ms = 0;
  } else if (mode == "crash") {
    crash();
  }
  if (wait_ms > 0) {
    os::sleep_for(std::chrono::milliseconds(wait_ms));
    record(label + " ended");
  }
  return status;
}
