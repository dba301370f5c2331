#include <iostream>

#include "command_line.h"
#include "os/entry.h"
#include "run.h"

int program_main(std::vector<std::string> args) {
  using namespace quill::updater;
  if (!args.empty()) args.erase(args.begin());  // the program's own name
  auto parsed = parse_command_line(args, std::cout, std::cerr);
  if (auto* exit = std::get_if<ParseExit>(&parsed)) return exit->status;
  UpdateLog log = open_update_log();
  return run(std::get<Args>(parsed), log);
}
