#pragma once
// For the request tests and the relay benchmark: shapes of requests that cost the most.

#include <cstddef>
#include <string>

namespace quill::host::testing {

// 127 levels of objects of `members` members each, named "" and "a" in turn, the next level
// the value of one in the middle: each level's sorting records fit, all of them at once do not.
inline std::string alternating_levels(std::size_t members) {
  std::string half;
  for (std::size_t i = 0; i < members / 2; ++i) half.append(i % 2 ? R"("a":0,)" : R"("":0,)");
  std::string body;
  for (int level = 0; level < 127; ++level) body.append("{").append(half).append(R"("b":)");
  body.append("0");
  half.pop_back();
  for (int level = 0; level < 127; ++level) body.append(",").append(half).append("}");
  return body;
}

}  // namespace quill::host::testing
