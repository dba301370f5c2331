#pragma once
// Starting a program that shares this process's standard streams and environment: either
// waiting for its end, or letting it run on its own.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "os/error.h"

namespace os {

// How a program ended: its exit code, or (POSIX) the signal that killed it.
struct ExitStatus {
  unsigned long code = 0;
  std::optional<int> signal;

  bool success() const { return !signal && code == 0; }
  // In the platform's wording: "exit status: 1" or "signal: 9 (SIGKILL)" on POSIX;
  // "exit code: 1" or, with the top bit set, "exit code: 0xc0000005" on Windows.
  std::string display() const;
};

// What to start. `args` are encoded as the program's own arguments arrive (os/entry.h);
// `arg_from_path` turns a path into one. A relative `program` is found from this process's
// working directory, whatever `cwd` says, and no search path is consulted.
struct SpawnRequest {
  std::filesystem::path program;
  std::vector<std::string> args;
  std::optional<std::filesystem::path> cwd;  // this process's own when absent
};

// Starts the program and waits for it to end, with no time limit.
Result<ExitStatus> spawn_and_wait(const SpawnRequest& request);

// Starts the program and lets it go: no handle is kept and, on POSIX, no zombie is left.
// Fails only when the program could not be started. Its value says, in words, what the start
// did otherwise than asked, or is empty: on Windows, a working directory too long for a
// process start and without a short form is left out.
Result<std::string> spawn_and_release(const SpawnRequest& request);

// How a started program fared in the time it was watched.
struct StartWatch {
  // How it ended, when it ended within that time; absent while it still runs.
  std::optional<ExitStatus> ended;
  // How long after its start it ended; the whole time watched when it still runs.
  std::chrono::milliseconds after{0};
  // As spawn_and_release's value: what the start did otherwise than asked, or empty.
  std::string note;
};

// Starts the program and watches it for at most `watch`, returning as soon as it ends or when
// that time is up. It then runs on as a released program does: no handle of it is kept, and on
// POSIX it is never this process's child (a short-lived process in between watches it, so a
// later end leaves no zombie here). Fails only when the program could not be started.
Result<StartWatch> spawn_and_watch(const SpawnRequest& request, std::chrono::milliseconds watch);

// A path as a program argument (raw bytes on POSIX, WTF-8 on Windows).
std::string arg_from_path(const std::filesystem::path& path);

}  // namespace os
