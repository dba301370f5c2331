// The built host end to end through real pipes, against the stand-in desktop program.

#include <string>
#include <vector>

#include "host_harness.h"
#include "json/values.h"

namespace quill::host::testing {
namespace {

const std::string bad_json = R"({"ok":false,"error":"bad json"})";
const std::string not_running = R"({"ok":false,"error":"quill is not running"})";
const std::string starting = R"({"ok":false,"error":"quill is starting"})";
const std::string no_websocket = R"({"ok":false,"error":"quill has no websocket port"})";

using RequestLoopTest = HostTest;

TEST_F(RequestLoopTest, AnswersEveryRequestAloneWhenNoDesktopProgramCanBeFound) {
  // An object holding arrays nested 126 and 127 deep: 127 and 128 levels in all.
  const auto nested = [](std::size_t arrays) {
    return R"({"type":"add","x":)" + std::string(arrays, '[') + std::string(arrays, ']') + "}";
  };
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"[]", bad_json},
      {R"("ping")", bad_json},
      {"null", bad_json},
      {R"({"type":"ping"}x)", bad_json},
      {"\xEF\xBB\xBF{}", bad_json},
      {"{\"type\":\"\xFF\"}", bad_json},
      {nested(127), bad_json},
      {nested(126), not_running},
      {"{\"type\":\"ping\"}\n", not_running},
      {R"({"type":"ws-token","extra":[1,2]})", not_running},
      {R"({"type":"PING"})", not_running},
      {R"({"type":7})", not_running},
      {"{}", not_running},
  };
  std::vector<std::string> requests;
  for (const auto& c : cases) requests.push_back(c.first);
  const auto replies = run_host(requests);
  ASSERT_EQ(replies.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(replies[i], cases[i].second) << "request: " << cases[i].first;
  }
  EXPECT_TRUE(starts().empty());
}

TEST_F(RequestLoopTest, FramesEachReplyWithItsLengthAndNothingElse) {
  std::string input = frame("[]") + frame(R"({"type":"ping"})");
  auto result = os::run_captured(built_program("quill-host"), {}, input);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->out,
            std::string("\x1F\0\0\0", 4) + bad_json + std::string("\x2B\0\0\0", 4) + not_running);
  EXPECT_EQ(result->err, "");
  EXPECT_EQ(result->exit_code, 0);
}

TEST_F(RequestLoopTest, WsTokenHandsOutTheRecordOfALiveDesktopProgram) {
  struct Case {
    const char* token;
    std::optional<const char*> ws_port;
    const char* modes;
    std::string reply;
  };
  const std::vector<Case> cases = {
      {"tok", "9000", "ok", R"({"ok":true,"token":"tok","ws_port":9000})"},
      {"q\"b\\c\x01\t\xC3\xA9", "65535", "ok",
       "{\"ok\":true,\"token\":\"q\\\"b\\\\c\\u0001\\t\xC3\xA9\",\"ws_port\":65535}"},
      {"", "0", "ok", R"({"ok":true,"token":"","ws_port":0})"},
      {"tok", std::nullopt, "ok", no_websocket},
      {"tok", "65536", "ok", no_websocket},
      {"tok", "9000", "not_ok", not_running},
      {"tok", "9000", "not_object", not_running},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.token) + " / " + c.modes);
    EnvOverride stand_in_env;
    stand_in_env.set("STAND_IN_TOKEN", text(c.token));
    stand_in_env.set("STAND_IN_WS_PORT", c.ws_port ? std::optional<fs::path>(text(*c.ws_port))
                                                   : std::optional<fs::path>());
    stand_in_env.set("STAND_IN_MODES", text(c.modes));
    fs::remove(record());
    start_stand_in();
    EXPECT_EQ(run_host_once(R"({"type":"ws-token","token":"from the extension"})"), c.reply);
    stop_stand_in();
  }
}

TEST_F(RequestLoopTest, PassesRequestsOnWithTheTokenInSortedCompactFormOverOneConnection) {
  // The stand-in's late second line to the first request can only be the reply to the second
  // request when both travel over the same connection.
  env.set("STAND_IN_MODES", text("second_later,ok"));
  env.set("STAND_IN_DELAY_MS", text("300"));
  start_stand_in();
  const auto replies = run_host({
      "{ \"z\" : 1, \"type\" : \"add\", \"a\" : {\"y\":2.50, \"b\":\"\\u00e9\\u0001\\/\"},"
      " \"token\" : \"from the extension\" }",
      R"({"type":"ping"})",
      R"({"type":"ping"})",
  });
  EXPECT_EQ(replies, (std::vector<std::string>{R"({"ok":true,"type":"add"})",
                                               R"({"ok":true,"extra":2})", R"({"ok":true})"}));
  // The third request's reply was sent before that request arrived.
  const auto lines = received_when(3);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0],
            "{\"a\":{\"b\":\"\xC3\xA9\\u0001/\",\"y\":2.50},\"token\":\"stand-in-token\","
            "\"type\":\"add\",\"z\":1}");
  EXPECT_EQ(lines[1], R"({"token":"stand-in-token","type":"ping"})");
}

// Requests in any member order and spacing reach the desktop program as the writer puts them,
// the type read from the last member of that name.
TEST_F(RequestLoopTest, PassesRequestsInAnyOrderAsTheWriterPutsThem) {
  const struct {
    std::string request;
    std::string line;
    std::string reply;
  } cases[] = {
      {R"({"type":"add","data":"x"})", R"({"data":"x","token":"stand-in-token","type":"add"})",
       R"({"ok":true,"type":"add"})"},
      {R"({"type":"add","o":{"b":{"y":1,"x":[{"d":1,"c":2}]},"a":0}})",
       R"({"o":{"a":0,"b":{"x":[{"c":2,"d":1}],"y":1}},"token":"stand-in-token","type":"add"})",
       R"({"ok":true,"type":"add"})"},
      {"{\"\\n\":1,\"type\":\"add\",\"\\\\\":2,\"!\":3,\"\\u0001\":4}",
       "{\"\\u0001\":4,\"\\n\":1,\"!\":3,\"\\\\\":2,\"token\":\"stand-in-token\",\"type\":\"add\"}",
       R"({"ok":true,"type":"add"})"},
      {R"({"type":"add","a":1,"a":{"y":2,"x":1},"type":"ping"})",
       R"({"a":{"x":1,"y":2},"token":"stand-in-token","type":"ping"})", R"({"ok":true})"},
      {R"({"type":"ping","token":"from the extension","token":1})",
       R"({"token":"stand-in-token","type":"ping"})", R"({"ok":true})"},
      {"\n{ \"type\" : \"add\" ,\r\n\t\"a\" : [ 1 , { \"b\" : 2 , \"a\" : [ ] } ] }\n",
       R"({"a":[1,{"a":[],"b":2}],"token":"stand-in-token","type":"add"})",
       R"({"ok":true,"type":"add"})"},
  };
  start_stand_in();
  std::vector<std::string> requests, replies;
  for (const auto& c : cases) {
    requests.push_back(c.request);
    replies.push_back(c.reply);
  }
  EXPECT_EQ(run_host(requests), replies);
  const auto lines = received();
  ASSERT_EQ(lines.size(), std::size(cases));
  for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i], cases[i].line);
}

// Numbers as JSON.stringify writes them reach the desktop program as they were sent, their
// values intact, in small requests and in ones of megabytes (an array of zeros as long).
TEST_F(RequestLoopTest, PassesNumbersAsAScriptWritesThem) {
  // JSON.stringify writes -0 as 0.
  const std::string numbers[] = {
      "1e-7", "1e+21", "0.000001", "5e-324", "1.7976931348623157e+308", "123456789012345680000",
      "0",    "0.1",   "-2.5e-7"};
  std::vector<std::string> requests;
  for (const std::string& n : numbers) requests.push_back(R"({"type":"add","n":)" + n + "}");
  const std::size_t large[] = {1400000, 4u << 20, 8u << 20};
  for (const std::size_t size : large) {
    std::string body = R"({"type":"add","a":[0)";
    body.reserve(size + 64);
    while (body.size() < size) body.append(",0");
    requests.push_back(body + R"(],"e":1e-7})");
  }
  start_stand_in();
  const auto replies = run_host(requests);
  ASSERT_EQ(replies.size(), requests.size());
  for (const auto& reply : replies) EXPECT_EQ(reply, R"({"ok":true,"type":"add"})");
  const auto lines = received();
  ASSERT_EQ(lines.size(), requests.size());
  for (std::size_t i = 0; i < std::size(numbers); ++i) {
    EXPECT_EQ(lines[i], R"({"n":)" + numbers[i] + R"(,"token":"stand-in-token","type":"add"})");
    const auto value = parse_strict(lines[i]);
    ASSERT_TRUE(value);
    EXPECT_EQ((*value)["n"], *parse_strict(numbers[i])) << numbers[i];
  }
  for (std::size_t i = 0; i < std::size(large); ++i) {
    const std::string& line = lines[std::size(numbers) + i];
    const std::string_view token = R"(,"token":"stand-in-token")";
    EXPECT_EQ(line.size(), requests[std::size(numbers) + i].size() + token.size());
    EXPECT_TRUE(line.ends_with(R"(,0],"e":1e-7,"token":"stand-in-token","type":"add"})"));
  }
}

// A ping (the extension's, or the host's own for ws-token) never starts the desktop program,
// though one could be started, as the last request shows.
TEST_F(RequestLoopTest, APingNeverStartsTheDesktopProgram) {
  env.set("QUILL_GUI_BIN", built_program("stand-in-gui"));
  env.set("STAND_IN_EXIT_AFTER", text("1"));
  EXPECT_EQ(run_host({R"({"type":"ping"})", R"({"type":"ws-token"})", R"({"type":"add"})"}),
            (std::vector<std::string>{not_running, not_running, R"({"ok":true,"type":"add"})"}));
  EXPECT_EQ(starts().size(), 1u);
}

// How the host fares with a desktop program that misbehaves, each case a fresh host.
TEST_F(RequestLoopTest, CopesWithADesktopProgramThatMisbehaves) {
  struct Case {
    const char* modes;
    std::vector<std::string> requests;
    std::vector<std::string> replies;
    std::size_t lines_received;
  };
  const std::string ping = R"({"type":"ping"})";
  const std::string add = R"({"type":"add"})";
  const std::vector<Case> cases = {
      // Closed without an answer: the second attempt reconnects.
      {"close,ok", {ping}, {R"({"ok":true})"}, 2},
      // An answer without a line feed, then the connection closed.
      {"no_lf_close", {add}, {R"({"ok":true,"type":"add"})"}, 1},
      // Two lines at once: the second is dropped, never taken for the next reply.
      {"two_lines,ok", {add, ping}, {R"({"ok":true,"type":"add"})", R"({"ok":true})"}, 2},
      // A bare line feed: the port is remembered as stale and not dialled again.
      {"bare_lf,ok", {ping, ping}, {not_running, not_running}, 1},
      // An answer between white space goes out without it.
      {"crlf", {add}, {R"({"ok":true,"type":"add"})"}, 1},
      // Not an object: unresponsive too; with launching allowed nothing can be started.
      {"not_object,ok", {add}, {not_running}, 1},
      // An endless answer line: each attempt gives up at the cap, and the host lives on.
      {"long", {add}, {not_running}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.modes);
    EnvOverride stand_in_env;
    stand_in_env.set("STAND_IN_MODES", text(c.modes));
    fs::remove(record());
    fs::remove(config_dir / "stand-in-requests.log");
    start_stand_in();
    EXPECT_EQ(run_host(c.requests), c.replies);
    EXPECT_EQ(received().size(), c.lines_received);
    stop_stand_in();
  }
}

TEST_F(RequestLoopTest, SilenceIsGivenUpAfterFifteenSecondsAndThePortNotTriedAgain) {
  env.set("STAND_IN_MODES", text("never,ok"));
  start_stand_in();
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(run_host({R"({"type":"ping"})", R"({"type":"ping"})"}),
            (std::vector<std::string>{not_running, not_running}));
  EXPECT_GE(std::chrono::steady_clock::now() - started, 14s);
  EXPECT_EQ(received().size(), 1u);
}

// A browser that closed the host's output: the host goes on handling what comes in (the
// desktop program still gets each request), quietly, and ends at the end of its input.
TEST_F(RequestLoopTest, GoesOnAfterTheBrowserClosedItsOutput) {
  start_stand_in();
  auto host = os::Child::start(built_program("quill-host"), {});
  ASSERT_TRUE(host) << host.error().display();
  ASSERT_TRUE(host->write_stdin(frame(R"({"type":"status","n":1})")));
  const auto first = host->read_stdout_exact(4);
  ASSERT_TRUE(first.has_value());
  host->close_stdout();
  for (const char* body : {R"({"type":"status","n":2})", R"({"type":"status","n":3})"}) {
    ASSERT_TRUE(host->write_stdin(frame(body)));
  }
  const auto result = host->finish();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->exit_code, 0);
  EXPECT_EQ(result->err, "");
  const auto lines = received();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[2].find(R"("n":3)"), std::string::npos) << lines[2];
}

}  // namespace
}  // namespace quill::host::testing
