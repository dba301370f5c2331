/*
 * Runs the checkers for host names, Chromium extension ids and Firefox add-on ids over accepted
 * and rejected samples. A checker returns std::nullopt when it has no objection, so EXPECT_NE
 * means the text was refused. The conversions between a Chromium id and its origin are checked in
 * both directions.
 */
#include <gtest/gtest.h>

#include "names.h"

namespace quill::setup {
namespace {

TEST(NamesTest, HostNames) {
  for (const char* good : {"com.quill.host", "a", "quill_host", "org.example.h2", "x_.y"}) {
    EXPECT_EQ(host_name_problem(good), std::nullopt) << good;
  }
  // Empty parts around dots, capitals, hyphens, spaces, slashes and non-ASCII letters are all
  // refused.
  for (const char* bad : {"", "Com.quill.host", ".quill", "quill.", "com..quill", "quill host",
                          "quill-host", "com/quill", "com\\quill", "\xc3\xa9t\xc3\xa9"}) {
    EXPECT_NE(host_name_problem(bad), std::nullopt) << bad;
  }
}

TEST(NamesTest, ChromiumExtensionIds) {
  EXPECT_EQ(chrome_id_problem("abcdefghijklmnopabcdefghijklmnop"), std::nullopt);
  EXPECT_EQ(chrome_id_problem(std::string(32, 'p')), std::nullopt);
  // One character too few and one too many, then 32 characters whose last lies outside a to p.
  for (const std::string& bad :
       {std::string(31, 'a'), std::string(33, 'a'), std::string(31, 'a') + "q",
        std::string(31, 'a') + "A", std::string(31, 'a') + "0", std::string(), std::string("*")}) {
    EXPECT_NE(chrome_id_problem(bad), std::nullopt) << bad;
  }
  EXPECT_EQ(chrome_origin("abcdefghijklmnopabcdefghijklmnop"),
            "chrome-extension://abcdefghijklmnopabcdefghijklmnop/");
  EXPECT_EQ(chrome_id_of_origin("chrome-extension://abcdefghijklmnopabcdefghijklmnop/"),
            "abcdefghijklmnopabcdefghijklmnop");
  // The wildcard, a missing closing slash, a bare id and another scheme each yield no id.
  for (const char* bad :
       {"chrome-extension://*/", "chrome-extension://abcdefghijklmnopabcdefghijklmnop",
        "abcdefghijklmnopabcdefghijklmnop", "https://abcdefghijklmnopabcdefghijklmnop/"}) {
    EXPECT_EQ(chrome_id_of_origin(bad), std::nullopt) << bad;
  }
}

TEST(NamesTest, FirefoxAddOnIds) {
  for (const char* good : {"quill@example.com", "@quill", "quill-dm_1@example.org",
                           "{12345678-9abc-def0-1234-56789ABCDEF0}"}) {
    EXPECT_EQ(firefox_id_problem(good), std::nullopt) << good;
  }
  // The text before the @ may be empty, as in "@quill", but not the text after it. A GUID needs
  // its braces, its full length (the first one here is a digit short) and hex digits throughout.
  for (const char* bad :
       {"", "quill", "quill@", "qu ill@example.com", "quill@exa/mple",
        "{12345678-9abc-def0-1234-56789abcdef}", "12345678-9abc-def0-1234-56789abcdef0",
        "{12345678-9abc-def0-1234-56789abcdefg}"}) {
    EXPECT_NE(firefox_id_problem(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace quill::setup
