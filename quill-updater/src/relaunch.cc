#include "relaunch.h"

#include "bundle/bundle.h"
#include "os/spawn.h"
#include "os/text.h"

namespace quill::updater {
namespace {

// True when the opener started the bundle; otherwise the direct start follows.
bool open_bundle(const std::filesystem::path& open_command, const std::filesystem::path& bundle,
                 const Args& args, UpdateLog& log) {
  os::SpawnRequest request{
      .program = open_command, .args = {"-a", os::arg_from_path(bundle)}, .cwd = {}};
  if (!args.relaunch_args.empty()) {
    request.args.push_back("--args");
    request.args.insert(request.args.end(), args.relaunch_args.begin(), args.relaunch_args.end());
  }
  const std::string shown = os::display_text(bundle);
  auto status = os::spawn_and_wait(request);
  if (!status) {
    log.write_line("open " + shown + " failed: " + status.error().display());
    return false;
  }
  if (!status->success()) {
    log.write_line("open " + shown + " exited with " + status->display());
    return false;
  }
  log.write_line("relaunched " + shown);
  return true;
}

// The install directory; else the AppImage's directory; else the finisher's own.
std::optional<std::filesystem::path> working_directory(const Args& args) {
  if (args.install_dir) return args.install_dir;
  if (args.appimage && args.appimage->has_parent_path()) return args.appimage->parent_path();
  return std::nullopt;
}

void start_directly(const std::filesystem::path& target, const Args& args, UpdateLog& log) {
  const os::SpawnRequest request{
      .program = target, .args = args.relaunch_args, .cwd = working_directory(args)};
  auto started = os::spawn_and_release(request);
  if (!started) {
    log.write_line("relaunch failed: " + started.error().display());
    return;
  }
  log.write_line("relaunched " + os::display_text(target) +
                 (started->empty() ? std::string() : " (" + *started + ")"));
}

}  // namespace

void relaunch_program(const Args& args, UpdateLog& log) {
  relaunch_program(args, log, "/usr/bin/open");
}

void relaunch_program(const Args& args, UpdateLog& log, const std::filesystem::path& open_command) {
  if (args.apply_only || !args.relaunch) return;
  const std::filesystem::path& target = *args.relaunch;
  if (const auto bundle = find_bundle_root(target)) {
    if (open_bundle(open_command, *bundle, args, log)) return;
  }
  start_directly(target, args, log);
}

}  // namespace quill::updater
