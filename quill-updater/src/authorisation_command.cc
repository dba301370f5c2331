/*
 * Builds the command that starts the finisher again through an authorisation helper. The options
 * become words with absolute paths behind the finisher's own path; pkexec then receives them as
 * separate arguments, osascript as one quoted string.
 */
#include "authorisation_command.h"

#include "os/shell_quote.h"

namespace quill::updater {

namespace fs = std::filesystem;

namespace {

// pkexec starts the program in root's home, so a relative path would name something else.
std::string absolute_arg(const fs::path& path) {
  std::error_code ec;
  // An empty path is left empty instead of being resolved against the current folder, and a path
  // that cannot be made absolute goes on as given.
  const fs::path absolute = path.empty() ? path : fs::absolute(path, ec);
  return os::arg_from_path(ec ? path : absolute);
}

std::string shell_command(const std::vector<std::string>& words) {
  std::string command;
  for (const auto& word : words) {
    if (!command.empty()) command += ' ';
    command += os::shell_quoted(word);
  }
  return command;
}

}  // namespace

// The relaunch options are not passed on, and an option that was not given stays out, so the
// second run's parser sees the same pairs as the first.
std::vector<std::string> apply_only_arguments(const Args& args) {
  std::vector<std::string> arguments;
  const auto add_path = [&](const char* option, const std::optional<fs::path>& value) {
    if (value) arguments.push_back(std::string(option) + "=" + absolute_arg(*value));
  };
  add_path("--src-dir", args.src_dir);
  add_path("--src-file", args.src_file);
  add_path("--install-dir", args.install_dir);
  add_path("--appimage", args.appimage);
  if (args.app_version) arguments.push_back("--app-version=" + *args.app_version);
  arguments.push_back("--apply-only");
  return arguments;
}

os::SpawnRequest helper_request(const AuthorisationHelper& helper, const fs::path& finisher,
                                const Args& args) {
  std::vector<std::string> command{os::arg_from_path(finisher)};
  const auto arguments = apply_only_arguments(args);
  command.insert(command.end(), arguments.begin(), arguments.end());
  if (helper.kind == HelperKind::Pkexec) {
    return {.program = helper.program, .args = std::move(command), .cwd = {}};
  }
  // The privileged shell gets no environment of the user's.
  command.insert(command.begin(), {"/usr/bin/env", "-i"});
  // Each -e adds one line of the script, and the word after the last of them reaches the run
  // handler as item 1 of argv, so the command has to come last.
  return {.program = helper.program,
          .args = {"-e", "on run argv", "-e",
                   "do shell script (item 1 of argv) with administrator privileges", "-e",
                   "end run", shell_command(command)},
          .cwd = {}};
}

}  // namespace quill::updater
