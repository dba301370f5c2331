#pragma once
// A socket read as lines of text, for tools and tests that speak a line protocol.

#include <optional>
#include <string>

#include "os/socket.h"

namespace os {

// Reads a socket line by line, keeping what arrived after a line for the next one.
class LineReader {
 public:
  explicit LineReader(Socket& socket) : socket_(socket) {}
  // The next line without its line feed; the rest of the stream when it ends without one; none
  // once the stream has ended (or failed) with nothing left.
  std::optional<std::string> read_line();

 private:
  Socket& socket_;
  std::string pending_;
  bool ended_ = false;
};

}  // namespace os
