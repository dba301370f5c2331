#include "ping.h"

#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>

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

}  // namespace

PingOutcome judge_reply(std::string body) {
  PingOutcome outcome;
  const auto json = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  outcome.reply = std::move(body);
  if (json.is_discarded() || !json.is_object()) {
    outcome.end = PingEnd::BadAnswer;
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
  // In a group of its own: what the host leaves running (a child holding its output) is killed
  // with it, and reading stops at the deadline whatever still holds the pipe.
  auto child = os::Child::start(host, args, host.parent_path(), os::ChildGroup::Own);
  if (!child) {
    outcome.end = PingEnd::NotStarted;
    outcome.summary = "the host could not be started: " + child.error().display();
    return outcome;
  }
  child->set_read_deadline(std::chrono::steady_clock::now() + limit);
  // Like sendNativeMessage: one request, then the end of input.
  (void)child->write_stdin(frame(R"({"type":"ping"})"));
  child->close_stdin();
  std::optional<std::string> body;
  std::uint32_t length = 0;
  if (auto prefix = child->read_stdout_exact(sizeof length)) {
    std::memcpy(&length, prefix->data(), sizeof length);
    if (length <= kBrowserReplyLimit) body = child->read_stdout_exact(length);
  }
  child->kill();
  if (child->read_timed_out()) {
    outcome.end = PingEnd::TimedOut;
    outcome.summary =
        "the host did not answer within " + std::to_string(limit.count() / 1000) + " s";
  } else if (length > kBrowserReplyLimit) {
    outcome.end = PingEnd::BadAnswer;
    outcome.summary = "the host's reply announced " + std::to_string(length) +
                      " bytes: browsers drop replies above 1 MiB";
  } else if (!body) {
    outcome.end = PingEnd::Ended;
    outcome.summary = "the host ended without a framed answer";
  } else {
    return judge_reply(std::move(*body));
  }
  return outcome;
}

}  // namespace quill::setup
