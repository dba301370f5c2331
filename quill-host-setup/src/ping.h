#pragma once
// Starting the host once as a browser would (pipes on its standard streams, its own folder as
// working directory, the browser's arguments) and sending it one framed {"type":"ping"}.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quill::setup {

// How the exchange ended.
enum class PingEnd { Answered, NotStarted, Ended, BadAnswer, TimedOut };

struct PingOutcome {
  PingEnd end = PingEnd::Answered;
  bool works = false;
  std::string summary;               // what happened, for people
  std::optional<std::string> reply;  // the reply body, when one came
};

// Gives up (and kills the host) after `limit`.
PingOutcome ping_host(const std::filesystem::path& host, const std::vector<std::string>& args,
                      std::chrono::milliseconds limit = std::chrono::seconds(40));

// What a reply body says about the host (a working host may report that quill is not running).
PingOutcome judge_reply(std::string body);

}  // namespace quill::setup
