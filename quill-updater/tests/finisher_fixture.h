#pragma once
// What the finisher's tests share: a scratch folder that also holds the update log, the log's
// messages, and the recorder (tools/recorder.cc) standing in for the desktop program.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "os/process.h"
#include "os/text.h"
#include "run.h"
#include "testing/support.h"
#include "update_log.h"

namespace quill::testing {

// The text's lines, without their line feeds.
inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// The messages of the log at `file`, each without its "[pid] " prefix.
inline std::vector<std::string> log_messages_of(const fs::path& file) {
  std::vector<std::string> messages;
  for (const auto& line : lines_of(read_file(file))) {
    const std::size_t prefix_end = line.find("] ");
    messages.push_back(prefix_end == std::string::npos ? line : line.substr(prefix_end + 2));
  }
  return messages;
}

// A run of the swap step alone, its update log in the temporary folder `temp`.
struct SwapStepRun {
  updater::Args args;
  int status;
  std::vector<std::string> messages;  // the log's
};

inline SwapStepRun run_swap_step(const fs::path& temp, const std::optional<fs::path>& release,
                                 const std::optional<fs::path>& install) {
  const TempDirOverride temp_dir(temp);
  SwapStepRun ran;
  ran.args.src_dir = release;
  ran.args.install_dir = install;
  ran.args.apply_only = true;
  {
    auto log = updater::open_update_log();
    ran.status = updater::run(ran.args, log);
  }
  ran.messages = log_messages_of(temp / "quill-update" / "update.log");
  return ran;
}

class FinisherTest : public ScratchTest {
 protected:
  TempDirOverride temp{scratch.path()};

  fs::path log_file() const { return scratch / "quill-update" / "update.log"; }
  std::vector<std::string> log_messages() const { return log_messages_of(log_file()); }
};

// A copy of the recorder at `path` (".exe" added on Windows); returns the program's path.
inline fs::path place_recorder(fs::path path) {
  path += os::executable_suffix();
  fs::create_directories(path.parent_path());
  fs::copy_file(built_program("quill-recorder"), path, fs::copy_options::overwrite_existing);
  return path;
}

struct Recording {
  fs::path cwd;
  std::vector<std::string> args;
};

// What the recorder at `program` wrote once it ran; nothing when it did not run within `wait`.
inline std::optional<Recording> recording_of(
    const fs::path& program, std::chrono::milliseconds wait = std::chrono::seconds(20)) {
  fs::path record = program;
  record += ".record";
  const auto deadline = std::chrono::steady_clock::now() + wait;
  // A record is never empty (it starts with the cwd line); under Wine it can exist a moment
  // before it can be opened, so what is waited for is its content.
  std::string content;
  while ((content = read_file(record)).empty()) {
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    os::sleep_for(std::chrono::milliseconds(50));
  }
  Recording recording;
  for (const auto& line : lines_of(content)) {
    if (line.starts_with("cwd=")) recording.cwd = os::path_from_arg(line.substr(4));
    if (line.starts_with("arg=")) recording.args.push_back(line.substr(4));
  }
  return recording;
}

}  // namespace quill::testing
