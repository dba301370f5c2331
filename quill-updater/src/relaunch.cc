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
  // open passes everything after "--args" to the program, so the marker follows the bundle path:
  // {"--minimized"} gives -a, the bundle, --args, --minimized.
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
  // A bare file name has an empty parent path, which would name no directory to start in.
  if (args.appimage && args.appimage->has_parent_path()) return args.appimage->parent_path();
  return std::nullopt;
}

os::SpawnRequest direct_start(const std::filesystem::path& target, const Args& args) {
  return {.program = target, .args = args.relaunch_args, .cwd = working_directory(args)};
}

// The direct start's line: "relaunched" with what the start did otherwise than asked, or the
// failure.
void log_direct_start(const std::filesystem::path& target, const os::Result<std::string>& note,
                      UpdateLog& log) {
  if (!note) {
    log.write_line("relaunch failed: " + note.error().display());
    return;
  }
  log.write_line("relaunched " + os::display_text(target) +
                 (note->empty() ? std::string() : " (" + *note + ")"));
}

void start_directly(const std::filesystem::path& target, const Args& args, UpdateLog& log) {
  log_direct_start(target, os::spawn_and_release(direct_start(target, args)), log);
}

}  // namespace

void relaunch_program(const Args& args, UpdateLog& log) {
  relaunch_program(args, log, "/usr/bin/open");
}

void relaunch_program(const Args& args, UpdateLog& log, const std::filesystem::path& open_command) {
  // This must precede the dereference below. After an authorised swap the user's own run does the
  // relaunch, so the swap-only run must not start a second copy.
  if (args.apply_only || !args.relaunch) return;
  const std::filesystem::path& target = *args.relaunch;
  if (const auto bundle = find_bundle_root(target)) {
    if (open_bundle(open_command, *bundle, args, log)) return;
  }
  start_directly(target, args, log);
}

os::Result<os::StartWatch> relaunch_watched(const Args& args, UpdateLog& log,
                                            std::chrono::milliseconds watch) {
  auto watched = os::spawn_and_watch(direct_start(*args.relaunch, args), watch);
  log_direct_start(*args.relaunch,
                   watched ? os::Result<std::string>(watched->note)
                           : os::Result<std::string>(std::unexpected(watched.error())),
                   log);
  return watched;
}

}  // namespace quill::updater
