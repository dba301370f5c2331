/*
 * Converts the wide arguments to WTF-8 and returns program_main's result as exit code.
 */
#include "os/entry.h"
#include "os/win32/wide.h"

int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  args.reserve(static_cast<std::size_t>(argc));
  for (int i = 0; i < argc; ++i) args.push_back(os::win32::wtf8_from_wide(argv[i]));
  return program_main(std::move(args));
}
