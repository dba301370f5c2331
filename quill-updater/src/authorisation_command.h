#pragma once
// The command line that re-runs this finisher with more rights, as a swap-only run, through
// the system's authorisation helper.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "args.h"
#include "os/spawn.h"

namespace quill::updater {

enum class HelperKind { Pkexec, Osascript };

struct AuthorisationHelper {
  HelperKind kind;
  std::filesystem::path program;  // the product's is at the system's fixed place
};

// The swap-only run's options: the source and install options of `args` with absolute paths,
// the release's version (a bundle's stamp needs it), "--apply-only". Values are attached with
// "=" so that one starting with "-" stays a value.
std::vector<std::string> apply_only_arguments(const Args& args);

// What starts `finisher` through `helper` for `args`. pkexec gets the finisher and its
// arguments as they are; osascript gets a script that runs one shell command with
// administrator privileges, the finisher under "env -i" with every word quoted, passed as the
// script's argument so that nothing in it is read as script text.
os::SpawnRequest helper_request(const AuthorisationHelper& helper,
                                const std::filesystem::path& finisher, const Args& args);

}  // namespace quill::updater
