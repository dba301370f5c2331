#include <gtest/gtest.h>

#include "os/text.h"

namespace {

TEST(Utf8, ValidityFollowsTheStandard) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain ascii", true},
      {"\xC3\xA9t\xC3\xA9", true},  // été
      {"\xF0\x9F\x98\x80", true},   // U+1F600
      {"\xEF\xBB\xBF", true},       // a byte-order mark is still valid UTF-8
      {"\xC0\xAF", false},          // overlong
      {"\xE0\x80\xAF", false},      // overlong
      {"\xED\xA0\x80", false},      // a surrogate (what WTF-8 carries)
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"\xC3", false},              // truncated
      {"\x80", false},              // lone continuation
      {std::string("a\0b", 3), true},
  };
  for (const auto& c : cases) EXPECT_EQ(os::is_valid_utf8(c.bytes), c.valid) << c.bytes;
}

TEST(Utf8, EncodesEachLengthAtItsBoundaries) {
  struct Case {
    char32_t code_point;
    std::string bytes;
  };
  const Case cases[] = {
      {U'\0', std::string(1, '\0')},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0xD800, "\xED\xA0\x80"},  // a lone surrogate, as WTF-8 carries it
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
  };
  for (const auto& c : cases) {
    std::string out = "a";
    os::append_utf8(out, c.code_point);
    EXPECT_EQ(out, "a" + c.bytes) << static_cast<unsigned>(c.code_point);
  }
}

TEST(Utf8, LossyReplacesEachIllFormedPartOnce) {
  EXPECT_EQ(os::lossy_utf8("ok"), "ok");
  EXPECT_EQ(os::lossy_utf8("a\xFF"
                           "b"),
            "a\xEF\xBF\xBD"
            "b");
  // A truncated three-byte sequence is one replacement, and the next lead byte survives.
  EXPECT_EQ(os::lossy_utf8("\xE2\x82"
                           "A"),
            "\xEF\xBF\xBD"
            "A");
  EXPECT_EQ(os::lossy_utf8("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(Utf8, TrimRemovesUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(os::trim_unicode_white_space(" \t\r\n/opt/q \n"), "/opt/q");
  // No-break space, ideographic space, line separator and NEL are white space too.
  EXPECT_EQ(os::trim_unicode_white_space("\xC2\xA0\xE3\x80\x80x y\xE2\x80\xA8\xC2\x85"), "x y");
  // A byte-order mark and a zero-width space are not.
  EXPECT_EQ(os::trim_unicode_white_space("\xEF\xBB\xBF/a"), "\xEF\xBB\xBF/a");
  EXPECT_EQ(os::trim_unicode_white_space("/a\xE2\x80\x8B"), "/a\xE2\x80\x8B");
  EXPECT_EQ(os::trim_unicode_white_space(" \n "), "");
}

TEST(PathText, DisplayTextOfAValidPathIsThePath) {
  EXPECT_EQ(os::display_text(os::path_from_arg("dir/\xC3\xA9t\xC3\xA9.txt")),
            os::display_text(std::filesystem::path(u8"dir/été.txt")));
  EXPECT_EQ(os::display_text(os::path_from_arg("plain")), "plain");
}

TEST(PathText, InvalidPartsBecomeReplacementCharacters) {
  // On POSIX the argument is raw bytes; on Windows "\xED\xA0\x80" is WTF-8 for an unpaired
  // surrogate. Either way the display shows U+FFFD and keeps the rest.
#ifdef _WIN32
  const std::string arg =
      "a\xED\xA0\x80"
      "b";
#else
  const std::string arg =
      "a\xFF"
      "b";
#endif
  EXPECT_EQ(os::display_text(os::path_from_arg(arg)),
            "a\xEF\xBF\xBD"
            "b");
}

TEST(Printable, ControlsAreEscapedTheRestKept) {
  struct Case {
    std::string text;
    std::string shown;
  };
  const Case cases[] = {
      {"C:\\Users\\ana\\quill-host.exe", "C:\\Users\\ana\\quill-host.exe"},
      {"\x1b]0;owned\x07", "\\x1b]0;owned\\x07"},
      {"a\nb\rc\td", "a\\x0ab\\x0dc\\x09d"},
      {std::string("nul\0", 4), "nul\\x00"},
      {"del\x7f", "del\\x7f"},
      {"csi\xc2\x9b"
       "31m",
       "csi\\u{9b}31m"},
      {"caf\xc3\xa9 \xc2\xa0", "caf\xc3\xa9 \xc2\xa0"},  // é and a no-break space stay
      {"bad\xff", "bad\xef\xbf\xbd"},
  };
  for (const auto& c : cases) EXPECT_EQ(os::printable(c.text), c.shown) << c.shown;
}

}  // namespace
