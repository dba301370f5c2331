#include "compact_request.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// What the check passes must be an object the strict reader takes, and what it sends must be
// what the strict reader and the writer would send. `fast`: whether the check must pass it.
void expect_agrees_with_the_strict_path(std::string_view text, std::optional<bool> fast) {
  SCOPED_TRACE(testing::PrintToString(std::string(text.substr(0, 200))));
  const auto compact = read_compact_request(text);
  auto value = parse_strict(text);
  if (fast) {
    ASSERT_EQ(compact.has_value(), *fast);
  }
  if (!compact) return;
  ASSERT_TRUE(value && value->is_object());
  for (const std::string token : {"t", "", "q\"\\\x01\xC3\xA9", "bad\xFF"}) {
    (*value)["token"] = token;
    EXPECT_EQ(with_token(*compact, token), to_compact(*value));
  }
}

TEST(CompactRequest, PassesWhatIsInTheWritersSpellingInAnyOrderAndSpacing) {
  const struct {
    std::string text;
    bool fast;
  } cases[] = {
      {"{}", true},
      {" \r\n\t{\"type\":\"ping\"}\n", true},
      {R"({"a":1,"token":"old","type":"add"})", true},
      {R"({"token":{"nested":[1]}})", true},
      {R"({"a":[],"b":{},"c":[true,false,null,"x",{"d":[[]]}],"z":1})", true},
      {R"({"tok":1,"tokem":2,"tokens":3,"u":4})", true},
      // Any order, at every level.
      {R"({"type":"big","data":"x"})", true},
      {R"({"z":1,"type":"add","a":{"y":2,"b":{"d":1,"c":[{"f":1,"e":2}]}}})", true},
      {R"({"u":4,"tokens":3,"tokem":2,"tok":1})", true},
      {R"({"c":[1,{"b":1,"a":2},3,4,[{"y":0,"x":0}],"s"],"b":[],"a":{}})", true},
      // White space between any parts, not inside strings and numbers.
      {"{ \"b\" :\t1 ,\r\n\"a\":[ 1 , { } ,[ ] ] }", true},
      {R"({"a":{ },"b":[ ],"c":[1, 2],"d":{"y":1, "x":[ 3,4 ]}})", true},
      {R"({"a":1 })", true},
      {R"({"a" :1})", true},
      // Names twice: the last one wins, wherever it sorts.
      {R"({"a":"","a":""})", true},
      {R"({"b":1,"a":2,"b":{"y":1,"x":2},"a":[3]})", true},
      {R"({"type":"ping","type":"add"})", true},
      {R"({"token":"x","a":1,"token":{"b":2,"a":1}})", true},
      {R"({"o":{"k":{"b":1,"a":2},"k":3}})", true},
      // Not objects, or not JSON.
      {R"({"type":"ping"}x)", false},
      {"\xEF\xBB\xBF{}", false},
      {R"([{"a":1}])", false},
      {R"("text")", false},
      {"", false},
      {R"({"a":1,})", false},
      {R"({"a" 1})", false},
      {R"({"a":[1,]})", false},
      {"{\"a\":1}\f", false},
      {"{\"a\":\f1}", false},
      // Numbers: only the writer's spelling of each value.
      {R"({"n":[0,-1,18446744073709551615,-9223372036854775808,1.5,-0.0,1500.0,1e+300]})", true},
      {R"({"n":-0})", false},
      {R"({"n":1.5e3})", false},
      {R"({"n":1E+300})", false},
      {R"({"n":1.50})", false},
      {R"({"n":18446744073709551616})", false},
      {R"({"n":1e999})", false},
      {R"({"n":01})", false},
      {R"({"n":1.})", false},
      // Strings: the short escapes, \u00xx in lower case for other control characters, the
      // rest as UTF-8.
      {R"({"s":"\"\\\b\f\n\r\t\u0000\u001f\u007f/"})", false},
      {R"({"s":"\"\\\b\f\n\r\t\u0000\u001f\u0001/"})", true},
      {R"({"s":"\u001F"})", false},
      {R"({"s":"\u000a"})", false},
      {R"({"s":"\/"})", false},
      {R"({"s":"\u00e9"})", false},
      {R"({"s":"\ud83d\ude00"})", false},
      {R"({"s":"\x"})", false},
      {R"({"s":"\u00"})", false},
      {"{\"s\":\"\xC3\xA9\xF0\x9F\x98\x80\x7F\"}", true},
      {"{\"s\":\"\xC3\"}", false},
      {"{\"s\":\"\xED\xA0\x80\"}", false},
      {"{\"s\":\"a\tb\"}", false},
      {R"({"s":"unterminated)", false},
      // A dropped duplicate is checked all the same.
      {R"({"a":"\/","a":1})", false},
      // Names compare by the bytes they stand for: "\n" sorts before "!", "\"" after "!".
      {R"({"\n":1,"!":2})", true},
      {R"({"!":1,"\n":2})", true},
      {R"({"\u0001":1,"\n":2,"\u000b":3})", true},
      {R"({"\u000b":1,"\u0001":2,"\n":3,"\\":4,"\"":5,"!":6})", true},
      {R"({"a\tb":1,"a\u0001":2,"a":3,"a\t":4,"a\tb":5})", true},
      {R"({"\n":1,"\n":2})", true},
      {R"({"\u000A":1})", false},
  };
  for (const auto& c : cases) expect_agrees_with_the_strict_path(c.text, c.fast);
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
    expect_agrees_with_the_strict_path(text, std::nullopt);
    // The corpus's values as members of an object, which is what requests are.
    expect_agrees_with_the_strict_path("{\"v\":" + text + "}", std::nullopt);
  }
}

// `count` members out of order (reversed, or in strides), named on both sides of "token", the
// first name given again last with a value that wins; `space` between the parts.
std::string object_out_of_order(std::size_t count, bool reversed, std::string_view space) {
  std::string text = "{";
  for (std::size_t k = 0; k < count; ++k) {
    const std::size_t i = reversed ? count - 1 - k : (k * 7) % count;
    const std::string name = (i % 2 ? "a" : "z") + std::to_string(100 + i);
    text.append("\"" + name + "\"").append(space).append(":").append(space);
    text.append(std::to_string(i)).append(",").append(space);
  }
  return text + "\"z100\":{\"y\":[1, {\"b\":0,\"a\":0}],\"x\":2}}";
}

// `count` members whose names descend, with values of every kind, brackets and escaped
// quotation marks in strings among them, as a writer that sorts the other way gives them; the
// last holds an object of the same kind. `repeat`: one name given twice in a row.
std::string descending_object(std::size_t count, std::string_view space, bool repeat = false) {
  static const std::string values[] = {R"("s\"}]\\")",
                                       R"("\\")",
                                       R"("é[{")",
                                       "-12",
                                       "1.5",
                                       "true",
                                       "null",
                                       "{}",
                                       "[]",
                                       R"([1,{"b":"]","a":[{}]}])",
                                       R"({"y":"\"{","x":[[],"}"]})"};
  std::string text = "{";
  for (std::size_t k = 0; k < count; ++k) {
    const std::size_t n = 20000 - k + (repeat && k == count / 2);
    text.append("\"n").append(std::to_string(n)).append("\"").append(space);
    text.append(":").append(space).append(values[k % std::size(values)]);
    text.append(space).append(",").append(space);
  }
  return text + "\"a\":" + (count > 40 ? descending_object(40, space) : "0") + "}";
}

TEST(CompactRequest, PutsObjectsOfAnySizeInOrder) {
  // Small objects are put in order in one walk, larger ones from the count the check took, or
  // from their end when their names descend.
  for (const std::size_t count : {1u, 33u, 100u}) {
    for (const auto& [space, repeat] :
         {std::pair{"", false}, std::pair{" \n", false}, std::pair{"", true}}) {
      const std::string object = descending_object(count, space, repeat);
      expect_agrees_with_the_strict_path(object, true);
      expect_agrees_with_the_strict_path("{\"v\":[" + object + "],\"w\":" + object + "}", true);
    }
  }
  for (const std::size_t count : {1u, 31u, 32u, 33u, 100u}) {
    for (const bool reversed : {true, false}) {
      for (const std::string_view space : {"", " \n"}) {
        const std::string object = object_out_of_order(count, reversed, space);
        expect_agrees_with_the_strict_path(object, true);
        expect_agrees_with_the_strict_path(
            "{\"v\":[" + object + "," + object + "],\"w\":" + object + "}", true);
      }
    }
  }
}

// Objects out of order `depth` levels deep, arrays among them, each level around a value that
// is out of order too and around the level below; `space` between the parts.
std::string nested_out_of_order(std::size_t depth, std::string_view space) {
  const std::string inner = std::string("{\"z\":[1,{\"y\":0,\"x\":0}],").append(space) + "\"w\":0}";
  if (depth == 0) return inner;
  const std::string below = nested_out_of_order(depth - 1, space);
  if (depth % 3 == 0) return "[" + inner + "," + std::string(space) + below + ",2]";
  return "{\"b\":" + below + ",\"a\":" + inner + "}";
}

TEST(CompactRequest, PutsObjectsInOrderAtAnyDepth) {
  // Small objects out of order are checked from the container that holds them; the others and
  // those containers are noted, and the writer steps over what it has noted.
  std::vector<std::string> cases;
  for (const std::size_t depth : {0u, 1u, 2u, 3u, 4u, 5u, 60u, 120u}) {
    for (const std::string_view space : {"", " \n"}) {
      const std::string nested = nested_out_of_order(depth, space);
      cases.push_back("{\"v\":" + nested + "}");
      cases.push_back("{\"v\":[" + nested + "," + nested + "],\"u\":" + nested + "}");
    }
  }
  // More members than are put in order on the stack, in order, descending or neither, holding
  // small objects out of order and objects that are noted.
  for (const std::string_view held : {R"({"b":0,"a":0})", R"({"b":{"d":0,"c":0},"a":0})"}) {
    std::string ascending = "{", descending = "{", mixed = "{";
    for (std::size_t i = 0; i < 40; ++i) {
      const std::string number = std::to_string(100 + i);
      ascending.append("\"n" + number + "\":").append(held).append(",");
      descending.append("\"n" + std::to_string(199 - i) + "\":").append(held).append(",");
      mixed.append("\"n" + std::to_string(100 + (i * 7) % 40) + "\":").append(held).append(",");
    }
    for (std::string* object : {&ascending, &descending, &mixed}) {
      object->back() = '}';
      cases.push_back(*object);
      cases.push_back("{\"v\":" + *object + ",\"list\":[" + *object + "]}");
    }
  }
  // Rebuilt containers side by side and one right inside another.
  cases.emplace_back(R"({"v":[[{"b":0,"a":0}],{"d":0,"c":0}],"w":[{"f":[{"h":0,"g":0}],"e":0}]})");
  for (const std::string& text : cases) expect_agrees_with_the_strict_path(text, true);
}

// What the reader notes, with what the writer sorts, holds at most half the body: a body of
// little else than containers to rebuild goes to the strict reader instead.
TEST(CompactRequest, KeepsItsRecordsWithinHalfTheBody) {
  const auto lists = [](std::size_t count) {  // each list is noted for the object it holds
    std::string text = R"({"x":[)";
    for (std::size_t i = 0; i < count; ++i) text.append(R"([{"":0,"":0}],)");
    text.back() = ']';
    return text + "}";
  };
  expect_agrees_with_the_strict_path(lists(1000), true);
  expect_agrees_with_the_strict_path(lists(200000), false);
  // Nested objects out of order, a record for every other level.
  std::string deep;
  while (deep.size() < (1u << 20)) deep.append(nested_out_of_order(120, "")).append(",");
  deep.back() = ']';
  expect_agrees_with_the_strict_path("{\"x\":[" + deep + "}", true);
}

// Names are compared a word at a time where the text has the bytes: a body that ends right
// after its last short names, in memory of exactly its size, is read no further (the sanitizer
// build sees any byte beyond).
TEST(CompactRequest, ReadsNothingBeyondTheBody) {
  for (const std::string_view text :
       {R"({"bb":0,"a":0})", R"({"a":0,"a":1})", R"({"v":{"b":0,"a":0}})", R"({"z":0,"t":1})",
        R"({"b":0,"a":"\"\\"})"}) {
    const std::vector<char> exact(text.begin(), text.end());
    expect_agrees_with_the_strict_path(std::string_view(exact.data(), exact.size()), true);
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
      // In any order, the token among the members in order; of two types the last counts.
      {R"({"type":"big","data":"d"})", R"({"data":"d","token":"T","type":"big"})", "big"},
      {R"({ "z" : 1 , "token" : { "b" : 1 } , "a" : 2 })", R"({"a":2,"token":"T","z":1})",
       std::nullopt},
      {R"({"type":"ping","token":1,"tokens":2,"token":3,"tok":4})",
       R"({"tok":4,"token":"T","tokens":2,"type":"ping"})", "ping"},
      {R"({"type":"ping","type":7})", R"({"token":"T","type":7})", std::nullopt},
      {R"({"type":7,"type":"ping"})", R"({"token":"T","type":"ping"})", "ping"},
      {R"({"x":{"type":"ping"},"\u0001":0})", R"({"\u0001":0,"token":"T","x":{"type":"ping"}})",
       std::nullopt},
  };
  for (const auto& c : cases) {
    const auto request = read_compact_request(c.text);
    ASSERT_TRUE(request) << c.text;
    EXPECT_EQ(with_token(*request, "T"), c.sent);
    EXPECT_EQ(request->type, c.type) << c.text;
  }
}

}  // namespace
