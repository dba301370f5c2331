#pragma once

#include <string>
#include <vector>

namespace quill::updater {

// What a successful swap did, for the run to log.
struct SwapReport {
  std::vector<std::string> replaced;  // names of the new files put in place
  std::vector<std::string> skipped;   // names of release entries not used
  std::vector<std::string> bundle;    // notes on the steps after the replacement
};

}  // namespace quill::updater
