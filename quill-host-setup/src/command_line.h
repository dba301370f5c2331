#pragma once
// Parsing quill-host-setup's command line.

#include <iosfwd>
#include <string>
#include <variant>
#include <vector>

#include "options.h"

namespace quill::setup {

// The process ends here with this status: help or version shown (0) or a rejected command
// line (2).
struct ParseExit {
  int status;
};

// `args` are the raw arguments without the program name (see os/entry.h for their encoding).
std::variant<Options, ParseExit> parse_command_line(const std::vector<std::string>& args,
                                                    std::ostream& out, std::ostream& err);

}  // namespace quill::setup
