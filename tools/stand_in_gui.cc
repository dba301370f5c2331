// stand-in-gui: a substitute for the desktop program, for the host's tests and the demo, and a
// worked example of what the host expects of the real one. It listens on 127.0.0.1 at a port the
// system picks, writes its discovery record ipc.json (port, token, optional ws_port) into its
// configuration directory, and answers each request line with one JSON line, one connection at
// a time, until it is killed (or told to exit).
//
// Command line, as the host gives it:  [--minimized] [--config DIR]
//   --config DIR   the configuration directory; without it, the desktop program's default one.
//   Anything else is ignored.
//
// The host passes nothing else, so the behaviour is chosen by environment variables:
//   STAND_IN_MODES        comma-separated answer modes, one per request in arrival order; the
//                         last one holds for all later requests. Default "ok". Modes:
//     ok                  ping with the record's token: {"ok":true}; ping with another or no
//                         token: {"ok":false,"error":"bad token"}; any other request:
//                         {"ok":true,"type":<its type, or null>}
//     late                the "ok" answer after STAND_IN_DELAY_MS
//     never               no answer; the connection stays open and is read on
//     no_lf               the "ok" answer without its line feed; the connection stays open
//     no_lf_close         the "ok" answer without its line feed, then the connection is closed
//     bare_lf             a line feed alone
//     not_object          [] and a line feed
//     two_lines           the "ok" answer and the line {"ok":true,"extra":1}, sent together
//     second_later        the "ok" answer, then after STAND_IN_DELAY_MS the line
//                         {"ok":true,"extra":2} (before the next request is read)
//     close               the connection is closed without an answer
//     not_ok              {"ok":false}
//     crlf                the "ok" answer between white space: a tab before it, CR LF after
//     exit                the program exits without an answer
//     long                {"ok":true,"pad":"xx…"} padded to STAND_IN_ANSWER_BYTES bytes with its
//                         line feed; unset, the padding never ends (until the host hangs up)
//     long_objects        the same with {"ok":true,"pad":[{},{},…]}, the padding empty objects
//     deaf                taken when the connection is accepted: the connection is held open
//                         and never read (the host's send finds no room); counts as a request
//   STAND_IN_DELAY_MS     delay of "late" and "second_later" (default 16000)
//   STAND_IN_ANSWER_BYTES length of the "long" answer
//   STAND_IN_EXIT_AFTER   exit after handling this many requests
//   STAND_IN_RECORD       when ipc.json is written: "now" (default), "late" (after
//                         STAND_IN_RECORD_DELAY_MS, default 5000) or "never" (a record already
//                         there is left alone)
//   STAND_IN_RECORD_PORT  the port the record names instead of the listening one (a stale port)
//   STAND_IN_TOKEN        the token (default "stand-in-token")
//   STAND_IN_WS_PORT      JSON text written as the record's ws_port, as is (9000, 65536, "x");
//                         unset: the record has no ws_port
//   STAND_IN_LIFETIME_MS  exit after this long whatever happens (a stand-in that a host started
//                         has no parent to stop it)
//   STAND_IN_LOG          the file that receives every request line exactly as it arrived,
//                         followed by a line feed (default: stand-in-requests.log in the
//                         configuration directory)
// Every start also appends its arguments, as one JSON array line, to stand-in-starts.log in the
// configuration directory.
// The record is written whole under another name, made readable by its owner only, and then
// renamed into place, so the host never sees half of it. On exit the record is left behind, as
// a crashed desktop program would leave it.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "discovery.h"
#include "json/request.h"
#include "json/values.h"
#include "os/entry.h"
#include "os/env.h"
#include "os/fs.h"
#include "os/process.h"
#include "os/socket.h"
#include "os/testing/line_reader.h"
#include "os/testing/listener.h"
#include "os/text.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using quill::host::parse_strict;
using quill::host::to_compact;

std::optional<std::string> env_text(const char* name) {
  auto value = os::env_path(name);
  if (!value) return std::nullopt;
  return os::display_text(*value);
}

long env_number(const char* name, long fallback) {
  auto text = env_text(name);
  if (!text || text->empty()) return fallback;
  return std::strtol(text->c_str(), nullptr, 10);
}

std::vector<std::string> split_modes(const std::string& text) {
  std::vector<std::string> modes;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    modes.push_back(text.substr(start, comma - start));
    if (comma == std::string::npos) return modes;
    start = comma + 1;
  }
}

void append_line(const fs::path& file, std::string_view line) {
  std::ofstream out(file, std::ios::binary | std::ios::app);
  out << line << '\n';
}

struct Settings {
  fs::path config_dir;
  std::vector<std::string> modes;
  std::chrono::milliseconds delay;
  std::optional<std::size_t> answer_bytes;
  long exit_after;
  std::string record_when;
  std::optional<long> record_port;
  std::string token;
  std::optional<std::string> ws_port_json;
  fs::path log;
};

Settings read_settings(const std::vector<std::string>& args) {
  Settings s;
  std::optional<fs::path> config;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--config" && i + 1 < args.size()) config = os::path_from_arg(args[++i]);
  }
  s.config_dir = config.value_or(quill::host::default_config_dir());
  s.modes = split_modes(env_text("STAND_IN_MODES").value_or("ok"));
  s.delay = std::chrono::milliseconds(env_number("STAND_IN_DELAY_MS", 16000));
  s.exit_after = env_number("STAND_IN_EXIT_AFTER", -1);
  if (env_text("STAND_IN_ANSWER_BYTES")) {
    s.answer_bytes = static_cast<std::size_t>(env_number("STAND_IN_ANSWER_BYTES", 0));
  }
  s.record_when = env_text("STAND_IN_RECORD").value_or("now");
  if (env_text("STAND_IN_RECORD_PORT")) s.record_port = env_number("STAND_IN_RECORD_PORT", 0);
  s.token = env_text("STAND_IN_TOKEN").value_or("stand-in-token");
  s.ws_port_json = env_text("STAND_IN_WS_PORT");
  auto log = os::env_path("STAND_IN_LOG");
  s.log = log ? *log : s.config_dir / "stand-in-requests.log";
  return s;
}

void write_record(const Settings& s, std::uint16_t port) {
  std::string text = "{\"port\":" + std::to_string(s.record_port.value_or(port)) +
                     ",\"token\":" + to_compact(s.token);
  if (s.ws_port_json) text += ",\"ws_port\":" + *s.ws_port_json;
  text += "}\n";
  const fs::path record = s.config_dir / "ipc.json";
  const fs::path fresh = s.config_dir / "ipc.json.new";
  std::ofstream(fresh, std::ios::binary | std::ios::trunc) << text;
  std::error_code ec;
  fs::permissions(fresh, fs::perms::owner_read | fs::perms::owner_write, ec);
  // Replacing in one step: a reader never finds the record missing.
  (void)os::rename_replacing(fresh, record);
}

std::string ok_answer(const Settings& s, const std::string& line) {
  // A long line of tiny values would pass the values reader's budget; it is checked as the host
  // checks requests, and answered with its type when that is a short string.
  if (line.size() > (1u << 20)) {
    const auto checked = quill::host::check_request(line);
    if (!checked) return R"({"ok":false,"error":"bad request"})";
    return to_compact(json{{"ok", true}, {"type", checked->type ? json(*checked->type) : json()}});
  }
  const auto request = parse_strict(line);
  if (!request || !request->is_object()) return R"({"ok":false,"error":"bad request"})";
  const auto type = request->find("type");
  if (type != request->end() && *type == "ping") {
    const auto token = request->find("token");
    const bool right = token != request->end() && *token == s.token;
    return right ? R"({"ok":true})" : R"({"ok":false,"error":"bad token"})";
  }
  return to_compact(json{{"ok", true}, {"type", type != request->end() ? *type : json()}});
}

// The "long" answer, sent in pieces: `total` bytes with the line feed, or endless.
void send_long_answer(os::Socket& connection, std::optional<std::size_t> total, bool objects) {
  const std::string_view head = objects ? R"({"ok":true,"pad":[)" : R"({"ok":true,"pad":")";
  const std::string_view tail = objects ? "{}]}\n" : "\"}\n";
  if (!connection.send_all(head)) return;
  std::string pad;
  while (pad.size() < 64 * 1024) pad += objects ? "{}," : "x";
  std::optional<std::size_t> left;
  if (total) left = *total - std::min(*total, head.size() + tail.size());
  while (!left || *left > 0) {
    const std::size_t piece = left ? std::min(*left, pad.size()) : pad.size();
    // The last piece of objects ends at a comma; white space makes up the rest.
    const std::size_t whole = objects ? piece / 3 * 3 : piece;
    if (!connection.send_all(std::string_view(pad).substr(0, whole)) ||
        !connection.send_all(std::string(piece - whole, ' '))) {
      return;
    }
    if (left) *left -= piece;
  }
  (void)connection.send_all(tail);
}

enum class After { KeepOpen, Close, Exit };

// Answers one request line the way `mode` says.
After answer(const Settings& s, const std::string& mode, os::Socket& connection,
             const std::string& line) {
  const auto send = [&connection](std::string_view bytes) { (void)connection.send_all(bytes); };
  if (mode == "never" || mode == "close" || mode == "exit") {
    return mode == "close" ? After::Close : mode == "exit" ? After::Exit : After::KeepOpen;
  }
  if (mode == "bare_lf") {
    send("\n");
  } else if (mode == "not_object") {
    send("[]\n");
  } else if (mode == "crlf") {
    send("\t" + ok_answer(s, line) + "\r\n");
  } else if (mode == "not_ok") {
    send("{\"ok\":false}\n");
  } else if (mode == "no_lf" || mode == "no_lf_close") {
    send(ok_answer(s, line));
    if (mode == "no_lf_close") return After::Close;
  } else if (mode == "long" || mode == "long_objects") {
    send_long_answer(connection, s.answer_bytes, mode == "long_objects");
  } else if (mode == "two_lines") {
    send(ok_answer(s, line) + "\n{\"ok\":true,\"extra\":1}\n");
  } else {
    if (mode == "late") os::sleep_for(s.delay);
    send(ok_answer(s, line) + "\n");
    if (mode == "second_later") {
      os::sleep_for(s.delay);
      send("{\"ok\":true,\"extra\":2}\n");
    }
  }
  return After::KeepOpen;
}

}  // namespace

int program_main(std::vector<std::string> args) {
  const Settings s = read_settings(args);
  if (const long lifetime = env_number("STAND_IN_LIFETIME_MS", -1); lifetime >= 0) {
    std::thread([lifetime] {
      os::sleep_for(std::chrono::milliseconds(lifetime));
      std::_Exit(0);
    }).detach();
  }
  std::error_code ec;
  fs::create_directories(s.config_dir, ec);
  json start_args = json::array();
  for (const auto& a : args) start_args.push_back(os::lossy_utf8(a));
  append_line(s.config_dir / "stand-in-starts.log", to_compact(start_args));

  auto listener = os::Listener::open_loopback();
  if (!listener) return 1;
  if (s.record_when == "late")
    os::sleep_for(std::chrono::milliseconds(env_number("STAND_IN_RECORD_DELAY_MS", 5000)));
  if (s.record_when != "never") write_record(s, listener->port());

  long handled = 0;
  const auto mode_now = [&] {
    return s.modes[std::min(static_cast<std::size_t>(handled), s.modes.size() - 1)];
  };
  std::vector<os::Socket> held;
  for (;;) {
    auto connection = listener->accept();
    if (!connection) continue;
    if (mode_now() == "deaf") {
      held.push_back(std::move(*connection));
      if (++handled == s.exit_after) return 0;
      continue;
    }
    os::LineReader reader(*connection);
    while (auto line = reader.read_line()) {
      append_line(s.log, *line);
      const After after = answer(s, mode_now(), *connection, *line);
      ++handled;
      if (after == After::Exit || handled == s.exit_after) return 0;
      if (after == After::Close) break;
    }
  }
}
