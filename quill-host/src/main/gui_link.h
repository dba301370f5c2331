#pragma once
// The host's one link to the desktop program: a loopback connection kept across requests,
// each request sent as one line of compact JSON carrying the record's token, each answer read
// as one line. A desktop program that stopped answering is remembered by its port and not
// dialled again while its record still names that port.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "json/values.h"
#include "os/socket.h"

namespace quill::host {

// The desktop program's answer line, as read (with its line feed when it sent one).
struct Reply {
  std::string text;
};
// No desktop program could be reached (or started).
struct NotRunning {};
// A desktop program was started but did not become reachable in time.
struct Starting {};

using LinkOutcome = std::variant<Reply, NotRunning, Starting>;

// An open connection and the token the record held when it was opened.
struct GuiConnection {
  os::Socket socket;
  std::string token;
};

// The longest answer line taken, line feed included; a longer one fails the attempt. The
// browser takes no reply above 1 MiB, so this only keeps a runaway answer from eating memory.
inline constexpr std::size_t max_answer_line = 4u * 1024 * 1024;

class GuiLink {
 public:
  // Hands a request's compact text, with the member "token" set to the given token, to the
  // sink in pieces; called again for a second attempt.
  using RequestWriter = std::function<void(std::string_view token, const TextSink& sink)>;

  static constexpr std::chrono::milliseconds default_io_timeout{15'000};
  static constexpr std::chrono::milliseconds default_launch_wait{20'000};

  // How the link learns the port of the peer that stopped answering; a seam for tests, as
  // nothing real makes the query fail on a connection that was just in use.
  using PeerPortQuery = std::function<std::optional<std::uint16_t>(const os::Socket&)>;

  explicit GuiLink(std::filesystem::path discovery_path,
                   std::chrono::milliseconds io_timeout = default_io_timeout,
                   std::chrono::milliseconds launch_wait = default_launch_wait,
                   PeerPortQuery peer_port = &os::Socket::peer_port);

  // Passes a request to the desktop program; starts one when it cannot be reached and
  // `allow_launch` is set. At most two attempts.
  LinkOutcome request(const RequestWriter& write, bool allow_launch);
  // The same for a request held as a value (an object; it gains the member "token").
  LinkOutcome request(nlohmann::json& message, bool allow_launch) {
    return request(value_writer(message), allow_launch);
  }

  // The writer of a request held as a value, which gains the member "token".
  static RequestWriter value_writer(nlohmann::json& message);

 private:
  // Whether a failed attempt showed a desktop program that no longer answers.
  enum class Failure { Plain, Unresponsive };

  // One attempt to reach the desktop program named by the discovery record.
  std::optional<GuiConnection> connect_gui() const;
  // Polls for a desktop program just started, every 300 ms until the launch wait is over.
  std::variant<GuiConnection, Starting> wait_for_gui() const;

  // Sets the token, sends the message over the open connection and reads the answer line.
  std::expected<std::string, Failure> exchange(const RequestWriter& write);
  std::expected<void, Failure> send_request(const RequestWriter& write);
  static std::expected<std::string, Failure> read_answer_line(os::Socket& socket);
  void forget_connection(Failure failure);

  std::filesystem::path discovery_path_;
  std::optional<GuiConnection> connection_;
  std::chrono::milliseconds io_timeout_;
  std::chrono::milliseconds launch_wait_;
  std::optional<std::uint16_t> stale_port_;
  PeerPortQuery peer_port_;
};

}  // namespace quill::host
