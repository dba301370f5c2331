#include "compact_request.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "json.h"
#include "testing/support.h"

namespace {

namespace fs = std::filesystem;
using quill::host::CompactRequest;
using quill::host::parse_strict;
using quill::host::read_compact_request;
using quill::host::to_compact;
using quill::host::write_with_token;

std::string with_token(const CompactRequest& request, std::string_view token) {
  std::string text;
  write_with_token(request, token, [&text](std::string_view piece) { text.append(piece); });
  return text;
}

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// The check must pass exactly the objects the writer gives back unchanged, and what it sends
// must be what the strict reader and the writer would send.
void expect_agrees_with_the_strict_path(std::string_view text) {
  SCOPED_TRACE(testing::PrintToString(std::string(text.substr(0, 200))));
  const auto compact = read_compact_request(text);
  auto value = parse_strict(text);
  const bool is_compact = value && value->is_object() && to_compact(*value) == trimmed(text);
  ASSERT_EQ(compact.has_value(), is_compact);
  if (!compact) return;
  for (const std::string token : {"t", "", "q\"\\\x01\xC3\xA9", "bad\xFF"}) {
    (*value)["token"] = token;
    EXPECT_EQ(with_token(*compact, token), to_compact(*value));
  }
}

TEST(CompactRequest, PassesExactlyWhatTheWriterGivesBackUnchanged) {
  const std::string cases[] = {
      "{}",
      " \r\n\t{\"type\":\"ping\"}\n",
      R"({"a":1,"token":"old","type":"add"})",
      R"({"token":{"nested":[1]}})",
      R"({"a":[],"b":{},"c":[true,false,null,"x",{"d":[[]]}],"z":1})",
      R"({"tok":1,"tokem":2,"tokens":3,"u":4})",
      R"({"a":"","a":""})",
      R"({"b":1,"a":2})",
      R"({"a":1 })",
      R"({"a" :1})",
      R"({"a":[1, 2]})",
      R"({"type":"ping"}x)",
      "\xEF\xBB\xBF{}",
      R"([{"a":1}])",
      R"("text")",
      "",
      // Numbers: only the writer's spelling of each value.
      R"({"n":[0,-1,18446744073709551615,-9223372036854775808,1.5,-0.0,1500.0,1e+300]})",
      R"({"n":-0})",
      R"({"n":1.5e3})",
      R"({"n":1E+300})",
      R"({"n":1.50})",
      R"({"n":18446744073709551616})",
      R"({"n":1e999})",
      R"({"n":01})",
      R"({"n":1.})",
      // Strings: the short escapes, \u00xx in lower case for other control characters, the
      // rest as UTF-8.
      R"({"s":"\"\\\b\f\n\r\t\u0000\u001f\u007f/"})",
      R"({"s":"\u001F"})",
      R"({"s":"\u000a"})",
      R"({"s":"\/"})",
      R"({"s":"\u00e9"})",
      R"({"s":"\ud83d\ude00"})",
      R"({"s":"\x"})",
      R"({"s":"\u00"})",
      "{\"s\":\"\xC3\xA9\xF0\x9F\x98\x80\x7F\"}",
      "{\"s\":\"\xC3\"}",
      "{\"s\":\"\xED\xA0\x80\"}",
      "{\"s\":\"a\tb\"}",
      R"({"s":"unterminated)",
      // Names compare by their values: "\n" sorts before "!".
      R"({"\n":1,"!":2})",
      R"({"!":1,"\n":2})",
      R"({"\u0001":1,"\n":2,"\u000b":3})",
      R"({"\n":1,"\n":2})",
  };
  for (const auto& text : cases) expect_agrees_with_the_strict_path(text);
}

std::string nested(std::size_t depth) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += "{\"a\":";
  text += "1";
  for (std::size_t i = 0; i < depth; ++i) text += "}";
  return text;
}

TEST(CompactRequest, NestsAtMost127LevelsAndAgreesOnTheJsonTestSuite) {
  EXPECT_TRUE(read_compact_request(nested(127)));
  EXPECT_FALSE(read_compact_request(nested(128)));
  EXPECT_FALSE(read_compact_request("{\"a\":" + std::string(100000, '[')));
  const fs::path suite = QUILL_JSON_SUITE;
  ASSERT_TRUE(fs::is_directory(suite)) << "the JSON test corpus is missing: " << suite;
  for (const auto& entry : fs::directory_iterator(suite)) {
    const std::string text = quill::testing::read_file(entry.path());
    expect_agrees_with_the_strict_path(text);
    // The corpus's values as members of an object, which is what requests are.
    expect_agrees_with_the_strict_path("{\"v\":" + text + "}");
  }
}

TEST(CompactRequest, PlacesTheTokenAmongTheMembersInOrder) {
  const struct {
    const char* text;
    const char* sent;
    std::optional<std::string_view> type;
  } cases[] = {
      {"{}", R"({"token":"T"})", std::nullopt},
      {R"({"a":1})", R"({"a":1,"token":"T"})", std::nullopt},
      {R"({"type":"ping"})", R"({"token":"T","type":"ping"})", "ping"},
      {R"({"a":{"token":1},"token":[],"type":7})", R"({"a":{"token":1},"token":"T","type":7})",
       std::nullopt},
      {R"({"token":"old"})", R"({"token":"T"})", std::nullopt},
      {R"({"type":"a\nb","x":{"type":"ping"}})",
       R"({"token":"T","type":"a\nb","x":{"type":"ping"}})", R"(a\nb)"},
  };
  for (const auto& c : cases) {
    const auto request = read_compact_request(c.text);
    ASSERT_TRUE(request) << c.text;
    EXPECT_EQ(with_token(*request, "T"), c.sent);
    EXPECT_EQ(request->type, c.type) << c.text;
  }
}

}  // namespace
