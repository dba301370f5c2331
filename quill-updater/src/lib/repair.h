#pragma once
// Mending what an interrupted update left beside the files it could touch, before a new swap
// plans: a destination that is missing while its set-aside file is there is put back, and an
// unfinished new copy is deleted. Nothing but the names derived from the given destinations
// is touched.

#include <filesystem>
#include <string>
#include <vector>

#include "file_ops.h"
#include "os/error.h"

namespace quill::updater {

struct RepairReport {
  std::vector<std::string> notes;  // one per repair, for the log
  os::Status outcome;              // a destination that could not be put back
};

RepairReport repair_interrupted_swap(const std::vector<std::filesystem::path>& destinations,
                                     FileOps& ops, const RetryPolicy& retry);
RepairReport repair_interrupted_swap(const std::vector<std::filesystem::path>& destinations);

}  // namespace quill::updater
