#include <iostream>

#include "command_line.h"
#include "os/entry.h"
#include "privileged_run.h"
#include "run.h"

int program_main(std::vector<std::string> args) {
  using namespace quill::updater;
  if (!args.empty()) args.erase(args.begin());  // the program's own name
  auto parsed = parse_command_line(args, std::cout, std::cerr);
  if (auto* exit = std::get_if<ParseExit>(&parsed)) return exit->status;
  const Args& run_args = std::get<Args>(parsed);
  // A privileged run writes nothing into the user's folders: the user's run logs its lines.
  UpdateLog log = privileged_user(run_args) ? UpdateLog::standard_output() : open_update_log();
  return run(run_args, log);
}
