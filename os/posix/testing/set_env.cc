/*
 * Sets or overwrites an environment variable; an absent value removes it, while an empty path
 * leaves it set but empty.
 */
#include "os/testing/set_env.h"

#include <cstdlib>

namespace os {

void set_env(const char* name, const std::optional<std::filesystem::path>& value) {
  if (value) {
    ::setenv(name, value->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
}

}  // namespace os
