#include "gui_link.h"

#include <array>
#include <new>
#include <utility>

#include "discovery.h"
#include "gui_launch.h"
#include "json/request.h"
#include "json/values.h"
#include "os/process.h"
#include "os/text.h"

namespace quill::host {

namespace {

using namespace std::chrono_literals;

constexpr auto connect_wait = 600ms;
constexpr auto poll_interval = 300ms;
constexpr std::size_t reader_capacity = 8192;
constexpr std::size_t send_chunk = 64 * 1024;
// A large piece goes out from where it lies, in slices, so each blocked send (and its time-out)
// covers a bounded amount.
constexpr std::size_t send_slice = 1024 * 1024;

// Checked as a request is, by its grammar alone: the answer goes on as its own text.
bool is_one_json_object(std::string_view text) {
  return check_request(os::trim_unicode_white_space(text)).has_value();
}

}  // namespace

GuiLink::GuiLink(std::filesystem::path discovery_path, std::chrono::milliseconds io_timeout,
                 std::chrono::milliseconds launch_wait, PeerPortQuery peer_port)
    : discovery_path_(std::move(discovery_path)),
      io_timeout_(io_timeout),
      launch_wait_(launch_wait),
      peer_port_(std::move(peer_port)) {}

std::optional<GuiConnection> GuiLink::connect_gui() const {
  auto record = read_discovery_record(discovery_path_);
  if (!record) return std::nullopt;
  if (stale_port_ == record->port) return std::nullopt;
  auto socket = os::Socket::connect_loopback(record->port, connect_wait);
  if (!socket) return std::nullopt;
  // Each setting is a refinement; the connection works without it.
  (void)socket->set_no_delay();
  (void)socket->set_send_timeout(io_timeout_);
  (void)socket->set_receive_timeout(io_timeout_);
  return GuiConnection{std::move(*socket), std::move(record->token)};
}

std::variant<GuiConnection, Starting> GuiLink::wait_for_gui() const {
  const auto deadline = std::chrono::steady_clock::now() + launch_wait_;
  while (std::chrono::steady_clock::now() < deadline) {
    os::sleep_for(poll_interval);
    if (auto connection = connect_gui()) return std::move(*connection);
  }
  return Starting{};
}

GuiLink::RequestWriter GuiLink::value_writer(nlohmann::json& message) {
  return [&message](std::string_view token, const TextSink& sink) {
    message["token"] = std::string(token);
    sink(to_compact(message));
  };
}

LinkOutcome GuiLink::request(const RequestWriter& write, bool allow_launch) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!connection_) {
      connection_ = connect_gui();
      if (!connection_) {
        if (!allow_launch || !launch_gui()) return NotRunning{};
        auto waited = wait_for_gui();
        if (std::holds_alternative<Starting>(waited)) return Starting{};
        connection_ = std::move(std::get<GuiConnection>(waited));
      }
    }
    auto reply = exchange(write);
    if (reply) return Reply{std::move(*reply)};
    forget_connection(reply.error());
  }
  return NotRunning{};
}

std::expected<std::string, GuiLink::Failure> GuiLink::exchange(const RequestWriter& write) {
  // Running out of memory midway leaves the connection holding half a request: the attempt
  // fails like a broken connection, and the connection goes with it.
  try {
    auto reader_socket = connection_->socket.duplicate();
    if (!reader_socket) return std::unexpected(Failure::Plain);
    if (auto sent = send_request(write); !sent) return std::unexpected(sent.error());
    auto line = read_answer_line(*reader_socket);
    if (!line) return line;
    if (line->empty() || !os::is_valid_utf8(*line)) return std::unexpected(Failure::Plain);
    if (!is_one_json_object(*line)) return std::unexpected(Failure::Unresponsive);
    return line;
  } catch (const std::bad_alloc&) {
    return std::unexpected(Failure::Plain);
  }
}

// Sends the request's compact form and a line feed in pieces, so that a large request is
// never held as a whole second copy of its text: small pieces are gathered, a large one goes
// out as it is.
std::expected<void, GuiLink::Failure> GuiLink::send_request(const RequestWriter& write) {
  std::optional<os::IoError> error;
  std::string chunk;
  chunk.reserve(send_chunk);
  const auto send = [&](std::string_view bytes) {
    while (!bytes.empty() && !error) {
      const std::string_view slice = bytes.substr(0, send_slice);
      if (auto sent = connection_->socket.send_all(slice); !sent) error = sent.error();
      bytes.remove_prefix(slice.size());
    }
  };
  const auto flush = [&] {
    send(chunk);
    chunk.clear();
  };
  write(connection_->token, [&](std::string_view piece) {
    if (piece.size() >= send_chunk) {
      flush();
      send(piece);
      return;
    }
    while (!piece.empty() && !error) {
      const std::size_t take = std::min(piece.size(), send_chunk - chunk.size());
      chunk.append(piece.substr(0, take));
      piece.remove_prefix(take);
      if (chunk.size() == send_chunk) flush();
    }
  });
  chunk.push_back('\n');
  flush();
  if (!error) return {};
  return std::unexpected(os::is_timed_out(*error) ? Failure::Unresponsive : Failure::Plain);
}

// Reads up to and including the first line feed, or to the end of the stream, through a
// buffer of reader_capacity bytes. What arrived after the line feed goes with the buffer.
std::expected<std::string, GuiLink::Failure> GuiLink::read_answer_line(os::Socket& socket) {
  std::string line;
  std::array<char, reader_capacity> buffer;
  for (;;) {
    auto got = socket.receive(buffer);
    if (!got) {
      if (os::is_shut_down(got.error())) return line;
      return std::unexpected(os::is_timed_out(got.error()) ? Failure::Unresponsive
                                                           : Failure::Plain);
    }
    if (*got == 0) return line;
    std::string_view chunk(buffer.data(), *got);
    const std::size_t lf = chunk.find('\n');
    if (lf != std::string_view::npos) chunk = chunk.substr(0, lf + 1);
    if (line.size() + chunk.size() > max_answer_line) return std::unexpected(Failure::Plain);
    line.append(chunk);
    if (lf != std::string_view::npos) return line;
  }
}

void GuiLink::forget_connection(Failure failure) {
  if (failure == Failure::Unresponsive) stale_port_ = peer_port_(connection_->socket);
  connection_.reset();
}

}  // namespace quill::host
