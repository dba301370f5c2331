#include "run.h"

#include "os/text.h"

namespace quill::updater {
namespace {

std::string shown(const std::optional<std::filesystem::path>& first,
                  const std::optional<std::filesystem::path>& second) {
  if (first) return os::display_text(*first);
  if (second) return os::display_text(*second);
  return "-";
}

}  // namespace

std::string start_line(const Args& args) {
  return std::string("quill-updater ") + kUpdaterVersion +
         " starting: src=" + shown(args.src_file, args.src_dir) +
         " install=" + shown(args.appimage, args.install_dir) +
         (args.apply_only ? " (apply-only)" : "");
}

int run(const Args& args, UpdateLog& log) {
  log.write_line(start_line(args));
  return 0;
}

}  // namespace quill::updater
