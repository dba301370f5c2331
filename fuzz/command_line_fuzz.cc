// The finisher's command line, as the desktop program (or anyone) may start it: the bytes are
// split into arguments at NUL; every command line is parsed or rejected, never thrown out of.

#include <cstdint>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "command_line.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> args(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.emplace_back();
    } else {
      args.back().push_back(static_cast<char>(data[i]));
    }
  }
  std::ostringstream out, err;
  const auto parsed = quill::updater::parse_command_line(args, out, err);
  if (const auto* exit = std::get_if<quill::updater::ParseExit>(&parsed)) {
    if (exit->status != 0 && exit->status != 2) __builtin_trap();
  }
  return 0;
}
