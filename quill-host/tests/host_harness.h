#pragma once
// What the host's end-to-end tests share: framing, environment overrides, the stand-in desktop
// program in a scratch configuration folder, and the built quill-host run through real pipes.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "discovery.h"
#include "os/child_process.h"
#include "os/env.h"
#include "os/process.h"
#include "os/text.h"
#include "testing/support.h"

namespace quill::host::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quill::testing::built_program;
using quill::testing::EnvOverride;
using quill::testing::read_file;
using quill::testing::write_file;

// An environment value from UTF-8 text (a plain std::filesystem::path would take the system's
// code page on Windows).
inline fs::path text(std::string_view utf8) { return os::path_from_arg(utf8); }

inline std::string frame(std::string_view body) {
  const auto length = static_cast<std::uint32_t>(body.size());
  std::string message(sizeof length, '\0');
  std::memcpy(message.data(), &length, sizeof length);
  message.append(body);
  return message;
}

// The reply bodies in a host's output; a trailing partial frame is kept whole as a last item
// so that a test sees it.
inline std::vector<std::string> unframe(std::string_view out) {
  std::vector<std::string> bodies;
  while (out.size() >= 4) {
    std::uint32_t length = 0;
    std::memcpy(&length, out.data(), sizeof length);
    out.remove_prefix(4);
    bodies.emplace_back(out.substr(0, length));
    out.remove_prefix(std::min<std::size_t>(length, out.size()));
  }
  if (!out.empty()) bodies.emplace_back(out);
  return bodies;
}

inline bool wait_for(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    os::sleep_for(20ms);
  }
  return true;
}

// A scratch configuration folder (with a blank in its name) that QUILL_CONFIG names, a clean
// stand-in environment, and no desktop program to be found anywhere but where a test puts one.
class HostTest : public quill::testing::ScratchTest {
 protected:
  HostTest() : config_dir(scratch / "config dir") {
    fs::create_directories(config_dir);
    fs::create_directories(scratch / "empty");
    env.set("QUILL_CONFIG", config_dir);
    env.set("QUILL_GUI_BIN", scratch / "no such program");
    env.set("PATH", scratch / "empty");
    for (const char* name : {"STAND_IN_MODES", "STAND_IN_DELAY_MS", "STAND_IN_EXIT_AFTER",
                             "STAND_IN_RECORD", "STAND_IN_RECORD_DELAY_MS", "STAND_IN_RECORD_PORT",
                             "STAND_IN_TOKEN", "STAND_IN_WS_PORT", "STAND_IN_LOG"}) {
      env.set(name, std::nullopt);
    }
    // A stand-in that the host starts is not ours to stop: it ends by itself.
    env.set("STAND_IN_LIFETIME_MS", text("60000"));
  }

  fs::path record() const { return config_dir / "ipc.json"; }
  // Every request line the stand-in received, in order.
  std::vector<std::string> received() const {
    return lines_of(config_dir / "stand-in-requests.log");
  }
  // The request log once it holds `count` whole lines: the stand-in may still be writing a
  // line when the host already has a reply (one sent early, before that request arrived).
  std::vector<std::string> received_when(std::size_t count) const {
    const fs::path log = config_dir / "stand-in-requests.log";
    wait_for(
        [&] {
          const std::string text = read_file(log);
          return text.ends_with('\n') && lines_of(log).size() >= count;
        },
        20s);
    return received();
  }
  // The command line of every stand-in start, as JSON arrays.
  std::vector<std::string> starts() const { return lines_of(config_dir / "stand-in-starts.log"); }

  static std::vector<std::string> lines_of(const fs::path& file) {
    std::vector<std::string> lines;
    const std::string text = read_file(file);
    std::size_t begin = 0;
    while (begin < text.size()) {
      const std::size_t lf = text.find('\n', begin);
      lines.push_back(text.substr(begin, lf - begin));
      if (lf == std::string::npos) break;
      begin = lf + 1;
    }
    return lines;
  }

  // Starts the stand-in (behaviour from the STAND_IN_* variables set before) and waits for its
  // record, unless it is told to write none.
  void start_stand_in() {
    auto child = os::Child::start(built_program("stand-in-gui"),
                                  {"--minimized", "--config", os::display_text(config_dir)});
    ASSERT_TRUE(child) << child.error().display();
    stand_in_.emplace(std::move(*child));
    if (os::env_path("STAND_IN_RECORD")) return;
    // Ready once the record reads whole, as the host reads it.
    ASSERT_TRUE(wait_for([&] { return read_discovery_record(record()).has_value(); }, 20s))
        << "the stand-in's record never became readable: " << read_file(record());
  }

  void stop_stand_in() { stand_in_.reset(); }

  // Runs the built host with these request bodies as its whole input; its reply bodies.
  std::vector<std::string> run_host(const std::vector<std::string>& requests,
                                    const fs::path& host = built_program("quill-host")) {
    std::string input;
    for (const auto& body : requests) input += frame(body);
    auto result = os::run_captured(host, {"chrome-extension://quill/"}, input);
    EXPECT_TRUE(result);
    if (!result) return {};
    EXPECT_EQ(result->exit_code, 0);
    EXPECT_EQ(result->err, "");
    return unframe(result->out);
  }

  std::string run_host_once(const std::string& request) {
    auto replies = run_host({request});
    return replies.size() == 1 ? replies[0] : "<" + std::to_string(replies.size()) + " replies>";
  }

  fs::path config_dir;
  EnvOverride env;

 private:
  std::optional<os::Child> stand_in_;
};

}  // namespace quill::host::testing
