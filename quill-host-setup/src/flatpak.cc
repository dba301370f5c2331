/*
 * Writes and recognises the shell script that starts the host from inside a Flatpak browser, and
 * looks in Flatpak's override files for the permission that script needs. The writer and the
 * recogniser share their marker and command text, so a change to either constant also changes
 * which existing scripts are recognised.
 */
#include "flatpak.h"

#include "os/fs.h"
#include "os/regular_file.h"
#include "os/shell_quote.h"

namespace quill::setup {

namespace {

constexpr std::string_view kMarker = "# Written by quill-host-setup";
constexpr std::string_view kExec = "exec flatpak-spawn --host ";
// An override keyfile holds a few lines.
constexpr std::size_t kMaxOverridesSize = 1 << 20;

// The keyfile grants the talk name in its [Session Bus Policy] group ("own" includes talking).
bool grants_talk(std::string_view keyfile) {
  bool in_policy = false;
  while (!keyfile.empty()) {
    const auto lf = keyfile.find('\n');
    std::string_view line = keyfile.substr(0, lf);
    // The last line may lack its newline; the view then becomes empty and ends the loop.
    keyfile = lf == std::string_view::npos ? std::string_view() : keyfile.substr(lf + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with('[')) {
      // Each group header switches the state, so the same key under another group does not count.
      in_policy = line == "[Session Bus Policy]";
      continue;
    }
    const auto equals = line.find('=');
    if (!in_policy || equals == std::string_view::npos) continue;
    const std::string_view value = line.substr(equals + 1);
    if (line.substr(0, equals) == kFlatpakTalkName && (value == "talk" || value == "own")) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::string flatpak_wrapper_text(std::string_view host) {
  std::string text = "#!/bin/sh\n";
  text += kMarker;
  text += ": runs the Quill host outside this browser's Flatpak sandbox.\n";
  text += kExec;
  // Quoted so that the shell sees a path with spaces or quotes as one word.
  text += os::shell_quoted(host);
  text += " \"$@\"\n";
  return text;
}

// Undoes flatpak_wrapper_text: the quoted host lies between kExec and the tail.
std::optional<std::string> host_of_flatpak_wrapper(std::string_view text) {
  if (text.find(kMarker) == std::string_view::npos) return std::nullopt;
  const auto start = text.find(kExec);
  if (start == std::string_view::npos) return std::nullopt;
  std::string_view rest = text.substr(start + kExec.size());
  constexpr std::string_view kTail = " \"$@\"\n";
  // Searched from the end, because the quoted path could itself contain the tail's text.
  const auto end = rest.rfind(kTail);
  if (end == std::string_view::npos) return std::nullopt;
  return os::shell_unquoted(rest.substr(0, end));
}

std::string flatpak_grant_command(std::string_view app) {
  return "flatpak override --user --talk-name=" + std::string(kFlatpakTalkName) + " " +
         std::string(app);
}

// One grant in any of the four files is enough. For the app "a.b" its own files are
// flatpak/overrides/a.b under the data home and var/lib/flatpak/overrides/a.b under the system
// root.
bool flatpak_talk_granted(std::string_view app, const Context& context) {
  const std::string user = "flatpak/overrides/" + std::string(app);
  const std::string machine = "var/lib/" + user;
  const Location overrides[] = {{Anchor::DataHome, user},
                                {Anchor::DataHome, "flatpak/overrides/global"},
                                {Anchor::SystemRoot, machine},
                                {Anchor::SystemRoot, "var/lib/flatpak/overrides/global"}};
  for (const Location& location : overrides) {
    auto file = resolve(location, context.roots);
    if (!file) continue;
    auto text = os::read_regular_file(*file, kMaxOverridesSize);
    // A file that could not be read counts as granting nothing.
    if (text && grants_talk(*text)) return true;
  }
  return false;
}

}  // namespace quill::setup
