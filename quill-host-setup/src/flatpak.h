#pragma once
// Flatpak browsers: the wrapper that starts the host outside the sandbox, and the permission it
// needs (talking to org.freedesktop.Flatpak on the session bus).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "registrations.h"

namespace quill::setup {

inline constexpr std::string_view kFlatpakTalkName = "org.freedesktop.Flatpak";

// The wrapper script: runs `host` (UTF-8 text) on the host system with the browser's arguments.
std::string flatpak_wrapper_text(std::string_view host);
// The host a wrapper we wrote runs; absent for any other file.
std::optional<std::string> host_of_flatpak_wrapper(std::string_view text);

// The command that grants the permission.
std::string flatpak_grant_command(std::string_view app);

// Whether the user's or the machine's Flatpak overrides (the app's own or the global ones)
// let `app` talk to org.freedesktop.Flatpak.
bool flatpak_talk_granted(std::string_view app, const Context& context);

}  // namespace quill::setup
