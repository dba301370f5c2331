// Benchmark: one 64 MiB message whose bulk is a single long string, read from the channel,
// parsed strictly and written back in compact form, by the host's values reader and writer (the
// library's; requests are passed on as their own text) and by Python's json on the same body.
// Prints throughput and peak memory (as a multiple of the body) side by side.
//
//   host-message-bench            run the comparison (python3 must be on PATH)
//   host-message-bench --echo     the host side: echo every message through parse and write

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "channel.h"
#include "json/values.h"
#include "os/child_process.h"
#include "os/entry.h"
#include "os/process.h"
#include "os/testing/resource_usage.h"

namespace {

using quill::host::max_request_size;

int echo() {
  while (auto body = quill::host::read_message()) {
    auto value = quill::host::parse_strict(std::string_view(body->data(), body->size()));
    if (!value) return 1;
    quill::host::write_message(quill::host::to_compact(*value));
  }
  std::fprintf(stderr, "%zu %.3f", os::peak_memory_bytes(), os::cpu_seconds());
  return 0;
}

constexpr const char* python_echo = R"(
import json, resource, struct, sys
i, o = sys.stdin.buffer, sys.stdout.buffer
while True:
    head = i.read(4)
    if len(head) < 4:
        break
    value = json.loads(i.read(struct.unpack('=I', head)[0]))
    out = json.dumps(value, ensure_ascii=False, separators=(',', ':'), sort_keys=True).encode()
    o.write(struct.pack('=I', len(out)))
    o.write(out)
    o.flush()
u = resource.getrusage(resource.RUSAGE_SELF)
sys.stderr.write('%d %.3f' % (u.ru_maxrss * 1024, u.ru_utime + u.ru_stime))
)";

// {"data":"...","type":"download","url":"..."} of exactly `size` bytes, members in the order
// the writer uses, so that the reply has the body's own bytes.
std::string make_body(std::size_t size) {
  const std::string head = R"({"data":")";
  const std::string tail = R"(","type":"download","url":"https://example.com/file"})";
  const std::string unit =
      "The quick brown fox jumps over the lazy dog; Gr\xC3\xBC\xC3\x9F"
      "e \\\"quoted\\\"\\n";
  std::string body = head;
  body.reserve(size);
  while (body.size() + unit.size() + tail.size() <= size) body += unit;
  body.append(size - body.size() - tail.size(), 'x');
  return body + tail;
}

std::string framed(const std::string& body) {
  const auto length = static_cast<std::uint32_t>(body.size());
  std::string message(4, '\0');
  std::memcpy(message.data(), &length, 4);
  return message + body;
}

struct Figures {
  double seconds = 0;  // wall clock, process start included
  double cpu = 0;      // the process's own processor time
  double peak = 0;
  bool same = false;
};

Figures run(const std::filesystem::path& program, const std::vector<std::string>& args,
            const std::string& message) {
  Figures best{1e9, 1e9, 0, true};
  for (int round = 0; round < 3; ++round) {
    const auto start = std::chrono::steady_clock::now();
    auto result = os::run_captured(program, args, message);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (!result || result->exit_code != 0) return {};
    best.same = best.same && result->out == message;
    best.seconds = std::min(best.seconds, took.count());
    double peak = 0, cpu = 0;
    if (std::sscanf(result->err.c_str(), "%lf %lf", &peak, &cpu) != 2) return {};
    best.peak = std::max(best.peak, peak);
    best.cpu = std::min(best.cpu, cpu);
  }
  return best;
}

void report(const char* who, const Figures& f, std::size_t size) {
  const double mib = static_cast<double>(size) / (1024.0 * 1024.0);
  std::printf("%-13s %7.3f s %8.1f MiB/s %7.3f s %8.1f MiB/s %8.1f MiB %6.2fx   %s\n", who,
              f.seconds, mib / f.seconds, f.cpu, mib / f.cpu, f.peak / (1024.0 * 1024.0),
              f.peak / static_cast<double>(size), f.same ? "yes" : "NO");
}

}  // namespace

int program_main(std::vector<std::string> args) {
  if (args.size() > 1 && args[1] == "--echo") return echo();
  const std::string message = framed(make_body(max_request_size));
  std::printf(
      "one request of %u bytes: read, parse, write back (best of 3, process start "
      "included)\n",
      max_request_size);
  std::printf("%-13s %9s %14s %9s %14s %12s %7s   %s\n", "", "wall", "(wall)", "cpu", "(cpu)",
              "peak memory", "/ body", "reply identical");
  const auto self = os::executable_path().value();
  const Figures host = run(self, {"--echo"}, message);
  report("quill-host", host, max_request_size);
  const Figures python = run("/usr/bin/python3", {"-c", python_echo}, message);
  report("python3 json", python, max_request_size);
  if (host.seconds > 0 && python.seconds > 0) {
    std::printf("throughput host / python: %.2fx by processor time, %.2fx by wall clock\n",
                python.cpu / host.cpu, python.seconds / host.seconds);
  }
  return host.same ? 0 : 1;
}
