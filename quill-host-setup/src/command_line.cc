/*
 * Turns the raw arguments into Options, or into a ParseExit once help, the version or an error has
 * been printed. CLI11 fills one shared Fields value through whichever subcommand was used and runs
 * the validators during the parse; the checks that need the whole line come after it. Problems are
 * thrown as CLI::ParseError, so one handler prints them and picks the status. The fields are
 * converted last, when every browser name is known to be good.
 */
#include "command_line.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <ostream>

#include "os/text.h"

namespace quill::setup {

namespace {

constexpr const char* kVersion = "quill-host-setup 1.0.0";

// Values that begin with '-' count only when attached ("--host=-odd"): CLI11 would otherwise
// take the next option ("--host --system") as the value.
void reject_options_as_values(const std::vector<std::string>& args) {
  // Keep this list in step with the add_option calls below: an option that takes a value but is
  // not listed here could again swallow the option after it.
  constexpr std::array<std::string_view, 5> kTakesValue = {
      "--browser", "--name", "--host", "--chrome-extension", "--firefox-extension"};
  for (std::size_t i = 0; i < args.size(); ++i) {
    // After "--" nothing is an option any more, so the rest is left to CLI11.
    if (args[i] == "--") return;
    // Only the bare spelling matches. "--host=-odd" is a different string and passes, which is
    // what makes the attached form work.
    if (std::find(kTakesValue.begin(), kTakesValue.end(), args[i]) == kTakesValue.end()) continue;
    // The size test must come first: for an option that ends the line there is no args[i + 1] to
    // look at.
    if (i + 1 == args.size() || args[i + 1].starts_with('-')) {
      throw CLI::ArgumentMismatch(args[i] + " needs a value (write " + args[i] +
                                  "=VALUE for one that begins with '-')");
    }
    ++i;
  }
}

// Adapts a function that returns a problem, or nothing, to CLI11's convention, in which a
// validator returns an error message and an empty one means the value is accepted.
template <class Problem>
CLI::Validator rule(Problem problem) {
  return CLI::Validator(
      [problem](std::string& value) { return problem(value).value_or(std::string()); }, "");
}

std::string known_browsers() {
  std::string known;
  for (const auto& rules : browser_table()) {
    known += (known.empty() ? "" : ", ") + std::string(rules.id);
  }
  return known;
}

// Runs as a validator during the parse. Code that comes after the parse relies on it when it
// dereferences browser_named(id) without a test.
std::optional<std::string> browser_problem(const std::string& id) {
  if (browser_named(id)) return std::nullopt;
  return "unknown browser; known: " + known_browsers();
}

// The parse target shared by the three subcommands. Exactly one subcommand runs, so a field it
// does not offer keeps its default: check has no --system, and only check has --json.
struct Fields {
  std::vector<std::string> browsers;
  bool system = false;
  std::string name{kDefaultHostName};
  std::string host;
  std::vector<std::string> chrome_ids, firefox_ids;
  bool json = false;
};

// A vector option in CLI11 would take several values in a row. With allow_extra_args(false) each
// --browser takes one, and more browsers need the option repeated.
void add_browser_options(CLI::App& command, Fields& fields) {
  command
      .add_option("--browser", fields.browsers,
                  "A browser to work on (repeatable): " + known_browsers() +
                      ". Default: every browser that is here")
      ->type_name("NAME")
      ->allow_extra_args(false)
      ->check(rule(browser_problem));
  command.add_option("--name", fields.name, "The host's name (default com.quill.host)")
      ->type_name("NAME")
      ->multi_option_policy(CLI::MultiOptionPolicy::Throw)
      ->check(rule(host_name_problem));
}

void add_extension_options(CLI::App& command, Fields& fields, const char* purpose) {
  command
      .add_option("--chrome-extension", fields.chrome_ids,
                  std::string("Id of a Chromium-family extension ") + purpose + " (repeatable)")
      ->type_name("ID")
      ->allow_extra_args(false)
      ->check(rule(chrome_id_problem));
  command
      .add_option("--firefox-extension", fields.firefox_ids,
                  std::string("Id of a Firefox add-on ") + purpose + " (repeatable)")
      ->type_name("ID")
      ->allow_extra_args(false)
      ->check(rule(firefox_id_problem));
}

void add_system_option(CLI::App& command, Fields& fields) {
  command.add_flag("--system", fields.system,
                   "Machine-wide instead of for this user (needs root, or an administrator)");
}

// A browser named on an install command line must be set up: its family's ids are needed.
void require_ids(const Fields& fields) {
  // Without --browser, one kind of id is enough, and run_install passes over the browsers of the
  // other family. With --browser, each named browser needs ids of its own family: a
  // Chromium-family one given only --firefox-extension is rejected here.
  if (fields.chrome_ids.empty() && fields.firefox_ids.empty()) {
    throw CLI::ValidationError(
        "install needs the extension allowed to start the host: --chrome-extension ID and/or "
        "--firefox-extension ID");
  }
  for (const auto& id : fields.browsers) {
    const Family family = rules_of(*browser_named(id)).family;
    if ((family == Family::Chromium ? fields.chrome_ids : fields.firefox_ids).empty()) {
      throw CLI::ValidationError(
          "--browser " + id + " needs " +
          (family == Family::Chromium ? "--chrome-extension ID" : "--firefox-extension ID"));
    }
  }
}

template <class T>
void append_unique(std::vector<T>& into, const T& value) {
  if (std::find(into.begin(), into.end(), value) == into.end()) into.push_back(value);
}

}  // namespace

std::variant<Options, ParseExit> parse_command_line(const std::vector<std::string>& args,
                                                    std::ostream& out, std::ostream& err) {
  CLI::App app{"Registers quill-host, the Quill Download Manager browser bridge, with browsers",
               "quill-host-setup"};
  app.failure_message([](const CLI::App* failed, const CLI::Error& e) {
    return "error: " + std::string(e.what()) + "\nUsage: " + failed->get_name() +
           " install | remove | check [OPTIONS]\nRun with --help for more information.\n";
  });
  app.set_version_flag("-V,--version", kVersion);
  // Exactly one subcommand is required. The choice of options.command below depends on this.
  app.require_subcommand(1);

  Fields fields;
  auto* install = app.add_subcommand(
      "install", "Register the host with the browsers (again, to repair or update it)");
  add_browser_options(*install, fields);
  add_system_option(*install, fields);
  install
      ->add_option("--host", fields.host,
                   "The host program (default: quill-host beside this program)")
      ->type_name("PATH")
      ->multi_option_policy(CLI::MultiOptionPolicy::Throw);
  add_extension_options(*install, fields, "allowed to start the host");

  auto* remove = app.add_subcommand("remove", "Remove what install wrote, and nothing else");
  add_browser_options(*remove, fields);
  add_system_option(*remove, fields);

  auto* check = app.add_subcommand(
      "check", "Say, for each browser, whether it can start the host, and what to do if not");
  add_browser_options(*check, fields);
  add_extension_options(*check, fields, "that must be allowed");
  check->add_flag("--json", fields.json, "Machine-readable output");

  try {
    // Inside the try, because it reports by throwing a CLI11 error just as the parse does.
    reject_options_as_values(args);
    // CLI11's parse for a vector takes the arguments last first, since it pops them off the back.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    app.parse(reversed);
    for (const auto& text : fields.browsers) {
      if (!os::is_valid_utf8(text)) throw CLI::ValidationError("--browser is not valid Unicode");
    }
    // Has to follow the parse, which sets parsed() and has already validated the browser names.
    if (install->parsed()) require_ids(fields);
  } catch (const CLI::ParseError& e) {
    // Help and version requests arrive here as exceptions too. CLI11 prints those to `out` with
    // status 0 and errors to `err` with its own various codes, which all become 2.
    const int status = app.exit(e, out, err);
    return ParseExit{status == 0 ? 0 : 2};
  }

  Options options;
  // When neither install nor remove was parsed, it must be check, as one subcommand is required.
  options.command = install->parsed()  ? Command::Install
                    : remove->parsed() ? Command::Remove
                                       : Command::Check;
  for (const auto& id : fields.browsers) append_unique(options.browsers, *browser_named(id));
  options.scope = fields.system ? Scope::System : Scope::User;
  options.name = fields.name;
  // An empty path counts as not given, so choose_host falls back to the program beside this one.
  if (!fields.host.empty()) options.host = os::path_from_arg(fields.host);
  for (const auto& id : fields.chrome_ids) append_unique(options.chrome_ids, id);
  for (const auto& id : fields.firefox_ids) append_unique(options.firefox_ids, id);
  options.json = fields.json;
  return options;
}

}  // namespace quill::setup
