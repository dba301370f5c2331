#include "json/request.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/values.h"
#include "number_notation.h"
#include "testing/support.h"

namespace {

namespace fs = std::filesystem;
using quill::host::check_request;
using quill::host::CheckedRequest;
using quill::host::parse_strict;
using quill::host::to_compact;
using quill::host::write_with_token;
using quill::host::testing::in_values_notation;

std::string with_token(const CheckedRequest& request, std::string_view token) {
  std::string text;
  write_with_token(request, token, [&text](std::string_view piece) { text.append(piece); });
  return text;
}

// The check takes exactly the objects the strict reader takes, and what goes out is what the
// values writer makes of the parsed request but for the notation of numbers. `taken`: whether
// the check must take it (the strict reader agreeing).
void expect_sent_as_the_values_writer_would(std::string_view text, std::optional<bool> taken) {
  SCOPED_TRACE(testing::PrintToString(std::string(text.substr(0, 200))));
  const auto request = check_request(text);
  auto value = parse_strict(text);
  if (taken) {
    ASSERT_EQ(request.has_value(), *taken);
  }
  ASSERT_EQ(request.has_value(), value && value->is_object());
  if (!request) return;
  for (const std::string token : {"t", "", "q\"\\\x01\xC3\xA9", "bad\xFF"}) {
    (*value)["token"] = token;
    EXPECT_EQ(in_values_notation(with_token(*request, token)), to_compact(*value));
  }
}

TEST(Request, TakesEveryObjectInAnySpellingOrderAndSpacing) {
  const struct {
    std::string text;
    bool taken;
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
      // Numbers in every spelling, as long as a double holds their value.
      {R"({"n":[0,-1,18446744073709551615,-9223372036854775808,1.5,-0.0,1500.0,1e+300]})", true},
      {R"({"n":[-0,1.5e3,1E+300,1.50,18446744073709551616,1e-7,0.000001,5e-324,1e-400]})", true},
      {R"({"n":[1.7976931348623157e+308,123456789012345680000,1e+21,-0.0e-0,0.5e308]})", true},
      {R"({"n":1e999})", false},
      {"{\"n\":1" + std::string(309, '0') + "}", false},
      {"{\"n\":[1" + std::string(308, '0') + ",0." + std::string(400, '0') + "1]}", true},
      {R"({"n":-1.8e308})", false},
      {R"({"n":[0.5e310]})", false},
      {R"({"n":01})", false},
      {R"({"n":1.})", false},
      {R"({"n":.5})", false},
      {R"({"n":+1})", false},
      // Strings with any escape, respelled: the short escapes, \u00xx in lower case for other
      // control characters, the rest as UTF-8.
      {R"({"s":"\"\\\b\f\n\r\t\u0000\u001f\u007f/"})", true},
      {R"({"s":"\"\\\b\f\n\r\t\u0000\u001f\u0001/"})", true},
      {R"({"s":"\u001F\u000a\u000A\u0041\/\u00e9\u00E9\ud83d\ude00\uD83D\uDE00\u2028"})", true},
      {R"({"s\u0041\/":"\u005c\u0022"})", true},
      {R"({"s":"\u001F"})", true},
      {R"({"s":"\u000a"})", true},
      {R"({"s":"\/"})", true},
      {R"({"s":"\u00e9"})", true},
      {R"({"s":"\x"})", false},
      {R"({"s":"\u00"})", false},
      {R"({"s":"\u00g0"})", false},
      {R"({"s":"\ud83d"})", false},
      {R"({"s":"\ude00\ud83d"})", false},
      {R"({"s":"\ud83d\u0041"})", false},
      {"{\"s\":\"\xC3\xA9\xF0\x9F\x98\x80\x7F\"}", true},
      {"{\"s\":\"\xC3\"}", false},
      {"{\"s\":\"\xED\xA0\x80\"}", false},
      {"{\"s\":\"a\tb\"}", false},
      {R"({"s":"unterminated)", false},
      // A dropped duplicate is checked all the same.
      {R"({"a":"\x","a":1})", false},
      {R"({"a":"\/","a":1})", true},
      // Names compare by the bytes they stand for: "\n" sorts before "!", "\"" after "!".
      {R"({"\n":1,"!":2})", true},
      {R"({"!":1,"\n":2})", true},
      {R"({"\u0001":1,"\n":2,"\u000b":3})", true},
      {R"({"\u000b":1,"\u0001":2,"\n":3,"\\":4,"\"":5,"!":6})", true},
      {R"({"a\tb":1,"a\u0001":2,"a":3,"a\t":4,"a\tb":5})", true},
      {R"({"\n":1,"\n":2})", true},
      // ... whatever their escapes: these are one name.
      {R"({"\u000A":1,"\n":2,"\u000a":3})", true},
      {R"({"b":1,"\u0061":2,"a":3,"\/":4,"/":5})", true},
      {R"({"\u00e9":1,"\u00E9":2,"\u00e8":3,"\ud83d\ude00":4,"\uffff":5})", true},
      {"{\"\\u00e9\":1,\"\xC3\xA9\":2,\"e\":3}", true},
  };
  for (const auto& c : cases) expect_sent_as_the_values_writer_would(c.text, c.taken);
}

std::string nested(std::size_t depth) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += "{\"a\":";
  text += "1";
  for (std::size_t i = 0; i < depth; ++i) text += "}";
  return text;
}

TEST(Request, NestsAtMost127LevelsAndAgreesOnTheJsonTestSuite) {
  EXPECT_TRUE(check_request(nested(127)));
  EXPECT_FALSE(check_request(nested(128)));
  EXPECT_FALSE(check_request("{\"a\":" + std::string(100000, '[')));
  const fs::path suite = QUILL_JSON_SUITE;
  ASSERT_TRUE(fs::is_directory(suite)) << "the JSON test corpus is missing: " << suite;
  for (const auto& entry : fs::directory_iterator(suite)) {
    const std::string text = quill::testing::read_file(entry.path());
    expect_sent_as_the_values_writer_would(text, std::nullopt);
    // The corpus's values as members of an object, which is what requests are.
    expect_sent_as_the_values_writer_would("{\"v\":" + text + "}", std::nullopt);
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

TEST(Request, PutsObjectsOfAnySizeInOrder) {
  // Small objects are put in order on the stack, larger ones with records of their names.
  // Members with long values, sorted by records that keep the names' first eight bytes: names
  // of every length up to eleven of three letters, many given twice, in no order; some
  // escaped.
  std::string keyed = "{";
  for (std::size_t i = 0; i < 300; ++i) {
    std::string name;
    for (std::size_t k = (i * 7) % 12, v = i * 31; k > 0; --k, v /= 3) name += "abc"[v % 3];
    if (i % 5 == 0) name = name.empty() ? name : "\\u0061" + name.substr(1);
    keyed.append("\"" + name + "\":\"").append(40, 'v').append(std::to_string(i) + "\",");
  }
  keyed.back() = '}';
  expect_sent_as_the_values_writer_would(keyed, true);
  expect_sent_as_the_values_writer_would("{\"w\":" + keyed + ",\"v\":[" + keyed + "]}", true);
  for (const std::size_t count : {1u, 33u, 100u}) {
    for (const auto& [space, repeat] :
         {std::pair{"", false}, std::pair{" \n", false}, std::pair{"", true}}) {
      const std::string object = descending_object(count, space, repeat);
      expect_sent_as_the_values_writer_would(object, true);
      expect_sent_as_the_values_writer_would("{\"v\":[" + object + "],\"w\":" + object + "}", true);
    }
  }
  for (const std::size_t count : {1u, 31u, 32u, 33u, 100u}) {
    for (const bool reversed : {true, false}) {
      for (const std::string_view space : {"", " \n"}) {
        const std::string object = object_out_of_order(count, reversed, space);
        expect_sent_as_the_values_writer_would(object, true);
        expect_sent_as_the_values_writer_would(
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

TEST(Request, PutsObjectsInOrderAtAnyDepth) {
  // Short containers and small objects out of order are checked from the container that holds
  // them; the others are noted, and the writer steps over what it has noted.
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
  for (const std::string& text : cases) expect_sent_as_the_values_writer_would(text, true);
}

// Arrays of an object with one name twice are checked from the array that holds them all, and
// objects out of order deep down cost a record at most every other level.
TEST(Request, TakesRepeatedNamesAndDepthWithFewRecords) {
  const auto lists = [](std::size_t count) {
    std::string text = R"({"x":[)";
    for (std::size_t i = 0; i < count; ++i) text.append(R"([{"":0,"":0}],)");
    text.back() = ']';
    return text + "}";
  };
  expect_sent_as_the_values_writer_would(lists(1000), true);
  const auto many = lists(200000);
  const auto request = check_request(many);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->rebuilt.size(), 1u);
  std::string deep;
  while (deep.size() < (1u << 20)) deep.append(nested_out_of_order(120, "")).append(",");
  deep.back() = ']';
  expect_sent_as_the_values_writer_would("{\"x\":[" + deep + "}", true);
}

// A body that ends right after its last names, in memory of exactly its size, is read no
// further (the sanitizer build sees any byte beyond).
TEST(Request, ReadsNothingBeyondTheBody) {
  for (const std::string_view text :
       {R"({"bb":0,"a":0})", R"({"a":0,"a":1})", R"({"v":{"b":0,"a":0}})", R"({"z":0,"t":1})",
        R"({"b":0,"a":"\"\\"})"}) {
    const std::vector<char> exact(text.begin(), text.end());
    expect_sent_as_the_values_writer_would(std::string_view(exact.data(), exact.size()), true);
  }
}

TEST(Request, PlacesTheTokenAmongTheMembersInOrder) {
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
       R"({"token":"T","type":"a\nb","x":{"type":"ping"}})", "a\nb"},
      // Names and types in any spelling; a type too long to be one the host looks at is none.
      {R"({"t\u0079pe":"p\u0069ng","t\u006Fken":1,"tok\u0065n":2})",
       R"({"token":"T","type":"ping"})", "ping"},
      {R"({"type":"ws\u002dtoken","\/":0})", R"({"/":0,"token":"T","type":"ws-token"})",
       "ws-token"},
      {R"({"type":"0123456789012345678901234567890123456789012345678901234567890123"})",
       R"({"token":"T","type":"0123456789012345678901234567890123456789012345678901234567890123"})",
       "0123456789012345678901234567890123456789012345678901234567890123"},
      {R"({"type":"\u0030123456789012345678901234567890123456789012345678901234567890123"})",
       R"({"token":"T","type":"0123456789012345678901234567890123456789012345678901234567890123"})",
       std::nullopt},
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
    const auto request = check_request(c.text);
    ASSERT_TRUE(request) << c.text;
    EXPECT_EQ(with_token(*request, "T"), c.sent);
    EXPECT_EQ(request->type, c.type) << c.text;
  }
}

}  // namespace
