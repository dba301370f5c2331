#pragma once
// For tests and fuzzing: a request as the host sends it, with each number in the notation of the
// values writer (values.h) instead of the request's own, so that it compares byte for byte with
// what the values writer makes of the parsed request. The notation is the one way they differ.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "json/text.h"
#include "json/walk.h"

namespace quill::host::testing {

inline std::string in_values_notation(std::string_view sent) {
  std::string out;
  for (std::size_t i = 0; i < sent.size();) {
    const char c = sent[i];
    if (c == '"') {
      const std::size_t end = json_walk::string_end(sent, i);
      out.append(sent.substr(i, end - i));
      i = end;
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      const auto number = json_text::scan_number(sent, i);
      if (!number) return "not a number at " + std::to_string(i);
      // The library reads it as the values reader does.
      const auto value = nlohmann::json::parse(sent.substr(i, number->end - i), nullptr, false);
      out.append(value.is_number() ? value.dump() : "out of range");
      i = number->end;
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

}  // namespace quill::host::testing
