/*
 * Turns the finisher's arguments into Args, or into an exit status when the run should end at
 * once. The arguments are first rewritten by plain_arguments, then parsed by CLI11 with its
 * validators and option relations, then checked by require_unless for what those relations cannot
 * express. All three steps throw CLI11 errors into one handler, so each failure is printed in the
 * same form. Only after they pass are the parsed strings converted into paths and numbers.
 */
#include "command_line.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <array>
#include <ostream>
#include <span>
#include <string_view>

#include "os/text.h"

namespace quill::updater {
namespace {

constexpr const char* kAppVersionHelp =
    "Version the new files carry, stamped into a macOS bundle's Info.plist. Not `--version`: "
    "CLI11 owns that one, and it prints this binary's own version rather than the release it "
    "is installing";

// The options that take a value, and the flags, which take none.
constexpr std::array<std::string_view, 8> kValueOptions = {
    "--src-dir",     "--src-file", "--install-dir",  "--appimage",
    "--app-version", "--relaunch", "--relaunch-arg", "--verify-start"};
// Both lists must match the options registered in parse_command_line. An option missing from
// kValueOptions loses the checks on its value, and a flag missing here has its "=value" passed on
// to the parser.
constexpr std::array<std::string_view, 3> kFlags = {"--apply-only", "--help", "--version"};

bool is_one_of(std::string_view name, std::span<const std::string_view> names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The arguments as CLI11 must see them to keep the option rules, which it bends on its own:
// it reads "--opt=" as "--opt" and takes the next argument as the value, it lets a flag take a
// value ("--apply-only=false"), and it takes a separate argument that begins with a hyphen as
// a value. So an empty attached value becomes an empty argument of its own, and the other two
// are rejected here.
std::vector<std::string> plain_arguments(const std::vector<std::string>& args) {
  std::vector<std::string> plain;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") {  // the rest are positionals, rejected by the parser
      plain.insert(plain.end(), args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
      break;
    }
    // Only the first "=" splits, so "--relaunch-arg=a=b" is the option "--relaunch-arg" with the
    // value "a=b".
    const auto equals = arg.find('=');
    if (arg.starts_with("--") && equals != std::string::npos) {
      const std::string name = arg.substr(0, equals);
      if (is_one_of(name, kFlags)) throw CLI::ArgumentMismatch(name + ": a flag takes no value");
      // "--src-dir=" becomes the two arguments "--src-dir" and "", so the next argument is not
      // taken as its value.
      if (equals + 1 == arg.size() && is_one_of(name, kValueOptions)) {
        plain.push_back(name);
        plain.emplace_back();
      } else {
        plain.push_back(arg);
      }
      continue;
    }
    plain.push_back(arg);
    if (!is_one_of(arg, kValueOptions)) continue;
    // The bounds test must come first, as it guards the access to the next argument.
    // "--relaunch-arg -x" is rejected here, while "--relaunch-arg=-x" took the branch above and
    // passes.
    if (i + 1 >= args.size() || args[i + 1].starts_with('-')) {
      throw CLI::ArgumentMismatch(arg +
                                  ": requires a value (attach a value that begins "
                                  "with '-' as " +
                                  arg + "=VALUE)");
    }
    plain.push_back(args[++i]);
  }
  return plain;
}

// To CLI11 an empty string from a validator means the value is accepted; other text is the error
// message.
CLI::Validator unicode_text() {
  return CLI::Validator(
      [](std::string& value) {
        return os::is_valid_utf8(value) ? std::string() : std::string("not valid Unicode");
      },
      "");
}

// Whole seconds from 1 to 120 in plain decimal digits: no sign, blank or leading zero.
CLI::Validator trial_seconds() {
  return CLI::Validator(
      [](std::string& value) {
        // The limit of three characters also keeps the conversion below from overflowing, and it
        // runs only if this test passed. "120" is accepted; "121", "0" and "05" are not.
        const bool digits = !value.empty() && value.size() <= 3 && value.front() != '0' &&
                            value.find_first_not_of("0123456789") == std::string::npos;
        return digits && std::stoi(value) <= 120 ? std::string()
                                                 : std::string(
                                                       "not a whole number of seconds "
                                                       "from 1 to 120");
      },
      "");
}

// "--opt is required unless --other is given": the pairs the parser cannot say itself.
void require_unless(const CLI::Option* option, const CLI::Option* unless) {
  // Reads how often each option was given, so it works only after the parse. The error is built
  // with an explicit exit code because the constructor that takes just a name would add its own "
  // is required".
  if (option->count() == 0 && unless->count() == 0) {
    throw CLI::RequiredError(
        option->get_name() + " is required unless " + unless->get_name() + " is given",
        CLI::ExitCodes::RequiredError);
  }
}

}  // namespace

std::variant<Args, ParseExit> parse_command_line(const std::vector<std::string>& args,
                                                 std::ostream& out, std::ostream& err) {
  CLI::App app{"Quill update finisher", "quill-updater"};
  app.set_help_flag();  // added back after our options, so the help lists ours first
  app.failure_message([](const CLI::App* failed, const CLI::Error& e) {
    return "error: " + std::string(e.what()) + "\nUsage: " + failed->get_name() +
           " [OPTIONS]\nRun with --help for more information.\n";
  });

  // The seconds are parsed as text so that trial_seconds judges exactly what was typed; an integer
  // target could accept other spellings of a number.
  std::string src_dir, src_file, install_dir, appimage, app_version, relaunch, verify_start;
  std::vector<std::string> relaunch_args;
  bool apply_only = false;
  // Giving such an option twice is an error rather than the last one winning. "--relaunch-arg" is
  // left without it, since it may be repeated.
  auto once = CLI::MultiOptionPolicy::Throw;

  auto* src_dir_opt =
      app.add_option("--src-dir", src_dir,
                     "Directory holding the new release's files (an extracted bundle root)")
          ->type_name("DIR")
          ->multi_option_policy(once);
  auto* src_file_opt =
      app.add_option("--src-file", src_file,
                     "The new `.AppImage`, for an AppImage install. Paired with `--appimage`: "
                     "one downloaded file replacing one installed file, with no bundle to "
                     "extract and no directory to walk")
          ->type_name("FILE")
          ->multi_option_policy(once);
  auto* install_dir_opt =
      app.add_option("--install-dir", install_dir,
                     "Directory of the running install to update (where quill-gui lives)")
          ->type_name("DIR")
          ->multi_option_policy(once);
  auto* appimage_opt =
      app.add_option("--appimage", appimage,
                     "The installed `.AppImage` to replace. An AppImage install is one file "
                     "wherever the user keeps it, not a directory of binaries, so it is named "
                     "outright rather than derived from the running executable (which lives in "
                     "a mount that is gone by the time this runs)")
          ->type_name("FILE")
          ->multi_option_policy(once);
  auto* app_version_opt = app.add_option("--app-version", app_version, kAppVersionHelp)
                              ->type_name("VERSION")
                              ->multi_option_policy(once)
                              ->check(unicode_text());
  auto* relaunch_opt =
      app.add_option("--relaunch", relaunch, "Executable to launch once the swap is done")
          ->type_name("EXE")
          ->multi_option_policy(once);
  // Takes one value per occurrence; as a list option it would otherwise go on to swallow the
  // arguments after it. "--relaunch-arg a --relaunch-arg b" gives a, then b.
  app.add_option("--relaunch-arg", relaunch_args, "Extra arguments for the relaunched executable")
      ->type_name("ARG")
      ->allow_extra_args(false)
      ->check(unicode_text());
  auto* verify_start_opt =
      app.add_option("--verify-start", verify_start,
                     "Keep the previous release until the new program has started: watch it for "
                     "this many seconds (1 to 120) after the swap, and put the previous release "
                     "back and start it when the new one fails to start or ends with a failure "
                     "within that time")
          ->type_name("SECONDS")
          ->multi_option_policy(once)
          ->check(trial_seconds());
  app.add_flag("--apply-only", apply_only,
               "Swap the files and stop: no waiting for a parent, no authorisation retry, no "
               "relaunch. This is how the unprivileged run re-invokes the finisher as root")
      ->multi_option_policy(once)
      ->disable_flag_override();
  app.set_help_flag("-h,--help", "Print this help message and exit");
  app.set_version_flag("-V,--version", std::string("quill-updater ") + kUpdaterVersion);

  // Together with the two require_unless calls this leaves two forms: "--src-dir" with
  // "--install-dir", or "--src-file" with "--appimage". "--install-dir" may also accompany the
  // second form.
  src_dir_opt->excludes(src_file_opt);
  src_file_opt->needs(appimage_opt);
  appimage_opt->needs(src_file_opt);

  try {
    const auto plain = plain_arguments(args);
    // CLI11's parse of a vector takes the arguments from its back, so they go in reversed:
    // "--src-dir", "new" is passed as "new", "--src-dir".
    std::vector<std::string> reversed(plain.rbegin(), plain.rend());
    app.parse(reversed);
    // Help and version requests leave the parse by an exception, so they work without the required
    // options.
    require_unless(src_dir_opt, src_file_opt);
    require_unless(install_dir_opt, appimage_opt);
  } catch (const CLI::ParseError& e) {
    // Prints help or version to `out` and errors to `err`. CLI11 has a separate code for each kind
    // of error; all of them become 2, and only help and version give 0.
    const int status = app.exit(e, out, err);
    return ParseExit{status == 0 ? 0 : 2};
  }

  Args parsed;
  // Goes by whether the option was given and not by its text, so an empty value still counts as
  // given.
  auto path_of = [](const CLI::Option* option, const std::string& value) {
    return option->count() > 0 ? std::optional(os::path_from_arg(value)) : std::nullopt;
  };
  parsed.src_dir = path_of(src_dir_opt, src_dir);
  parsed.src_file = path_of(src_file_opt, src_file);
  parsed.install_dir = path_of(install_dir_opt, install_dir);
  parsed.appimage = path_of(appimage_opt, appimage);
  if (app_version_opt->count() > 0) parsed.app_version = app_version;
  parsed.relaunch = path_of(relaunch_opt, relaunch);
  parsed.relaunch_args = std::move(relaunch_args);
  parsed.apply_only = apply_only;
  // The conversion cannot fail here, because trial_seconds has let through only digits from 1 to
  // 120.
  if (verify_start_opt->count() > 0) parsed.verify_start = std::stoi(verify_start);
  return parsed;
}

}  // namespace quill::updater
