#include "ping.h"

#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "os/child_process.h"

namespace quill::setup {

namespace {

// Browsers drop the connection on a larger reply.
constexpr std::uint32_t kBrowserReplyLimit = 1024 * 1024;

std::string frame(std::string_view body) {
  const auto length = static_cast<std::uint32_t>(body.size());
  std::string message(sizeof length, '\0');
  std::memcpy(message.data(), &length, sizeof length);  // native order, as browsers send it
  return message + std::string(body);
}

// Kills the child when `stop` has not been called within the limit.
class Watchdog {
 public:
  Watchdog(os::Child& child, std::chrono::milliseconds limit)
      : thread_([this, &child, limit] {
          std::unique_lock lock(mutex_);
          if (!done_.wait_for(lock, limit, [this] { return stopped_; })) {
            fired_ = true;
            child.kill();
          }
        }) {}
  ~Watchdog() { stop(); }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  // True when the limit passed first.
  bool stop() {
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    done_.notify_all();
    if (thread_.joinable()) thread_.join();
    return fired_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  bool stopped_ = false;
  bool fired_ = false;
  std::thread thread_;
};

}  // namespace

PingOutcome judge_reply(std::string body) {
  PingOutcome outcome;
  const auto json = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  outcome.reply = std::move(body);
  if (json.is_discarded() || !json.is_object()) {
    outcome.summary = "the host answered with something that is not a JSON object";
    return outcome;
  }
  outcome.works = true;
  const auto ok = json.find("ok");
  const auto error = json.find("error");
  if (ok != json.end() && *ok == true) {
    outcome.summary = "the host answered: quill is running";
  } else if (error != json.end() && error->is_string()) {
    outcome.summary = "the host answered: " + error->get<std::string>();
    if (*error == "quill is not running") outcome.summary += " (the host works; start Quill)";
  } else {
    outcome.summary = "the host answered: " + *outcome.reply;
  }
  return outcome;
}

PingOutcome ping_host(const std::filesystem::path& host, const std::vector<std::string>& args,
                      std::chrono::milliseconds limit) {
  PingOutcome outcome;
  auto child = os::Child::start(host, args, host.parent_path());
  if (!child) {
    outcome.summary = "the host could not be started: " + child.error().display();
    return outcome;
  }
  Watchdog watchdog(*child, limit);
  // Like sendNativeMessage: one request, then the end of input.
  (void)child->write_stdin(frame(R"({"type":"ping"})"));
  child->close_stdin();
  std::optional<std::string> body;
  std::uint32_t length = 0;
  if (auto prefix = child->read_stdout_exact(sizeof length)) {
    std::memcpy(&length, prefix->data(), sizeof length);
    if (length <= kBrowserReplyLimit) body = child->read_stdout_exact(length);
  }
  if (watchdog.stop()) {
    outcome.summary =
        "the host did not answer within " + std::to_string(limit.count() / 1000) + " s";
  } else if (length > kBrowserReplyLimit) {
    outcome.summary = "the host's reply announced " + std::to_string(length) +
                      " bytes: browsers drop replies above 1 MiB";
  } else if (!body) {
    outcome.summary = "the host ended without a framed answer";
  } else {
    return judge_reply(std::move(*body));
  }
  return outcome;
}

}  // namespace quill::setup
