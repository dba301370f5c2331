// Benchmark: the host relaying requests to a desktop program over loopback, side by side with
// what it is measured against. Native only; build with the release preset. Prints figures.
//
//   host-link-bench                     run the three comparisons (python3 must be on PATH)
//   host-link-bench --bare-relay PORT   the baseline: framed standard input to a loopback line
//                                       and the answer line back, bytes untouched, no JSON
//
// 1. One small request through a long-lived host vs the bare relay of the same bytes.
// 2. A fresh host process answering one ping: start to reply.
// 3. A 64 MiB request relayed whole: the host's peak memory and time vs a plain Python relay.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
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

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::size_t body_limit = 64u * 1024 * 1024;

// Reads one line (with its line feed) from a socket, looking only at bytes not seen before. A
// line longer than `keep` is read to its end but not kept: only its length is.
class LineSocket {
 public:
  explicit LineSocket(os::Socket socket, std::size_t keep = SIZE_MAX)
      : socket_(std::move(socket)), keep_(keep) {}
  std::optional<std::string> read_line() {
    std::size_t scanned = 0;
    for (;;) {
      if (auto lf = pending_.find('\n', scanned); lf != std::string::npos) {
        std::string line = pending_.substr(0, lf + 1);
        pending_.erase(0, lf + 1);
        last_dropped_ = std::exchange(dropped_, 0) > 0;
        return line;
      }
      if (pending_.size() > keep_) {
        dropped_ += pending_.size();
        pending_.clear();
      }
      scanned = pending_.size();
      char buffer[1 << 16];
      auto got = socket_.receive(buffer);
      if (!got || *got == 0) return std::nullopt;
      pending_.append(buffer, *got);
    }
  }
  // Whether the last line was longer than `keep` (and so is not whole).
  bool last_was_dropped() const { return last_dropped_; }
  os::Socket& socket() { return socket_; }

 private:
  os::Socket socket_;
  std::size_t keep_;
  std::string pending_;
  std::size_t dropped_ = 0;
  bool last_dropped_ = false;
};

// The desktop program's part: echoes each request line; answers a large one at once, without
// holding it.
void serve(os::Listener& listener) {
  for (;;) {
    auto connection = listener.accept();
    if (!connection) continue;
    std::thread([socket = std::move(*connection)]() mutable {
      (void)socket.set_no_delay();
      LineSocket lines(std::move(socket), 65536);
      while (auto line = lines.read_line()) {
        const bool large = lines.last_was_dropped();
        (void)lines.socket().send_all(large ? std::string("{\"ok\":true}\n") : *line);
      }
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

void long_lived(const fs::path& host, const fs::path& self, std::uint16_t port) {
  const std::string request =
      R"({"type":"add","url":"https://example.com/files/archive-2026.tar.gz","referrer":"https://example.com/"})";
  auto quill_host = os::Child::start(host, {});
  auto bare = os::Child::start(self, {"--bare-relay", std::to_string(port)});
  if (!quill_host || !bare) return;
  double host_best = 1e9, bare_best = 1e9;
  for (int run = 0; run < 5; ++run) {  // interleaved, best of five
    host_best = std::min(host_best, per_request_us(*quill_host, request, 2000));
    bare_best = std::min(bare_best, per_request_us(*bare, request, 2000));
  }
  std::printf("1. one request through a long-lived host\n");
  std::printf("   quill-host          %8.1f us per request\n", host_best);
  std::printf("   bare pipe+loopback  %8.1f us per request\n", bare_best);
  std::printf("   ratio               %8.2fx (target: within 1.5x)\n\n", host_best / bare_best);
}

// Milliseconds from the start of a fresh relay process to its reply to one ping, sorted.
std::vector<double> one_shot_times(const fs::path& program, const std::vector<std::string>& args) {
  std::vector<double> times;
  for (int i = 0; i < 100; ++i) {
    const auto start = Clock::now();
    auto child = os::Child::start(program, args);
    if (!child) return {};
    (void)child->write_stdin(frame(R"({"type":"ping"})"));
    child->close_stdin();
    if (!read_reply(*child)) return {};
    times.push_back(ms_since(start));
    (void)child->finish();
  }
  std::sort(times.begin(), times.end());
  return times;
}

void fresh_host(const fs::path& host, const fs::path& self, std::uint16_t port) {
  const auto host_times = one_shot_times(host, {"chrome-extension://bench/"});
  const auto bare_times = one_shot_times(self, {"--bare-relay", std::to_string(port)});
  if (host_times.empty() || bare_times.empty()) return;
  std::printf("2. a fresh process answering one ping (start to reply, 100 runs each)\n");
  std::printf("   quill-host          median %6.2f ms, 90th percentile %6.2f ms, best %6.2f ms\n",
              host_times[50], host_times[90], host_times[0]);
  std::printf("   bare pipe+loopback  median %6.2f ms, 90th percentile %6.2f ms, best %6.2f ms\n\n",
              bare_times[50], bare_times[90], bare_times[0]);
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
};

Relayed relay_bulk(const fs::path& program, const std::vector<std::string>& args,
                   const std::string& framed) {
  Relayed relayed;
  const auto start = Clock::now();
  auto child = os::Child::start(program, args);
  if (!child) return relayed;
  (void)child->write_stdin(framed);
  auto reply = read_reply(*child);
  const double seconds = ms_since(start) / 1000;
  if (reply && *reply == R"({"ok":true})") {
    relayed.seconds = seconds;
    relayed.peak_memory = os::peak_memory_bytes(child->id());
    relayed.cpu_seconds = os::cpu_seconds(child->id());
  }
  (void)child->finish();
  return relayed;
}

double mib(std::size_t bytes) { return static_cast<double>(bytes) / (1024 * 1024); }

void bulk(const fs::path& host, const fs::path& record, const fs::path& scratch) {
  const std::string head = R"({"data":")", tail = R"(","type":"bulk"})";
  std::string body = head + std::string(body_limit - head.size() - tail.size(), 'a') + tail;
  const std::string framed = frame(body);
  body = {};

  const fs::path script = scratch / "relay.py";
  std::ofstream(script) << python_relay;
  Relayed host_best, python_best;
  for (int run = 0; run < 3; ++run) {
    const Relayed h = relay_bulk(host, {}, framed);
    const Relayed p =
        relay_bulk("/usr/bin/env", {"python3", script.string(), record.string()}, framed);
    if (host_best.seconds < 0 || h.seconds < host_best.seconds) host_best = h;
    if (python_best.seconds < 0 || p.seconds < python_best.seconds) python_best = p;
  }
  const auto show = [](const char* name, const Relayed& r) {
    std::printf(
        "   %-12s %6.3f s wall, %6.3f s processor, peak memory %6.1f MiB = %.2fx the body\n", name,
        r.seconds, r.cpu_seconds, mib(r.peak_memory),
        static_cast<double>(r.peak_memory) / static_cast<double>(body_limit));
  };
  std::printf("3. a 64 MiB request relayed whole (best of 3 by wall clock)\n");
  show("quill-host", host_best);
  show("python relay", python_best);
  std::printf(
      "   speed-up     %6.2fx by wall clock, %.2fx by processor time (target: at least 2x;"
      " peak memory target: at most 2.5x the body)\n",
      python_best.seconds / host_best.seconds, python_best.cpu_seconds / host_best.cpu_seconds);
}

}  // namespace

int program_main(std::vector<std::string> args) {
  if (args.size() == 3 && args[1] == "--bare-relay") {
    return bare_relay(static_cast<std::uint16_t>(std::stoi(args[2])));
  }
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

  const fs::path self = os::executable_path().value();
  const fs::path host = self.parent_path() / "quill-host";
  long_lived(host, self, port);
  fresh_host(host, self, port);
  bulk(host, record, scratch);
  std::error_code ec;
  fs::remove_all(scratch, ec);
  return 0;
}
