/*
 * Checks that quoting for a POSIX shell yields one single-quoted word and that unquoting restores
 * the text. An inner quote closes the word, adds \' and opens it again, so it's becomes 'it'\''s'.
 */
#include <gtest/gtest.h>

#include "os/shell_quote.h"

namespace {

TEST(ShellQuote, OneWordWhateverItHoldsAndBackAgain) {
  struct Case {
    std::string text;
    std::string quoted;
  };
  const Case cases[] = {
      {"", "''"},
      {"/opt/quill/quill-host", "'/opt/quill/quill-host'"},
      {"it's", "'it'\\''s'"},
      {"'", "''\\'''"},
      {"$(rm -rf ~) `x` \"y\" \\ ;&|", "'$(rm -rf ~) `x` \"y\" \\ ;&|'"},
      {"line\nbreak", "'line\nbreak'"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(os::shell_quoted(c.text), c.quoted) << c.text;
    EXPECT_EQ(os::shell_unquoted(c.quoted), c.text) << c.quoted;
  }
  // Only the exact form that quoting produces is accepted: unquoted words, an open quote, double
  // quotes and two words all give nullopt.
  for (const char* other : {"", "plain", "'open", "'a'b", "\"double\"", "'a' 'b'"}) {
    EXPECT_EQ(os::shell_unquoted(other), std::nullopt) << other;
  }
}

}  // namespace
