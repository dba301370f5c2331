#pragma once
// The privileged run's log lines, read back from the authorisation helper's output into the
// user's log. The output may carry text that neither run wrote (the helper's own messages)
// and names the user chose, so no line of it can pass for a line of the user's run: the
// privileged run's lines keep its process id, anything else is marked as the helper's.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "update_log.h"

namespace quill::updater {

struct HelperLine {
  std::optional<unsigned long> pid;  // the privileged run's id; absent: the helper's text
  std::string message;               // UTF-8, every ill-formed part replaced by U+FFFD
};

// The privileged run is the writer of the first "[pid] " line whose id is not `own_pid`;
// after that only lines with its id are its. A carriage return ends a line too (osascript
// turns line feeds into them); empty lines are dropped.
std::vector<HelperLine> helper_lines(std::string_view output, unsigned long own_pid);

// Writes the lines, in order: the privileged run's under its id, the rest under ours as
// "authorisation helper: …".
void log_helper_output(std::string_view output, UpdateLog& log);

}  // namespace quill::updater
