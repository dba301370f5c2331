#include "repair.h"

#include <set>

#include "leftovers.h"
#include "os/fs.h"
#include "os/text.h"

namespace quill::updater {

using std::filesystem::path;

namespace {

std::string name_of(const path& file) { return os::display_text(file.filename()); }

}  // namespace

RepairReport repair_interrupted_swap(const std::vector<path>& destinations, FileOps& ops,
                                     const RetryPolicy& retry) {
  std::set<path> named;
  for (const auto& destination : destinations) named.insert(comparable_path(destination));
  LeftoverFinder finder(named);
  std::set<path> done;
  RepairReport report;
  for (const auto& destination : destinations) {
    if (!done.insert(comparable_path(destination)).second) continue;
    const Leftovers leftovers = finder.find(destination);
    if (!os::symlink_metadata(destination) && !leftovers.set_aside.empty()) {
      // The newest set-aside file is the one this destination last held.
      const path& newest = leftovers.set_aside.back().path;
      if (auto put_back = rename_with_retries(ops, retry, newest, destination); put_back) {
        report.notes.push_back(name_of(destination) + " put back from " + name_of(newest));
      } else if (report.outcome) {
        report.outcome = put_back;
      }
    }
    if (leftovers.staged && ops.remove_file(*leftovers.staged)) {
      report.notes.push_back("unfinished " + name_of(*leftovers.staged) + " deleted");
    }
  }
  return report;
}

RepairReport repair_interrupted_swap(const std::vector<path>& destinations) {
  FileOps ops;
  return repair_interrupted_swap(destinations, ops, RetryPolicy{});
}

}  // namespace quill::updater
