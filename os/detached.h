#pragma once
// Starting a program that lives on independently of this process: no console of ours, no
// handle kept, standard streams on the null device, and nothing else of ours inherited (the
// browser must see the host's output close when the host ends, whatever the program does).

#include <filesystem>
#include <optional>
#include <vector>

#include "os/error.h"

namespace os {

// Starts `program` (a path, used as given) with `args`. Arguments are paths so that a folder
// passed on keeps its exact native form. On Windows the process is first created detached
// from the console and out of this process's job; when that fails for any reason, once more
// without those flags. On POSIX it is first started in a new session, and when that fails,
// once more the plain way. Nothing of the started process is kept and it is never waited for.
Status start_detached(const std::filesystem::path& program,
                      const std::vector<std::filesystem::path>& args);

// Looks up a program given by a bare name (no separator): first in the folder of this
// process's executable, then (Windows) the system and Windows folders, then each folder of
// PATH. Windows appends ".exe" to a name without an extension and takes the first path that
// exists; POSIX takes the first executable regular file. Absent when nothing is found.
std::optional<std::filesystem::path> find_program(const std::filesystem::path& bare_name);

}  // namespace os
