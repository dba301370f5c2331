#pragma once
// The names the replacement transaction gives a destination's other files: its staged copy
// (<name>.new) and its set-aside file (<name>.old). A name that is taken, by whatever file,
// is never reused: the next free <name>.new-N or <name>.old-N is taken instead, numbered above
// every such name in the folder.

#include <filesystem>
#include <set>
#include <vector>

#include "transaction/file_ops.h"

namespace quill::updater {

// Picks free names in one folder, never the same one twice.
class NamePicker {
 public:
  // `reserved`: names in the folder that must not be picked even when no file has them yet
  // (the transaction's destinations and sources). The folder is `ops`' folder.
  NamePicker(FileOps& ops, std::set<std::filesystem::path::string_type> reserved);

  // A free name in the folder for `destination`'s staged copy, or for its set-aside file.
  std::filesystem::path staging_name(const std::filesystem::path& destination);
  std::filesystem::path aside_name(const std::filesystem::path& destination);

 private:
  std::filesystem::path pick(const std::filesystem::path& base);
  bool taken(const std::filesystem::path::string_type& name) const;

  FileOps& ops_;
  std::set<std::filesystem::path::string_type> listed_;
  std::set<std::filesystem::path::string_type> claimed_;
};

// The name a destination is set aside under: quill.exe -> quill.exe.old, quill-updater ->
// quill-updater.old, .config -> .config.old.
std::filesystem::path move_aside_path(const std::filesystem::path& destination);

// A path as the transaction compares it: absolute and normal.
std::filesystem::path comparable_path(const std::filesystem::path& path);

}  // namespace quill::updater
