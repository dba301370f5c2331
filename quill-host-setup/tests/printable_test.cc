/*
 * Checks that printable shows control characters as escapes and keeps other text, accented letters
 * included, while a byte that is not valid UTF-8 becomes U+FFFD.
 */
#include <gtest/gtest.h>

#include "printable.h"

namespace quill::setup {
namespace {

TEST(PrintableTest, ControlsAreEscapedTheRestKept) {
  struct Case {
    std::string text;
    std::string shown;
  };
  // The csi literal is split because \x9b would otherwise take in the digits 31; the length 4
  // keeps the nul.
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
  for (const auto& c : cases) EXPECT_EQ(printable(c.text), c.shown) << c.shown;
}

}  // namespace
}  // namespace quill::setup
