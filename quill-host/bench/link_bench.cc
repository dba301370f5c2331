// Benchmark: the host relaying requests to a desktop program over loopback, side by side with
// what it is measured against. Native only; build with the release preset. Prints figures.
//
//   host-link-bench [--compare HOST]    run the three comparisons (python3 must be on PATH);
//                                       HOST, another build of quill-host, is measured beside
//   host-link-bench --bulk [--only TEXT] [--compare HOST]   only the 64 MiB requests (3 and
//                                       4), or only the costly shapes whose name holds TEXT
//   host-link-bench --bare-relay PORT   the baseline: framed standard input to a loopback line
//                                       and the answer line back, bytes untouched, no JSON
//
// 1. One small request through a long-lived host vs the bare relay of the same bytes.
// 2. A fresh host process answering one ping: start to reply.
// 3. A 64 MiB request relayed whole, its members in order and out of order: the host's peak
//    memory and time vs the floor, a relay in C that copies the frame to the socket without
//    parsing (host-floor-relay, its buffer in large pages as the host's), and a plain Python
//    relay. The same C relay on small pages is shown beside it.
// 4. 64 MiB requests shaped to cost the most: millions of tiny members in order, in reverse
//    order, nested, all of one name, small objects out of order deep down, a long array deep
//    inside objects out of order; a long string with an escaped slash and an array of empty
//    objects; numbers as JSON.stringify writes them (small floats, integers); two million
//    distinct names in random order, names that share 1,000 bytes; 127 levels of objects whose
//    members are named "" and "a" in turn; arrays of an object with one name twice. The host
//    vs the C floors.
//
// The desktop program's part is played by this process, answering at the speed of memchr.

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "channel.h"
#include "os/child_process.h"
#include "os/entry.h"
#include "os/env.h"
#include "os/fs.h"
#include "os/process.h"
#include "os/socket.h"
#include "os/testing/listener.h"
#include "os/testing/resource_usage.h"
#include "os/testing/set_env.h"
#include "request_shapes.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::size_t body_limit = 64u * 1024 * 1024;

// Reads one line (with its line feed) from a socket, looking only at bytes not seen before.
class LineSocket {
 public:
  explicit LineSocket(os::Socket socket) : socket_(std::move(socket)) {}
  std::optional<std::string> read_line() {
    std::size_t scanned = 0;
    for (;;) {
      if (auto lf = pending_.find('\n', scanned); lf != std::string::npos) {
        std::string line = pending_.substr(0, lf + 1);
        pending_.erase(0, lf + 1);
        return line;
      }
      scanned = pending_.size();
      char buffer[1 << 16];
      auto got = socket_.receive(buffer);
      if (!got || *got == 0) return std::nullopt;
      pending_.append(buffer, *got);
    }
  }

 private:
  os::Socket socket_;
  std::string pending_;
};

// The desktop program's part on one connection: echoes each request line up to 64 KiB and
// answers a longer one with {"ok":true} as soon as its line feed arrives, looking at each byte
// once with memchr and keeping none of a long line.
void answer_lines(os::Socket socket) {
  constexpr std::size_t echo_limit = 65536;
  std::vector<char> buffer(1 << 20);
  std::string line;
  bool long_line = false;
  for (;;) {
    auto got = socket.receive(buffer);
    if (!got || *got == 0) return;
    const char* at = buffer.data();
    const char* const end = at + *got;
    while (at < end) {
      const auto* lf =
          static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)));
      const char* const stop = lf ? lf : end;
      const auto size = static_cast<std::size_t>(stop - at);
      if (!long_line && line.size() + size > echo_limit) {
        long_line = true;
        line.clear();
      }
      if (!long_line) line.append(at, size);
      if (!lf) break;
      line.push_back('\n');
      (void)socket.send_all(long_line ? std::string_view("{\"ok\":true}\n") : line);
      line.clear();
      long_line = false;
      at = lf + 1;
    }
  }
}

void serve(os::Listener& listener) {
  for (;;) {
    auto connection = listener.accept();
    if (!connection) continue;
    std::thread([socket = std::move(*connection)]() mutable {
      (void)socket.set_no_delay();
      answer_lines(std::move(socket));
    }).detach();
  }
}

int bare_relay(std::uint16_t port) {
  auto socket = os::Socket::connect_loopback(port, 600ms);
  if (!socket) return 1;
  (void)socket->set_no_delay();
  auto reader = socket->duplicate();
  if (!reader) return 1;
  LineSocket lines(std::move(*reader));
  while (auto body = quill::host::read_message()) {
    std::string line(body->data(), body->size());
    line.push_back('\n');
    if (!socket->send_all(line)) return 1;
    auto answer = lines.read_line();
    if (!answer) return 1;
    answer->pop_back();
    quill::host::write_message(*answer);
  }
  return 0;
}

std::string frame(std::string_view body) {
  const auto length = static_cast<std::uint32_t>(body.size());
  std::string message(sizeof length, '\0');
  std::memcpy(message.data(), &length, sizeof length);
  return message.append(body);
}

std::optional<std::string> read_reply(os::Child& child) {
  auto prefix = child.read_stdout_exact(4);
  if (!prefix) return std::nullopt;
  std::uint32_t length = 0;
  std::memcpy(&length, prefix->data(), sizeof length);
  return child.read_stdout_exact(length);
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Mean microseconds per request of `rounds` requests through one relay process.
double per_request_us(os::Child& relay, std::string_view request, int rounds) {
  const std::string framed = frame(request);
  for (int i = 0; i < 200; ++i) {  // warm up
    (void)relay.write_stdin(framed);
    (void)read_reply(relay);
  }
  const auto start = Clock::now();
  for (int i = 0; i < rounds; ++i) {
    (void)relay.write_stdin(framed);
    if (!read_reply(relay)) return -1;
  }
  return ms_since(start) * 1000 / rounds;
}

// A relay process to measure: a name to print, the program and its arguments.
struct Relay {
  std::string name;
  fs::path program;
  std::vector<std::string> args;
};

void long_lived(const std::vector<Relay>& relays) {
  const std::string request =
      R"({"type":"add","url":"https://example.com/files/archive-2026.tar.gz","referrer":"https://example.com/"})";
  std::vector<os::Child> children;
  for (const auto& relay : relays) {
    auto child = os::Child::start(relay.program, relay.args);
    if (!child) return;
    children.push_back(std::move(*child));
  }
  std::vector<double> best(relays.size(), 1e9);
  for (int run = 0; run < 5; ++run) {  // interleaved, best of five
    for (std::size_t i = 0; i < relays.size(); ++i) {
      best[i] = std::min(best[i], per_request_us(children[i], request, 2000));
    }
  }
  std::printf("1. one request through a long-lived host (best of 5 rounds of 2000)\n");
  for (std::size_t i = 0; i < relays.size(); ++i) {
    std::printf("   %-20s %8.1f us per request, %5.2fx the last\n", relays[i].name.c_str(), best[i],
                best[i] / best.back());
  }
  std::printf("   (target: quill-host within 1.5x of the bare relay)\n\n");
}

// Milliseconds from the start of a fresh relay process to its reply to one ping.
std::optional<double> one_shot_time(const Relay& relay) {
  const auto start = Clock::now();
  auto child = os::Child::start(relay.program, relay.args);
  if (!child) return std::nullopt;
  (void)child->write_stdin(frame(R"({"type":"ping"})"));
  child->close_stdin();
  if (!read_reply(*child)) return std::nullopt;
  const double took = ms_since(start);
  (void)child->finish();
  return took;
}

void fresh_host(const std::vector<Relay>& relays) {
  std::vector<std::vector<double>> times(relays.size());
  for (int run = 0; run < 100; ++run) {  // interleaved
    for (std::size_t i = 0; i < relays.size(); ++i) {
      const auto took = one_shot_time(relays[i]);
      if (!took) return;
      times[i].push_back(*took);
    }
  }
  std::printf("2. a fresh process answering one ping (start to reply, 100 runs each)\n");
  for (std::size_t i = 0; i < relays.size(); ++i) {
    std::sort(times[i].begin(), times[i].end());
    std::printf("   %-20s median %6.2f ms, 90th percentile %6.2f ms, best %6.2f ms\n",
                relays[i].name.c_str(), times[i][50], times[i][90], times[i][0]);
  }
  std::printf("\n");
}

constexpr const char* python_relay = R"(
import json, socket, struct, sys
record = json.load(open(sys.argv[1]))
i, o = sys.stdin.buffer, sys.stdout.buffer
s = socket.create_connection(("127.0.0.1", record["port"]))
s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
f = s.makefile("rb")
while True:
    head = i.read(4)
    if len(head) < 4:
        break
    value = json.loads(i.read(struct.unpack("=I", head)[0]))
    value["token"] = record["token"]
    s.sendall(json.dumps(value, ensure_ascii=False, separators=(",", ":"), sort_keys=True).encode() + b"\n")
    reply = f.readline().strip()
    o.write(struct.pack("=I", len(reply)) + reply)
    o.flush()
)";

struct Relayed {
  double seconds = -1;  // from the start of the relay process to the reply; -1 on failure
  std::size_t peak_memory = 0;
  double cpu_seconds = 0;
  std::string reply;
};

Relayed relay_bulk(const Relay& relay, const std::string& framed) {
  Relayed relayed;
  const auto start = Clock::now();
  auto child = os::Child::start(relay.program, relay.args);
  if (!child) return relayed;
  (void)child->write_stdin(framed);
  auto reply = read_reply(*child);
  const double seconds = ms_since(start) / 1000;
  // A long request is answered {"ok":true}, a short one (what is left of a request whose
  // members all have one name) comes back; a refusal is the host's error reply.
  if (reply && reply->starts_with("{")) {
    relayed.reply = *reply;
    relayed.seconds = seconds;
    relayed.peak_memory = os::peak_memory_bytes(child->id());
    relayed.cpu_seconds = os::cpu_seconds(child->id());
  }
  (void)child->finish();
  return relayed;
}

double mib(std::size_t bytes) { return static_cast<double>(bytes) / (1024 * 1024); }

// The median of the runs by wall clock (the upper middle for an even count).
Relayed median(std::vector<Relayed> runs) {
  std::erase_if(runs, [](const Relayed& r) { return r.seconds < 0; });
  if (runs.empty()) return {};
  std::sort(runs.begin(), runs.end(),
            [](const Relayed& a, const Relayed& b) { return a.seconds < b.seconds; });
  return runs[runs.size() / 2];
}

void bulk_body(const std::vector<Relay>& relays, std::string body, int runs);

// One shape of a 64 MiB request through each relay; the last relay is the floor the others
// are measured against.
void bulk_shape(const std::vector<Relay>& relays, std::string_view head, std::string_view tail) {
  std::string body(head);
  body.append(body_limit - head.size() - tail.size(), 'a').append(tail);
  std::printf("   %s…%s\n", std::string(head).c_str(), std::string(tail).c_str());
  bulk_body(relays, std::move(body), 5);
}

void bulk_body(const std::vector<Relay>& relays, std::string body, int runs) {
  const std::string framed = frame(body);
  body = {};
  std::vector<std::vector<Relayed>> results(relays.size());
  for (int run = 0; run < runs; ++run) {  // interleaved
    for (std::size_t i = 0; i < relays.size(); ++i) {
      results[i].push_back(relay_bulk(relays[i], framed));
    }
  }
  const Relayed floor = median(results.back());
  for (std::size_t i = 0; i < relays.size(); ++i) {
    const Relayed r = median(results[i]);
    if (r.seconds < 0) {
      std::printf("   %-20s failed\n", relays[i].name.c_str());
      continue;
    }
    double best = r.seconds;
    for (const Relayed& each : results[i]) {
      if (each.seconds >= 0) best = std::min(best, each.seconds);
    }
    std::printf(
        "   %-20s %6.3f s wall (%5.2fx the floor; best %6.3f s), %6.3f s processor, peak memory"
        " %6.1f MiB = %.2fx the body%s\n",
        relays[i].name.c_str(), r.seconds, r.seconds / floor.seconds, best, r.cpu_seconds,
        mib(r.peak_memory), static_cast<double>(r.peak_memory) / static_cast<double>(body_limit),
        r.reply.starts_with(R"({"ok":false)") ? (", refused: " + r.reply).c_str() : "");
  }
}

void bulk(const std::vector<Relay>& relays) {
  std::printf("3. a 64 MiB request relayed whole (median of 5 by wall clock)\n");
  // Members in order, and in the order an extension's JSON.stringify keeps them.
  bulk_shape(relays, R"({"data":")", R"(","type":"bulk"})");
  bulk_shape(relays, R"({"type":"bulk","data":")", R"("})");
  std::printf(
      "   (target: quill-host within 1.3x of the floor's time, peak memory at most 1.2x the"
      " body)\n");
}

// Four digits that sort as `i` does.
std::string tiny_name(std::size_t i) {
  static constexpr std::string_view digits =
      "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  std::string text = "\"0000\"";
  for (std::size_t at = 4; at > 0; --at, i /= digits.size()) text[at] = digits[i % digits.size()];
  return text;
}

// An object of members from `member(i)` filling 64 MiB (padded with white space); `reversed`:
// the last first.
std::string members_body(const std::function<std::string(std::size_t)>& member, bool reversed) {
  std::vector<std::string> members;
  for (std::size_t total = 2; total < body_limit - 64;) {
    members.push_back(member(members.size()));
    total += members.back().size() + 1;
  }
  members.pop_back();
  if (reversed) std::reverse(members.begin(), members.end());
  std::string body = "{";
  for (const auto& m : members) body.append(m).append(",");
  body.back() = '}';
  return body.append(body_limit - body.size(), ' ');
}

// A number as JSON.stringify spells it: plain digits from 1e-7 up to 1e21, else an exponent
// without leading zeros.
std::string script_number(double value) {
  char text[64];
  const double size = std::fabs(value);
  const bool fixed = size == 0 || (size >= 1e-7 && size < 1e21);
  const auto end = std::to_chars(text, text + sizeof text, value,
                                 fixed ? std::chars_format::fixed : std::chars_format::scientific);
  std::string number(text, end.ptr);
  if (const auto e = number.find('e'); e != std::string::npos) {
    while (number[e + 2] == '0' && e + 3 < number.size()) number.erase(e + 2, 1);
  }
  return number;
}

// An array of `item(i)` filling a 64 MiB request.
std::string array_body(const std::function<std::string(std::size_t)>& item) {
  std::string body = R"({"type":"add","list":[)";
  for (std::size_t i = 0; body.size() + 64 < body_limit; ++i) body.append(item(i)).append(",");
  body.back() = ']';
  body.append("}");
  return body.append(body_limit - body.size(), ' ');
}

// `count` distinct names after `prefix`, in random order, filling a 64 MiB request: each the
// hex digits of its number scrambled, so that names differ early as random ones do.
std::string random_names_body(std::size_t count, const std::string& prefix) {
  std::vector<std::uint32_t> order(count);
  for (std::size_t i = 0; i < count; ++i) order[i] = static_cast<std::uint32_t>(i);
  std::shuffle(order.begin(), order.end(), std::mt19937(47));
  const std::size_t pad = (body_limit - 64) / count - prefix.size() - 14;
  std::string body = "{";
  for (const std::uint32_t i : order) {
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08x", i * 2654435761u);
    body.append("\"").append(prefix).append(hex, 8).append(pad, 'n').append("\":0,");
  }
  body.back() = '}';
  return body.append(body_limit - body.size(), ' ');
}

void costly_shapes(const std::vector<Relay>& relays, std::string_view only) {
  std::printf("4. 64 MiB requests of costly shapes (median of 3 by wall clock)\n");
  const auto flat = [](std::size_t i) { return tiny_name(i) + ":0"; };
  const auto nested = [](std::size_t i) { return tiny_name(i) + R"(:{"b":0,"a":0})"; };
  const struct {
    const char* shape;
    std::function<std::string()> body;
  } shapes[] = {
      {"tiny members in order", [&] { return members_body(flat, false); }},
      {"tiny members in reverse order", [&] { return members_body(flat, true); }},
      {"members nested one level, reverse order at both",
       [&] { return members_body(nested, true); }},
      {"tiny members all named \"\"",
       [] { return members_body([](std::size_t) { return std::string(R"("":0)"); }, false); }},
      {"small objects out of order 120 levels deep, side by side",
       [] {
         std::string deep = R"({"b":0,"a":0})";
         for (int level = 0; level < 120; ++level) deep = R"({"b":)" + deep + R"(,"a":0})";
         return members_body([&](std::size_t i) { return tiny_name(i) + ":" + deep; }, false);
       }},
      {"a long array inside objects out of order 120 levels deep",
       [] {
         std::string body, close;
         for (int level = 0; level < 120; ++level) {
           body.append(R"({"b":)");
           close.append(R"(,"a":0})");
         }
         body.append("[0");
         while (body.size() + close.size() + 3 < body_limit) body.append(",0");
         return body.append("]").append(close);
       }},
      {"one long string with an escaped slash (respelled)",
       [] {
         std::string body = R"({"data":"\/)";
         body.append(body_limit - body.size() - 2, 'a');
         return body.append("\"}");
       }},
      {"empty objects in an array beside an escaped slash",
       [] {
         std::string body = R"({"s":"\/","list":[)";
         while (body.size() + 4 < body_limit) body.append("{},");
         body.back() = ']';
         body.append("}");
         return body.append(body_limit - body.size(), ' ');
       }},
      {"small floats as JSON.stringify writes them (0.000025, 1e-7, ...)",
       [] {
         return array_body([](std::size_t i) {
           const double scale[] = {1e-1, 1e-3, 1e-6, 1e-7, 1e-8};
           return script_number(static_cast<double>(i % 997 + 1) * scale[i % 5]);
         });
       }},
      {"integers as JSON.stringify writes them",
       [] {
         return array_body([](std::size_t i) { return std::to_string(i * 7919 % 10000019); });
       }},
      {"two million distinct names in random order",
       [] { return random_names_body(2'000'000, ""); }},
      {"names sharing their first 1,000 bytes, in random order",
       [] { return random_names_body(60'000, std::string(1000, 'p')); }},
      {"127 levels of 93,000 members named \"\" and \"a\" in turn, the next level among them",
       [] {
         auto body = quill::host::testing::alternating_levels(93'000);
         return body.append(body_limit - body.size(), ' ');
       }},
      {"arrays of one object with one name twice",
       [] { return array_body([](std::size_t) { return std::string(R"([{"":0,"":0}])"); }); }},
  };
  for (const auto& shape : shapes) {
    if (!std::string_view(shape.shape).contains(only)) continue;
    std::printf("   %s\n", shape.shape);
    bulk_body(relays, shape.body(), 3);
  }
  std::printf(
      "   (target: within 1.5x the body; the sorted and unsorted 64 MiB requests within 1.3x"
      " of the floor's time, two million names and 5.8 million doubles within 5x)\n");
}

}  // namespace

int program_main(std::vector<std::string> args) {
  if (args.size() == 3 && args[1] == "--bare-relay") {
    return bare_relay(static_cast<std::uint16_t>(std::stoi(args[2])));
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each figure as soon as it is measured
  const bool bulk_only = args.size() >= 2 && args[1] == "--bulk";
  if (bulk_only) args.erase(args.begin() + 1);
  // --only TEXT: of the costly shapes only those whose description holds TEXT.
  std::string only;
  if (bulk_only && args.size() >= 3 && args[1] == "--only") {
    only = args[2];
    args.erase(args.begin() + 1, args.begin() + 3);
  }
  std::optional<fs::path> compare;
  if (args.size() == 3 && args[1] == "--compare") compare = fs::absolute(args[2]);
  auto listener = os::Listener::open_loopback();
  if (!listener) return 1;
  const std::uint16_t port = listener->port();
  std::thread([&] { serve(*listener); }).detach();

  const fs::path scratch =
      os::temp_dir().value() / ("quill-link-bench-" + std::to_string(os::current_pid()));
  fs::create_directories(scratch);
  const fs::path record = scratch / "ipc.json";
  std::ofstream(record) << "{\"port\":" << port << ",\"token\":\"bench-token\"}\n";
  fs::permissions(record, fs::perms::owner_read | fs::perms::owner_write);
  os::set_env("QUILL_CONFIG", scratch);
  os::set_env("QUILL_GUI_BIN", scratch / "none");
  const fs::path script = scratch / "relay.py";
  std::ofstream(script) << python_relay;

  const fs::path self = os::executable_path().value();
  std::vector<Relay> hosts = {{"quill-host", self.parent_path() / "quill-host", {}}};
  if (compare) hosts.push_back({"compared host", *compare, {}});
  const Relay bare{"bare pipe+loopback", self, {"--bare-relay", std::to_string(port)}};
  const Relay python{"python relay", "/usr/bin/env", {"python3", script.string(), record.string()}};
  const fs::path floor_program = self.parent_path() / "host-floor-relay";

  auto steady = hosts;
  steady.push_back(bare);
  if (!bulk_only) {
    long_lived(steady);
    fresh_host(steady);
  }
  auto whole = hosts;
  whole.push_back(python);
  if (fs::exists(floor_program)) {
    whole.push_back(
        {"C relay, small pages", floor_program, {std::to_string(port), "--small-pages"}});
    whole.push_back({"floor relay (C)", floor_program, {std::to_string(port)}});
  } else {
    std::printf("(no host-floor-relay on this system: the python relay is the last row)\n");
  }
  if (only.empty()) bulk(whole);
  std::vector<Relay> costly = hosts;
  if (fs::exists(floor_program)) costly.insert(costly.end(), whole.end() - 2, whole.end());
  costly_shapes(costly, only);
  std::error_code ec;
  fs::remove_all(scratch, ec);
  return 0;
}
