#include "version_stamp.h"

#include <algorithm>

#include "bundle.h"
#include "os/fs.h"
#include "os/text.h"
#include "plist_text.h"

namespace quill::updater {
namespace {

std::string escaped_xml_text(std::string_view text) {
  std::string escaped;
  for (const char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '\r':  // written raw, a reader would take it as a line feed
        escaped += "&#13;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

// Text XML can hold: valid UTF-8 without control characters (but tab, line feed and carriage
// return) and without U+FFFE or U+FFFF.
bool is_xml_text(std::string_view text) {
  if (!os::is_valid_utf8(text)) return false;
  const bool control = std::any_of(text.begin(), text.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r';
  });
  return !control && text.find("\xEF\xBF\xBE") == std::string_view::npos &&
         text.find("\xEF\xBF\xBF") == std::string_view::npos;
}

}  // namespace

std::string shortened_version(std::string_view version) {
  std::string_view rest = os::trim_unicode_white_space(version);
  while (rest.starts_with('v')) rest.remove_prefix(1);
  return std::string(rest.substr(0, rest.find_first_of("-+")));
}

os::Result<StampOutcome> stamp_bundle_version(const std::filesystem::path& bundle_root,
                                              std::string_view version) {
  const auto plist = bundle_plist_path(bundle_root);
  auto text = os::read_file(plist);
  if (!text) return std::unexpected(text.error());
  if (!os::is_valid_utf8(*text)) {
    return std::unexpected(
        os::IoError::custom(os::ErrorKind::InvalidData, "stream did not contain valid UTF-8"));
  }
  const std::string shortened = shortened_version(version);
  // Written as it is, such a version would leave a file no reader takes, and the bundle
  // would no longer open.
  if (!is_xml_text(shortened)) {
    return std::unexpected(os::IoError::custom(
        os::ErrorKind::InvalidInput, "the version holds a character Info.plist cannot hold"));
  }
  const std::string value = escaped_xml_text(shortened);
  bool found = false;
  for (const char* key : {"CFBundleVersion", "CFBundleShortVersionString"}) {
    const auto string = find_plist_string(*text, key);
    if (!string) {
      return std::unexpected(os::IoError::custom(os::ErrorKind::InvalidData,
                                                 "Info.plist cannot be read: " + string.error()));
    }
    if (!*string) continue;
    const auto [offset, length] = (*string)->range;
    text->replace(offset, length, (*string)->empty_element ? ">" + value + "</string>" : value);
    found = true;
  }
  if (!found) return StampOutcome::no_version_keys;
  auto temporary = plist;
  temporary.replace_extension("plist.new");
  // A copy that could not be put in place (a full disk) is not left in the bundle.
  const auto abandon = [&](os::IoError error) -> os::Result<StampOutcome> {
    (void)os::remove_file(temporary);
    return std::unexpected(std::move(error));
  };
  if (auto written = os::write_file(temporary, *text); !written) return abandon(written.error());
  // Whole on disk before it takes the name: a bundle without a readable Info.plist won't open.
  if (auto flushed = os::flush_file(temporary); !flushed) return abandon(flushed.error());
  if (auto renamed = os::rename_replacing(temporary, plist); !renamed) {
    return abandon(renamed.error());
  }
  (void)os::flush_directory(plist.parent_path());
  return StampOutcome::stamped;
}

}  // namespace quill::updater
