#include "bundle/bundle.h"

#include "bundle/plist_text.h"
#include "os/spawn.h"
#include "os/text.h"

namespace quill::updater {
namespace {

// A name with the extension "app" in any ASCII case; ".app" alone has no extension.
bool marks_bundle(const std::filesystem::path& component) {
  // ".app", or empty for ".app" / ".."
  return os::ascii_lowercase(os::arg_from_path(component.extension())) == ".app";
}

// One file name: no separator, no root, not "." or "..", nothing the system would cut short.
// Looser on purpose than the journal's names (transaction/journal.cc): this one is the
// bundle's own, started as its Info.plist spells it, so any byte the system takes in a name
// (a control character; a backslash on POSIX) is kept. The journal reads back only names the
// finisher wrote, and refuses one holding such a byte as planted.
bool is_plain_file_name(const std::string& name) {
  if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string::npos) {
    return false;
  }
  const auto as_path = os::path_from_arg(name);
  return as_path.filename() == as_path && !as_path.has_root_path();
}

}  // namespace

std::optional<std::filesystem::path> find_bundle_root(const std::filesystem::path& path) {
  std::optional<std::filesystem::path> innermost;
  std::filesystem::path rebuilt;
  for (const auto& component : path) {
    rebuilt /= component;
    if (marks_bundle(component)) innermost = rebuilt;
  }
  return innermost;
}

std::filesystem::path bundle_plist_path(const std::filesystem::path& bundle_root) {
  return bundle_root / "Contents" / "Info.plist";
}

std::filesystem::path bundle_executables_folder(const std::filesystem::path& bundle_root) {
  return bundle_root / "Contents" / "MacOS";
}

std::string bundle_executable_name(const std::filesystem::path& bundle_root) {
  FileOps contents(bundle_root / "Contents");
  return bundle_executable_name(contents);
}

std::string bundle_executable_name(FileOps& contents) {
  const auto text = contents.read_file("Info.plist");
  if (!text || !os::is_valid_utf8(*text)) return kDefaultExecutableName;
  const auto value = plist_string_value(*text, "CFBundleExecutable");
  if (!value) return kDefaultExecutableName;
  std::string name = text->substr(value->offset, value->length);
  if (!is_plain_file_name(name)) return kDefaultExecutableName;
  return name;
}

}  // namespace quill::updater
