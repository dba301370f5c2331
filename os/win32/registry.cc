/*
 * Reads and writes registry values and deletes keys, by hive, key path and 32-bit or 64-bit view.
 * The readers go through read_value(), which fetches type and bytes, and then check the type and
 * convert. They keep three outcomes apart: an error, an absent result when the key or value does
 * not exist, and the value itself. Key names come in as WTF-8 and are widened for the system.
 */
#include "os/registry.h"

#include <cstring>
#include <vector>

#include "os/win32/wide.h"
#include "os/win32/win32.h"

namespace os {

namespace {

HKEY root_of(RegistryHive hive) {
  return hive == RegistryHive::CurrentUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
}

// Native adds no flag, which leaves the system to pick the view that belongs to this process.
REGSAM view_flag(RegistryView view) {
  switch (view) {
    case RegistryView::Bits32:
      return KEY_WOW64_32KEY;
    case RegistryView::Bits64:
      return KEY_WOW64_64KEY;
    case RegistryView::Native:
      break;
  }
  return 0;
}

// The registry functions return their error instead of setting the thread's last error.
IoError registry_error(LSTATUS status) { return IoError::system(static_cast<int>(status)); }

// Closes the key on each way out of a function. It cannot be copied, as two owners would close the
// same key twice.
class Key {
 public:
  Key() = default;
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  ~Key() {
    if (h_ != nullptr) ::RegCloseKey(h_);
  }
  // For one open call per object: a second one would overwrite the handle without closing the
  // first.
  HKEY* out() { return &h_; }
  HKEY get() const { return h_; }

 private:
  HKEY h_ = nullptr;
};

// A value as stored: its type and its bytes.
struct RawValue {
  DWORD type = 0;
  std::vector<BYTE> data;
};

// Absent when the key or the value (an empty name: the default value) does not exist.
Result<std::optional<RawValue>> read_value(RegistryHive hive, const std::string& key,
                                           const std::string& name, RegistryView view) {
  Key opened;
  LSTATUS status = ::RegOpenKeyExW(root_of(hive), win32::wide_from_wtf8(key).c_str(), 0,
                                   KEY_QUERY_VALUE | view_flag(view), opened.out());
  if (status == ERROR_FILE_NOT_FOUND) return std::nullopt;
  if (status != ERROR_SUCCESS) return std::unexpected(registry_error(status));
  const std::wstring wide_name = win32::wide_from_wtf8(name);
  // A null name asks for the key's default value.
  const wchar_t* value_name = name.empty() ? nullptr : wide_name.c_str();
  // Asks for the size first, then for the bytes. Another process may write the value in between,
  // so the second call can find the buffer too small; the round then starts again with a fresh
  // size.
  for (;;) {
    RawValue value;
    DWORD size = 0;
    status = ::RegQueryValueExW(opened.get(), value_name, nullptr, &value.type, nullptr, &size);
    if (status == ERROR_FILE_NOT_FOUND) return std::nullopt;
    if (status != ERROR_SUCCESS) return std::unexpected(registry_error(status));
    value.data.resize(size);
    status = ::RegQueryValueExW(opened.get(), value_name, nullptr, &value.type, value.data.data(),
                                &size);
    if (status == ERROR_MORE_DATA) continue;  // it grew meanwhile
    if (status != ERROR_SUCCESS) return std::unexpected(registry_error(status));
    // The value may also have shrunk since the first call; only the bytes really written are kept.
    value.data.resize(size);
    return value;
  }
}

bool is_string(const RawValue& value) {
  return value.type == REG_SZ || value.type == REG_EXPAND_SZ;
}

std::wstring wide_text(const RawValue& value) {
  // Counts whole characters only: 7 bytes give 7 / 2 = 3 characters, and the odd byte is left out.
  std::wstring text(value.data.size() / sizeof(wchar_t), L'\0');
  std::memcpy(text.data(), value.data.data(), text.size() * sizeof(wchar_t));
  // The stored string may or may not carry its terminating NUL.
  while (!text.empty() && text.back() == L'\0') text.pop_back();
  return text;
}

IoError not_a(const char* what) {
  return IoError::custom(ErrorKind::InvalidData, std::string("the value is not ") + what);
}

}  // namespace

bool registry_available() { return true; }

// Any failure gives false, so a key that exists but may not be opened for reading counts as
// missing too.
bool registry_key_exists(RegistryHive hive, const std::string& key, RegistryView view) {
  Key opened;
  return ::RegOpenKeyExW(root_of(hive), win32::wide_from_wtf8(key).c_str(), 0,
                         KEY_QUERY_VALUE | view_flag(view), opened.out()) == ERROR_SUCCESS;
}

Result<std::optional<RegistryString>> read_registry_string(RegistryHive hive,
                                                           const std::string& key,
                                                           RegistryView view) {
  auto value = read_value(hive, key, "", view);
  // `value` is a result around an optional: first the error is passed on, then absence, and only
  // after both tests may ** reach the stored value.
  if (!value) return std::unexpected(value.error());
  if (!*value) return std::nullopt;
  if (!is_string(**value)) {
    return std::unexpected(
        IoError::custom(ErrorKind::InvalidData, "the default value is not a string"));
  }
  // The text stays as stored. The flag tells the caller that it is of the kind with %NAME%
  // references, which expand_environment_strings() can replace.
  return RegistryString{std::filesystem::path(wide_text(**value)), (*value)->type == REG_EXPAND_SZ};
}

Result<std::optional<std::uint32_t>> read_registry_dword(RegistryHive hive, const std::string& key,
                                                         const std::string& name,
                                                         RegistryView view) {
  auto value = read_value(hive, key, name, view);
  if (!value) return std::unexpected(value.error());
  if (!*value) return std::nullopt;
  // The registry keeps type and bytes apart and does not force a REG_DWORD to be 4 bytes long, so
  // the size is checked as well; the copy below reads exactly 4.
  if ((*value)->type != REG_DWORD || (*value)->data.size() != sizeof(std::uint32_t)) {
    return std::unexpected(not_a("a DWORD"));
  }
  std::uint32_t number = 0;
  std::memcpy(&number, (*value)->data.data(), sizeof number);
  return number;
}

Result<std::optional<std::string>> read_registry_text(RegistryHive hive, const std::string& key,
                                                      const std::string& name, RegistryView view) {
  auto value = read_value(hive, key, name, view);
  if (!value) return std::unexpected(value.error());
  if (!*value) return std::nullopt;
  // Both string types are accepted. A REG_EXPAND_SZ value comes back unexpanded, with nothing to
  // tell it from a plain one.
  if (!is_string(**value)) return std::unexpected(not_a("a string"));
  return win32::wtf8_from_wide(wide_text(**value));
}

Result<std::optional<std::filesystem::path>> read_registry_default(RegistryHive hive,
                                                                   const std::string& key,
                                                                   RegistryView view) {
  auto value = read_registry_string(hive, key, view);
  if (!value) return std::unexpected(value.error());
  if (!*value) return std::nullopt;
  // Drops the expand flag, so %NAME% references stay in the path as they are stored.
  return (*value)->text;
}

std::filesystem::path expand_environment_strings(const std::filesystem::path& text) {
  const std::wstring& raw = text.native();
  // Starts with 64 characters to spare and retries with the size the system asks for. A text of 10
  // characters that expands to 100 is tried with 74, needs 101, fits on the second round and is
  // cut to 100. It loops because the environment may change between rounds.
  for (DWORD size = static_cast<DWORD>(raw.size()) + 64;;) {
    std::wstring expanded(size, L'\0');
    const DWORD needed = ::ExpandEnvironmentStringsW(raw.c_str(), expanded.data(), size);
    // On failure the caller gets the text back unexpanded and is not told.
    if (needed == 0) return text;
    if (needed <= size) {
      expanded.resize(needed - 1);  // the count includes the terminating NUL
      return std::filesystem::path(expanded);
    }
    size = needed;
  }
}

// Opens the key or creates it, along with missing keys above it, and replaces its default value.
// The type is REG_SZ, so read_registry_string() will not mark the text for expansion.
Status write_registry_default(RegistryHive hive, const std::string& key,
                              const std::filesystem::path& value, RegistryView view) {
  Key created;
  LSTATUS status =
      ::RegCreateKeyExW(root_of(hive), win32::wide_from_wtf8(key).c_str(), 0, nullptr, 0,
                        KEY_SET_VALUE | view_flag(view), nullptr, created.out(), nullptr);
  if (status != ERROR_SUCCESS) return std::unexpected(registry_error(status));
  const std::wstring& text = value.native();
  // The size is in bytes and has to count the NUL: C:\x has 4 characters, which makes (4 + 1) * 2
  // = 10 bytes.
  status = ::RegSetValueExW(created.get(), nullptr, 0, REG_SZ,
                            reinterpret_cast<const BYTE*>(text.c_str()),
                            static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  if (status != ERROR_SUCCESS) return std::unexpected(registry_error(status));
  return {};
}

// Does not remove a whole tree: a key that still has subkeys is refused. A key that does not exist
// is reported as an error too, so a caller for whom that is fine has to check for it.
Status delete_registry_key(RegistryHive hive, const std::string& key, RegistryView view) {
  const LSTATUS status =
      ::RegDeleteKeyExW(root_of(hive), win32::wide_from_wtf8(key).c_str(), view_flag(view), 0);
  if (status != ERROR_SUCCESS) return std::unexpected(registry_error(status));
  return {};
}

}  // namespace os
