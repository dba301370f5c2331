#pragma once
// Keeps a list of replacements safe to run as one transaction: every destination belongs to one
// pair alone, is no pair's source and is not the finisher's journal; pairs may share a source.
// (Staged and set-aside names are picked free by the transaction itself.) A destination whose
// name the journal cannot carry is refused too.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "transaction/file_ops.h"
#include "transaction/replace_pair.h"

namespace quill::updater {

// The one verdict on a list: the pairs that can run together, in their order, and those that
// would lose a file an admitted pair needs. Only check_plan makes one, so that the transaction
// can take its admitted pairs as they are.
class CheckedPlan {
 public:
  const std::vector<ReplacePair>& admitted() const { return admitted_; }
  const std::vector<ReplacePair>& refused() const { return refused_; }

 private:
  friend CheckedPlan check_plan(std::vector<ReplacePair> pairs, FileOps& ops);
  CheckedPlan() = default;
  std::vector<ReplacePair> admitted_;
  std::vector<ReplacePair> refused_;
};

// Each pair is judged against the ones admitted before it. The install's files are looked up
// through `ops`, whose folder holds the destinations.
CheckedPlan check_plan(std::vector<ReplacePair> pairs, FileOps& ops);

class PlanGuard {
 public:
  // Whether `pair` can join the pairs admitted so far; when it can, it is admitted.
  explicit PlanGuard(FileOps& ops) : ops_(ops) {}
  bool admit(const ReplacePair& pair);

  // A file named by its normalised path and, where it exists, by its identity on disk (two
  // spellings of one file, such as another letter case on Windows, are one file).
  struct Key {
    std::filesystem::path::string_type path;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> file;
  };

 private:
  struct Names {
    std::set<std::filesystem::path::string_type> paths;
    std::set<std::pair<std::uint64_t, std::uint64_t>> files;
    bool holds(const Key& key) const;
    void add(const Key& key);
  };
  Key key_of(const std::filesystem::path& path) const;

  FileOps& ops_;
  Names taken_;  // destinations
  Names sources_;
};

}  // namespace quill::updater
