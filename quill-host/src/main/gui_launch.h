#pragma once
// Starting the desktop program when a request needs it and it cannot be reached.

#include <filesystem>
#include <optional>

namespace quill::host {

// Starts `program` (a path, or a bare name looked up on the program search path) with
// "--minimized" and, when a configuration folder is given, "--config" and that folder as one
// argument; detached, on null standard streams. True when the process was created.
bool start_gui_program(const std::filesystem::path& program,
                       const std::optional<std::filesystem::path>& config_dir);

// Tries QUILL_GUI_BIN, then the desktop program beside the host's executable, then the bare
// name; true once one of them has started.
bool launch_gui();

}  // namespace quill::host
