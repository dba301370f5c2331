/*
 * Checks the two directions of the host's JSON handling: parse_strict, which turns text into a
 * value or refuses it, and to_compact, which writes a value as text. The parsing tests run a
 * corpus of files first and then pin down limits it leaves open or that are the host's own, such
 * as depth, memory and number range. The writing tests fix the exact bytes, since escapes and
 * member order are part of what is expected. The last test joins both by reading written text
 * back.
 */
#include "json/values.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "testing/support.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using quill::host::parse_strict;
using quill::host::to_compact;

TEST(StrictJson, FollowsTheJsonTestSuite) {
  const fs::path suite = QUILL_JSON_SUITE;
  ASSERT_TRUE(fs::is_directory(suite)) << "the JSON test corpus is missing: " << suite;
  int accepted = 0, rejected = 0, either = 0;
  for (const auto& entry : fs::directory_iterator(suite)) {
    // The file name carries the verdict: y_ must parse, n_ must not, and the rest may go either
    // way.
    const std::string name = entry.path().filename().string();
    const std::string text = quill::testing::read_file(entry.path());
    const bool ok = parse_strict(text).has_value();  // i_ files: only that nothing breaks
    if (name.starts_with("y_")) {
      EXPECT_TRUE(ok) << name << " should be accepted";
      ++accepted;
    } else if (name.starts_with("n_")) {
      EXPECT_FALSE(ok) << name << " should be rejected";
      ++rejected;
    } else {
      ++either;
    }
  }
  // Lower bounds, so that an empty or partly copied corpus cannot pass by checking next to
  // nothing.
  EXPECT_GT(accepted, 90);
  EXPECT_GT(rejected, 180);
  EXPECT_GT(either, 20);
}

TEST(StrictJson, RejectsAByteOrderMarkAndAnythingButWhiteSpaceAfterTheValue) {
  // The case with a NUL gives its length, 3, because a string built from the bare literal would
  // stop at the NUL and become the acceptable "{}". A form feed counts as white space in C but not
  // in JSON.
  const struct {
    std::string text;
    bool ok;
  } cases[] = {
      {"\xEF\xBB\xBF{}", false},
      {"{}", true},
      {" \t\r\n{\"type\":\"ping\"}\n \t\r", true},
      {"{\"type\":\"ping\"}x", false},
      {"{} {}", false},
      {std::string("{}\0", 3), false},
      {"{}\f", false},
      {"{}\xC2\xA0", false},  // no-break space is not JSON white space
      {"", false},
      {"  ", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_strict(c.text).has_value(), c.ok) << testing::PrintToString(c.text);
  }
}

// Wraps the number 1 in `depth` pairs: nested(2, "[", "]") gives "[[1]]". The number adds no
// level, but an `open` such as "[{\"a\":" adds two each time.
std::string nested(std::size_t depth, const char* open, const char* close) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += open;
  text += "1";
  for (std::size_t i = 0; i < depth; ++i) text += close;
  return text;
}

TEST(StrictJson, NestsAtMost127Levels) {
  EXPECT_TRUE(parse_strict(nested(127, "[", "]")));
  EXPECT_FALSE(parse_strict(nested(128, "[", "]")));
  EXPECT_TRUE(parse_strict(nested(127, "{\"a\":", "}")));
  EXPECT_FALSE(parse_strict(nested(128, "{\"a\":", "}")));
  // 63 pairs of object and array make 126 levels and the outer array one more; the next line has
  // 64 pairs, 128 levels. The unclosed brackets after that must be refused without exhausting the
  // stack.
  EXPECT_TRUE(parse_strict("[" + nested(63, "{\"a\":[", "]}") + "]"));  // 127 levels, mixed
  EXPECT_FALSE(parse_strict(nested(64, "[{\"a\":", "}]")));             // 128 levels, mixed
  EXPECT_FALSE(parse_strict(std::string(100000, '[')));
}

// Values take many times the text of tiny ones: past max(32 MiB, 1.5 times the text) the text is
// refused as if it were not JSON, as an answer of millions of empty objects would be.
TEST(StrictJson, RefusesTextWhoseValuesWouldTakeFarMoreThanItself) {
  // The last comma becomes the closing bracket, so `count` must be at least 1. 400000 objects make
  // 1200001 bytes of text; 1.5 times that is far below 32 MiB, so the fixed allowance decides. It
  // leaves about 84 bytes an object there, and about 168 with 200000.
  const auto empty_objects = [](std::size_t count) {
    std::string text = "[";
    for (std::size_t i = 0; i < count; ++i) text.append("{},");
    text.back() = ']';
    return text;
  };
  EXPECT_FALSE(parse_strict(empty_objects(400000)));
  EXPECT_TRUE(parse_strict(empty_objects(200000)));
}

TEST(StrictJson, KeepsTheLaterOfTwoMembersWithOneName) {
  const auto value = parse_strict(R"({"port":1,"x":{"a":[1]},"port":2,"x":null})");
  ASSERT_TRUE(value);
  // The later member replaces the earlier one whole: nothing of the object first held by "x"
  // survives beside the null.
  EXPECT_EQ(*value, json::parse(R"({"port":2,"x":null})"));
}

TEST(StrictJson, KeepsStringsAndNumbersExactly) {
  const auto value = parse_strict(R"(["a\u0000b","\ud83d\ude00",-0,18446744073709551615,1.5e3])");
  ASSERT_TRUE(value);
  // The length is needed for the NUL in the middle; a shortened string would show here.
  EXPECT_EQ((*value)[0].get<std::string>(), std::string("a\0b", 3));
  EXPECT_EQ((*value)[1].get<std::string>(), "\xF0\x9F\x98\x80");
  // -0 has to come back as an integer, not as the floating-point negative zero. The next number is
  // the largest 64-bit unsigned value, which a double would round up by one.
  EXPECT_TRUE((*value)[2].is_number_integer());
  EXPECT_EQ((*value)[3].get<std::uint64_t>(), 18446744073709551615u);
  EXPECT_EQ((*value)[4].get<double>(), 1500.0);
}

// A number is refused only when no double holds its value; one too small to tell from zero is
// zero.
TEST(StrictJson, RefusesNumbersThatNoDoubleHolds) {
  // The largest double is about 1.798e308, so -1.8e308 is just out of range, and a 1 with 309
  // zeros is too, though it has no exponent. 18446744073709551616 is one more than 64 bits hold,
  // but as a power of two it is exact as a double. 5e-324 is the smallest positive double.
  const struct {
    std::string text;
    std::optional<double> value;
  } cases[] = {
      {"[1e309]", std::nullopt},
      {"1e309", std::nullopt},
      {"[-1.8e308]", std::nullopt},
      {"[1" + std::string(309, '0') + "]", std::nullopt},
      {"[1.7976931348623157e308]", 1.7976931348623157e308},
      {"[18446744073709551616]", 18446744073709551616.0},
      {"[1e-400]", 0.0},
      {"[5e-324]", 5e-324},
  };
  for (const auto& c : cases) {
    const auto value = parse_strict(c.text);
    ASSERT_EQ(value.has_value(), c.value.has_value()) << c.text;
    if (value) {
      EXPECT_EQ(value->at(0).get<double>(), *c.value) << c.text;
    }
  }
}

// An escaped surrogate stands only as the high half of a pair followed by its low half.
TEST(StrictJson, TakesEscapedSurrogatesOnlyInPairs) {
  const struct {
    std::string text;
    std::optional<std::string> value;
  } cases[] = {
      {R"(["\uDC00"])", std::nullopt},
      {R"(["\udfff"])", std::nullopt},
      {R"(["\uD800"])", std::nullopt},
      {R"(["\uD800x"])", std::nullopt},
      {R"(["\uD800\u0041"])", std::nullopt},
      {R"(["\uD800\uD800"])", std::nullopt},
      {R"(["\uDC00\uD800"])", std::nullopt},
      {R"(["\uD800\uDC00"])", "\xF0\x90\x80\x80"},
      {R"(["\uDBFF\uDFFF"])", "\xF4\x8F\xBF\xBF"},
      {R"(["\uD7FF\uE000"])", "\xED\x9F\xBF\xEE\x80\x80"},
  };
  for (const auto& c : cases) {
    const auto value = parse_strict(c.text);
    ASSERT_EQ(value.has_value(), c.value.has_value()) << c.text;
    if (value) {
      EXPECT_EQ((*value)[0].get<std::string>(), *c.value) << c.text;
    }
  }
}

TEST(CompactJson, EscapesExactlyWhatTheStandardRequires) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"\"\\", R"("\"\\")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\x00\x01\x1F", 3), R"("\u0000\u0001\u001f")"},
      {"\x0B\x1A\x1B", R"("\u000b\u001a\u001b")"},
      {"/\x7F", "\"/\x7F\""},
      {"\xC3\xA9\xE2\x80\xA8\xF0\x9F\x98\x80", "\"\xC3\xA9\xE2\x80\xA8\xF0\x9F\x98\x80\""},
  };
  for (const auto& c : cases) EXPECT_EQ(to_compact(json(c.in)), c.out);
  // Text that is not UTF-8 can only come from the program itself; it is mended, not refused.
  EXPECT_EQ(to_compact(json{{"a\xFF", "b\xC3"}}), "{\"a\xEF\xBF\xBD\":\"b\xEF\xBF\xBD\"}");
}

TEST(CompactJson, WritesMembersInAscendingByteOrderWithoutWhiteSpace) {
  const auto value = parse_strict(
      "{ \"type\" : \"ping\", \"\xC3\xA9\" : 1, \"Z\" : [ 1 , { \"b\" : true, \"a\" : null } ],"
      " \"token\" : \"t\", \"a\" : -2.5 }");
  ASSERT_TRUE(value);
  // Bytes decide, so "Z" (5A) precedes "a" (61), and the two-byte name starting with C3 comes
  // last. The inner object is sorted as well.
  EXPECT_EQ(to_compact(*value),
            "{\"Z\":[1,{\"a\":null,\"b\":true}],\"a\":-2.5,\"token\":\"t\",\"type\":\"ping\","
            "\"\xC3\xA9\":1}");
}

TEST(CompactJson, WritesTextThatReadsBackAsTheSameValue) {
  // The outer list becomes an object because each item is a pair starting with a string; {1, 2}
  // does not fit that and becomes an array.
  json value = {{"type", "x"}, {"data", std::string(100000, 'd') + "\n\xC3\xA9"}, {"n", {1, 2}}};
  const std::string text = to_compact(value);
  EXPECT_EQ(text, "{\"data\":\"" + std::string(100000, 'd') +
                      "\\n\xC3\xA9\",\"n\":[1,2],\"type\":\"x\"}");
  EXPECT_EQ(parse_strict(text), value);
}

}  // namespace
