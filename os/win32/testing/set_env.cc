/*
 * Sets a variable in this process's environment; an empty optional becomes a null pointer, which
 * deletes it.
 */
#include "os/testing/set_env.h"

#include "os/win32/wide.h"
#include "os/win32/win32.h"

namespace os {

void set_env(const char* name, const std::optional<std::filesystem::path>& value) {
  const std::wstring wide_name = win32::wide_from_wtf8(name);
  ::SetEnvironmentVariableW(wide_name.c_str(), value ? value->c_str() : nullptr);
}

}  // namespace os
