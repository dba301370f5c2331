#pragma once
// The host's main work: one reply for every request the browser sends, until its input ends.

#include <filesystem>
#include <string>

#include "gui_link.h"

namespace quill::host {

inline constexpr std::string_view bad_json_reply = R"({"ok":false,"error":"bad json"})";
inline constexpr std::string_view not_running_reply =
    R"({"ok":false,"error":"quill is not running"})";
inline constexpr std::string_view starting_reply = R"({"ok":false,"error":"quill is starting"})";
inline constexpr std::string_view no_websocket_reply =
    R"({"ok":false,"error":"quill has no websocket port"})";

// The reply to one request body; `record_path` is where the link finds the discovery record.
// An empty body (one the channel could not hold) is answered as bad JSON.
std::string answer_request(GuiLink& link, const std::filesystem::path& record_path,
                           std::string body);

// Reads requests and writes their replies until the channel ends.
void run_request_loop();

}  // namespace quill::host
