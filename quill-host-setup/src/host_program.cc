/*
 * Settles which host program the manifests will name and refuses one that could not be started, so
 * that a bad path is reported before anything is written. A given path and the default one pass
 * the same test.
 */
#include "host_program.h"

#include "os/fs.h"
#include "os/path.h"
#include "os/process.h"
#include "os/text.h"

namespace quill::setup {

std::optional<std::string> executable_problem(const std::filesystem::path& path) {
  auto info = os::metadata(path);
  if (!info) return os::display_text(path) + " cannot be found: " + info.error().display();
  if (info->type != os::FileType::Regular) return os::display_text(path) + " is not a file";
  // Windows has no permission bits: any file can be started.
  if (info->permissions && (*info->permissions & 0111) == 0) {
    return os::display_text(path) + " is not executable";
  }
  return std::nullopt;
}

std::expected<std::filesystem::path, std::string> choose_host(
    const std::optional<std::filesystem::path>& given) {
  std::filesystem::path host;
  if (given) {
    std::error_code ec;
    // Made absolute because the path is stored and used later by browsers, whose working directory
    // is not this one.
    host = std::filesystem::absolute(*given, ec).lexically_normal();
    if (ec) return std::unexpected("cannot make " + os::display_text(*given) + " absolute");
  } else {
    auto self = os::executable_path();
    if (!self) return std::unexpected("cannot find this program: " + self.error().display());
    host = os::join_path(self->parent_path(), std::string("quill-host") + os::executable_suffix());
  }
  if (auto problem = executable_problem(host)) {
    // The hint about --host is added only when the default was tried.
    return std::unexpected("the host " + *problem +
                           (given ? "" : " (name the host program with --host PATH)"));
  }
  return host;
}

}  // namespace quill::setup
