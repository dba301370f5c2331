#pragma once
// Unicode text helpers shared by both programs: UTF-8 checks, lossy conversion, trimming of
// Unicode White_Space, the display text of paths, and text made safe to show.

#include <filesystem>
#include <string>
#include <string_view>

namespace os {

bool is_valid_utf8(std::string_view bytes);

// Appends the UTF-8 form of `code_point` (up to U+10FFFF). A surrogate is written as its
// three-byte form, as WTF-8 carries it.
void append_utf8(std::string& out, char32_t code_point);
// The same into `out`; returns how many bytes it took.
std::size_t encode_utf8(char32_t code_point, char (&out)[4]);

// The bytes as UTF-8, every ill-formed part replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// True for the code points that have the Unicode White_Space property.
bool is_unicode_white_space(char32_t c);

// The text without leading and trailing Unicode White_Space. Expects valid UTF-8.
std::string_view trim_unicode_white_space(std::string_view utf8);

// A path as text, every part that is not valid Unicode replaced by U+FFFD.
std::string display_text(const std::filesystem::path& path);

// Text from outside (a file name, a manifest, the host's answer) on its way to a terminal or a
// log: valid UTF-8 (other bytes become U+FFFD) in which every C0 control, DEL and C1 control is
// written as \xNN (C1: \u{NN}), so that it cannot move a cursor, retitle a window or make a
// line of its own. Everything else, backslashes included, stays as it was.
std::string printable(std::string_view text);

// The path a command-line argument names (see os/entry.h for how arguments are encoded).
std::filesystem::path path_from_arg(std::string_view arg);

// `text` with the letters A to Z made lower case and every other byte as it was: how a file
// system that folds letter case compares the ASCII names the programs give their own files.
std::string ascii_lowercase(std::string_view text);

}  // namespace os
