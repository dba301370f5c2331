#include "version_stamp.h"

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
      default:
        escaped += c;
    }
  }
  return escaped;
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
  const std::string value = escaped_xml_text(shortened_version(version));
  bool found = false;
  for (const char* key : {"CFBundleVersion", "CFBundleShortVersionString"}) {
    if (const auto range = plist_string_value(*text, key)) {
      text->replace(range->offset, range->length, value);
      found = true;
    }
  }
  if (!found) return StampOutcome::no_version_keys;
  auto temporary = plist;
  temporary.replace_extension("plist.new");
  if (auto written = os::write_file(temporary, *text); !written) {
    return std::unexpected(written.error());
  }
  // Whole on disk before it takes the name: a bundle without a readable Info.plist won't open.
  if (auto flushed = os::flush_file(temporary); !flushed) return std::unexpected(flushed.error());
  if (auto renamed = os::rename_replacing(temporary, plist); !renamed) {
    return std::unexpected(renamed.error());
  }
  (void)os::flush_directory(plist.parent_path());
  return StampOutcome::stamped;
}

}  // namespace quill::updater
