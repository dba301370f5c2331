/*
 * Checks host names and extension ids as plain text, and converts Chromium ids to origins and
 * back. A check returns the reason for refusal, so an absent result means the text passed. The way
 * back from an origin relies on the same id check, which keeps the two rules from drifting apart.
 */
#include "names.h"

#include <algorithm>

namespace quill::setup {

namespace {

bool is_lower_or_digit(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool is_guid_id(std::string_view id) {
  // {xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}
  constexpr std::string_view shape = "{00000000-0000-0000-0000-000000000000}";
  // Equal length has to be settled first, because the loop uses one index for both texts.
  if (id.size() != shape.size()) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    if (shape[i] == '0' ? !is_hex(id[i]) : id[i] != shape[i]) return false;
  }
  return true;
}

bool is_email_id_char(char c) {
  return is_lower_or_digit(c) || (c >= 'A' && c <= 'Z') || c == '-' || c == '.' || c == '_';
}

constexpr std::string_view kOriginPrefix = "chrome-extension://";

}  // namespace

std::optional<std::string> host_name_problem(std::string_view name) {
  // Comes before the dot checks because front() and back() need at least one character.
  if (name.empty()) return "a host name cannot be empty";
  for (char c : name) {
    if (!is_lower_or_digit(c) && c != '_' && c != '.') {
      return "a host name holds only lowercase letters, digits, '_' and '.'";
    }
  }
  if (name.front() == '.' || name.back() == '.') return "a host name cannot begin or end with '.'";
  if (name.find("..") != std::string_view::npos) return "a host name cannot hold '..'";
  return std::nullopt;
}

std::optional<std::string> chrome_id_problem(std::string_view id) {
  // This is also true for an empty id, so the length test below is what refuses it.
  const bool letters_a_to_p =
      std::all_of(id.begin(), id.end(), [](char c) { return c >= 'a' && c <= 'p'; });
  if (id.size() != 32 || !letters_a_to_p) {
    return "a Chromium extension id is 32 letters from a to p (as chrome://extensions shows it)";
  }
  return std::nullopt;
}

std::optional<std::string> firefox_id_problem(std::string_view id) {
  const auto at = id.find('@');
  // The part before the '@' may be empty but the part after it may not: "@b" passes, while "a@"
  // stops at 2 < 2. A second '@' fails because it is not an id character. The npos test must come
  // first, as the iterators are built from the position.
  const bool email_like =
      at != std::string_view::npos && at + 1 < id.size() &&
      std::all_of(id.begin(), id.begin() + static_cast<std::ptrdiff_t>(at), is_email_id_char) &&
      std::all_of(id.begin() + static_cast<std::ptrdiff_t>(at) + 1, id.end(), is_email_id_char);
  if (!email_like && !is_guid_id(id)) {
    return "a Firefox add-on id is \"name@domain\" or \"{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}\" "
           "(as about:debugging shows it)";
  }
  return std::nullopt;
}

std::string chrome_origin(std::string_view id) {
  return std::string(kOriginPrefix) + std::string(id) + "/";
}

std::optional<std::string> chrome_id_of_origin(std::string_view origin) {
  if (!origin.starts_with(kOriginPrefix) || !origin.ends_with('/')) return std::nullopt;
  std::string_view id = origin.substr(kOriginPrefix.size());
  id.remove_suffix(1);
  if (chrome_id_problem(id)) return std::nullopt;
  return std::string(id);
}

}  // namespace quill::setup
