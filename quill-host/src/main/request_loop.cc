#include "request_loop.h"

#include <new>
#include <string_view>

#include "channel.h"
#include "discovery.h"
#include "json/request.h"
#include "json/values.h"
#include "os/text.h"

namespace quill::host {

namespace {

std::string failure_reply(const LinkOutcome& outcome) {
  return std::string(std::holds_alternative<Starting>(outcome) ? starting_reply
                                                               : not_running_reply);
}

std::string token_reply(const DiscoveryRecord& record) {
  return R"({"ok":true,"token":)" + to_compact(record.token) + R"(,"ws_port":)" +
         std::to_string(*record.ws_port) + "}";
}

bool shows_alive(std::string_view ping_answer) {
  auto value = parse_strict(ping_answer);
  if (!value || !value->is_object()) return false;
  const auto ok = value->find("ok");
  return ok != value->end() && ok->is_boolean() && ok->get<bool>();
}

// ws-token: the desktop program must answer a ping; then the record, read afresh, gives the
// token and the WebSocket port.
std::string answer_ws_token(GuiLink& link, const std::filesystem::path& record_path) {
  nlohmann::json ping = {{"type", "ping"}};
  const LinkOutcome outcome = link.request(ping, /*allow_launch=*/false);
  const auto* reply = std::get_if<Reply>(&outcome);
  if (!reply) return failure_reply(outcome);
  const bool alive = shows_alive(reply->text);
  const auto record = read_discovery_record(record_path);
  if (!record || !alive) return std::string(not_running_reply);
  if (!record->ws_port) return std::string(no_websocket_reply);
  return token_reply(*record);
}

// A request of the given type, which `write` puts into words for the desktop program.
std::string answer(GuiLink& link, const std::filesystem::path& record_path,
                   const std::optional<std::string>& type, const GuiLink::RequestWriter& write) {
  if (type == "ws-token") return answer_ws_token(link, record_path);
  const bool allow_launch = type != "ping";
  const LinkOutcome outcome = link.request(write, allow_launch);
  const auto* reply = std::get_if<Reply>(&outcome);
  if (!reply) return failure_reply(outcome);
  return std::string(os::trim_unicode_white_space(reply->text));
}

}  // namespace

// Memory running out costs the request at hand an error reply, never the host (whose standard
// error is the browser's): a request too large to hold or check is one the host cannot read,
// and one that cannot be passed on is one the desktop program did not get.
std::string answer_request(GuiLink& link, const std::filesystem::path& record_path,
                           std::string body) {
  const auto request = check_request(body);
  if (!request) return std::string(bad_json_reply);
  try {
    return answer(link, record_path, request->type,
                  [&request](std::string_view token, const TextSink& sink) {
                    write_with_token(*request, token, sink);
                  });
  } catch (const std::bad_alloc&) {
    return std::string(not_running_reply);
  }
}

void run_request_loop() {
  const std::filesystem::path record_path = discovery_path();
  GuiLink link(record_path);
  while (auto body = read_message()) {
    write_message(answer_request(link, record_path, std::move(*body)));
  }
}

}  // namespace quill::host
