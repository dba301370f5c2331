// A stand-in for a program that the finisher starts: it writes its working directory and its
// arguments to "<its own path>.record" and ends with the status QUILL_RECORDER_STATUS names
// (0 when unset). One "cwd=" line, then one "arg=" line per argument.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "os/entry.h"
#include "os/env.h"
#include "os/process.h"
#include "os/text.h"

int program_main(std::vector<std::string> args) {
  auto self = os::executable_path();
  if (!self) return 120;
  std::error_code ec;
  std::string record = "cwd=" + os::display_text(std::filesystem::current_path(ec)) + "\n";
  for (std::size_t i = 1; i < args.size(); ++i) record += "arg=" + args[i] + "\n";

  // Written aside and renamed, so a reader never sees half a record.
  auto target = *self;
  target += ".record";
  auto partial = *self;
  partial += ".partial";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out << record;
    if (!out) return 121;
  }
  std::filesystem::rename(partial, target, ec);
  if (ec) return 122;

  const auto status = os::env_path("QUILL_RECORDER_STATUS");
  return status ? std::atoi(os::display_text(*status).c_str()) : 0;
}
