#include "bundle/version_stamp.h"

#include <algorithm>

#include "bundle/bundle.h"
#include "bundle/plist_text.h"
#include "os/text.h"
#include "transaction/free_names.h"
#include "transaction/install_permissions.h"
#include "transaction/repair.h"
#include "transaction/update_lock.h"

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
  // Under the lock of the folder a swap of the bundle replaces files in, as a swap's stamp is,
  // and after what an interrupted swap there left is mended.
  FileOps executables(bundle_executables_folder(bundle_root));
  FileOps contents(bundle_plist_path(bundle_root).parent_path());
  if (auto locked = lock_for_update(executables, &contents); !locked) {
    return std::unexpected(locked.error());
  }
  if (auto mended = repair_interrupted_swap(executables, RetryPolicy{}); !mended.outcome) {
    return std::unexpected(mended.outcome.error());
  }
  return stamp_bundle_version(contents, version);
}

std::filesystem::path stamp_temp_name(FileOps& contents) {
  return NamePicker(contents, {}).staging_name("Info.plist");
}

bool is_stamp_temp_name(const std::filesystem::path& name) {
  const std::string text = os::display_text(name);
  constexpr std::string_view kBase = "Info.plist.new";
  if (text == kBase) return true;
  if (!text.starts_with(std::string(kBase) + "-") || text.size() == kBase.size() + 1) return false;
  return std::all_of(text.begin() + std::ssize(kBase) + 1, text.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

os::Result<StampOutcome> stamp_bundle_version(FileOps& contents, std::string_view version) {
  return stamp_bundle_version(contents, version, stamp_temp_name(contents));
}

os::Result<StampOutcome> stamp_bundle_version(FileOps& contents, std::string_view version,
                                              const std::filesystem::path& temp_name) {
  if (!contents.holds_update_lock()) return std::unexpected(not_locked(contents));
  const std::filesystem::path plist("Info.plist");
  auto text = contents.read_file(plist);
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
  // Written whole under a fresh name and renamed over the file: a bundle without a readable
  // Info.plist won't open, and a file of the user's under any fixed name stays untouched. A
  // copy that cannot be put in place (a full disk) is not left behind.
  const auto installed = contents.metadata(plist);
  const auto mode = install_permissions(installed ? installed->permissions : std::nullopt);
  const auto& temp = temp_name;
  if (auto written = contents.write_new_file(temp, *text, mode.value_or(0644)); !written) {
    (void)contents.remove_file(temp);
    return std::unexpected(written.error());
  }
  if (auto renamed = contents.rename_replacing(temp, plist); !renamed) {
    (void)contents.remove_file(temp);
    return std::unexpected(renamed.error());
  }
  (void)contents.flush_folder();
  return StampOutcome::stamped;
}

}  // namespace quill::updater
