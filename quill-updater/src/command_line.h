#pragma once
// Parsing the finisher's command line into Args.

#include <iosfwd>
#include <string>
#include <variant>
#include <vector>

#include "args.h"

namespace quill::updater {

// The process ends here with this status: help or version shown (0) or a rejected command
// line (2). Nothing else has happened.
struct ParseExit {
  int status;
};

// `args` are the raw arguments without the program name (see os/entry.h for their encoding).
// Help and version go to `out`; a diagnostic and the usage go to `err`.
std::variant<Args, ParseExit> parse_command_line(const std::vector<std::string>& args,
                                                 std::ostream& out, std::ostream& err);

}  // namespace quill::updater
