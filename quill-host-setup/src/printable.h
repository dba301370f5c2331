#pragma once
// Text from outside (manifests, registry values, the host's answer) on its way to a terminal or
// to a program: control characters are shown as escapes, so a planted file cannot move the
// cursor, retitle the window or hide a line.

#include <string>
#include <string_view>

namespace quill::setup {

// Valid UTF-8 (other bytes become U+FFFD) in which every C0 control, DEL and C1 control is
// written as \xNN (C1: \u{NN}). Everything else, backslashes included, stays as it was.
std::string printable(std::string_view text);

}  // namespace quill::setup
