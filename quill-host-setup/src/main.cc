/*
 * Runs one command per process: the parsed arguments either end the run with the parser's own
 * status, or become the options that go, with the platform and environment roots, to install,
 * remove or check.
 */
#include <iostream>

#include "check_output.h"
#include "command_line.h"
#include "install.h"
#include "os/entry.h"
#include "os/platform.h"
#include "remove.h"

int program_main(std::vector<std::string> args) {
  using namespace quill::setup;
  if (!args.empty()) args.erase(args.begin());  // the program's own name
  auto parsed = parse_command_line(args, std::cout, std::cerr);
  if (auto* exit = std::get_if<ParseExit>(&parsed)) return exit->status;
  const Options& options = std::get<Options>(parsed);
  const Context context{os::platform(), roots_from_environment(), options.name};
  switch (options.command) {
    case Command::Install:
      return run_install(options, context, std::cout);
    case Command::Remove:
      return run_remove(options, context, std::cout);
    case Command::Check:
      // Check leaves the switch because its report is printed below, while the other two are
      // handed the stream themselves.
      break;
  }
  const CheckReport report = run_checks(options, context);
  if (options.json) {
    print_report_json(report, std::cout);
  } else {
    print_report(report, std::cout);
  }
  return report.status;
}
