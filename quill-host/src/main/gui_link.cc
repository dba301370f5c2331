#include "gui_link.h"

#include <array>
#include <utility>

#include "discovery.h"
#include "gui_launch.h"
#include "json.h"
#include "os/process.h"
#include "os/text.h"

namespace quill::host {

namespace {

using namespace std::chrono_literals;

constexpr auto connect_wait = 600ms;
constexpr auto poll_interval = 300ms;
constexpr std::size_t reader_capacity = 8192;
constexpr std::size_t send_chunk = 64 * 1024;

// Reads up to and including the first line feed, or to the end of the stream, through a
// buffer of reader_capacity bytes. What arrived after the line feed goes with the buffer.
os::Result<std::string> read_reply_line(os::Socket& socket) {
  std::string line;
  std::array<char, reader_capacity> buffer;
  for (;;) {
    auto got = socket.receive(buffer);
    if (!got) {
      if (os::is_shut_down(got.error())) return line;
      return std::unexpected(got.error());
    }
    if (*got == 0) return line;
    const std::string_view chunk(buffer.data(), *got);
    if (const auto lf = chunk.find('\n'); lf != std::string_view::npos) {
      line.append(chunk.substr(0, lf + 1));
      return line;
    }
    line.append(chunk);
  }
}

bool is_one_json_object(std::string_view text) {
  auto value = parse_strict(os::trim_unicode_white_space(text));
  return value && value->is_object();
}

}  // namespace

GuiLink::GuiLink(std::filesystem::path discovery_path, std::chrono::milliseconds io_timeout,
                 std::chrono::milliseconds launch_wait)
    : discovery_path_(std::move(discovery_path)),
      io_timeout_(io_timeout),
      launch_wait_(launch_wait) {}

std::optional<GuiConnection> connect_gui(const GuiLink& link) {
  auto record = read_discovery_record(link.discovery_path());
  if (!record) return std::nullopt;
  if (link.stale_port() == record->port) return std::nullopt;
  auto socket = os::Socket::connect_loopback(record->port, connect_wait);
  if (!socket) return std::nullopt;
  // Each setting is a refinement; the connection works without it.
  (void)socket->set_no_delay();
  (void)socket->set_send_timeout(link.io_timeout());
  (void)socket->set_receive_timeout(link.io_timeout());
  return GuiConnection{std::move(*socket), std::move(record->token)};
}

std::variant<GuiConnection, Starting> wait_for_gui(const GuiLink& link) {
  const auto deadline = std::chrono::steady_clock::now() + link.launch_wait();
  while (std::chrono::steady_clock::now() < deadline) {
    os::sleep_for(poll_interval);
    if (auto connection = connect_gui(link)) return std::move(*connection);
  }
  return Starting{};
}

LinkOutcome GuiLink::request(nlohmann::json& message, bool allow_launch) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!connection_) {
      connection_ = connect_gui(*this);
      if (!connection_) {
        if (!allow_launch || !launch_gui()) return NotRunning{};
        auto waited = wait_for_gui(*this);
        if (std::holds_alternative<Starting>(waited)) return Starting{};
        connection_ = std::move(std::get<GuiConnection>(waited));
      }
    }
    message["token"] = connection_->token;
    std::string reply;
    const auto failure = exchange(message, reply);
    if (!failure) return Reply{std::move(reply)};
    forget_connection(*failure);
  }
  return NotRunning{};
}

std::optional<GuiLink::Failure> GuiLink::exchange(nlohmann::json& message, std::string& reply) {
  auto reader_socket = connection_->socket.duplicate();
  if (!reader_socket) return Failure::Plain;
  if (auto failure = send_request(message)) return failure;
  auto line = read_reply_line(*reader_socket);
  if (!line) return os::is_timed_out(line.error()) ? Failure::Unresponsive : Failure::Plain;
  if (line->empty() || !os::is_valid_utf8(*line)) return Failure::Plain;
  if (!is_one_json_object(*line)) return Failure::Unresponsive;
  reply = std::move(*line);
  return std::nullopt;
}

// Sends the message's compact form and a line feed in pieces, so that a large request is
// never held as a whole second copy of its text.
std::optional<GuiLink::Failure> GuiLink::send_request(const nlohmann::json& message) {
  std::optional<os::IoError> error;
  std::string chunk;
  chunk.reserve(send_chunk);
  const auto flush = [&] {
    if (!error) {
      if (auto sent = connection_->socket.send_all(chunk); !sent) error = sent.error();
    }
    chunk.clear();
  };
  write_compact(message, [&](std::string_view piece) {
    while (!piece.empty() && !error) {
      const std::size_t take = std::min(piece.size(), send_chunk - chunk.size());
      chunk.append(piece.substr(0, take));
      piece.remove_prefix(take);
      if (chunk.size() == send_chunk) flush();
    }
  });
  chunk.push_back('\n');
  flush();
  if (!error) return std::nullopt;
  return os::is_timed_out(*error) ? Failure::Unresponsive : Failure::Plain;
}

void GuiLink::forget_connection(Failure failure) {
  if (failure == Failure::Unresponsive) stale_port_ = connection_->socket.peer_port();
  connection_.reset();
}

}  // namespace quill::host
