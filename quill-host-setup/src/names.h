#pragma once
// The browsers' rules for host names and extension ids. Each check returns why a text is
// refused, or nothing when it is fine.

#include <optional>
#include <string>
#include <string_view>

namespace quill::setup {

inline constexpr std::string_view kDefaultHostName = "com.quill.host";

// Lowercase letters, digits, '_' and '.', no dot at either end and no two in a row (Firefox
// would also take capitals; the Chromium family would not).
std::optional<std::string> host_name_problem(std::string_view name);

// 32 letters from 'a' to 'p'.
std::optional<std::string> chrome_id_problem(std::string_view id);

// An add-on id: "{8-4-4-4-12 hexadecimal digits}" or an email-like "name@domain".
std::optional<std::string> firefox_id_problem(std::string_view id);

// "chrome-extension://<id>/", and back (absent when `origin` is not that form with a valid id).
std::string chrome_origin(std::string_view id);
std::optional<std::string> chrome_id_of_origin(std::string_view origin);

}  // namespace quill::setup
