/*
 * Writes a native messaging manifest as JSON, and reads one back into a host path, valid extension
 * ids and a list of problems. Writing fails as a whole when the host's path has no exact text,
 * while reading keeps what it can use and reports the rest. Both directions take the allow list's
 * member name from the browser family, so the member written is the one looked for later.
 */
#include "manifest.h"

#include <nlohmann/json.hpp>

#include "names.h"
#include "os/path.h"
#include "os/text.h"

namespace quill::setup {

namespace {

std::string_view allowed_member(Family family) {
  return family == Family::Chromium ? "allowed_origins" : "allowed_extensions";
}

// A bad entry adds a problem and the loop goes on, so a list of one valid id and one number yields
// one id and one problem. An empty list is a problem too, as it allows no extension.
void read_allowed(const nlohmann::json& list, Family family, ManifestReading& reading) {
  const std::string member(allowed_member(family));
  if (!list.is_array() || list.empty()) {
    reading.problems.push_back("\"" + member + "\" is not a list of extensions");
    return;
  }
  for (const auto& entry : list) {
    if (!entry.is_string()) {
      reading.problems.push_back("\"" + member + "\" holds something that is not a string");
      continue;
    }
    const auto& text = entry.get_ref<const std::string&>();
    if (family == Family::Chromium) {
      if (auto id = chrome_id_of_origin(text)) {
        reading.extension_ids.push_back(*id);
      } else {
        reading.problems.push_back("\"" + text +
                                   "\" is not an extension origin "
                                   "(chrome-extension://<32 letters a-p>/, no wildcards)");
      }
    } else if (firefox_id_problem(text)) {
      reading.problems.push_back("\"" + text + "\" is not a Firefox add-on id");
    } else {
      reading.extension_ids.push_back(text);
    }
  }
}

}  // namespace

// Converts the path to display text and back, and gives the text only if the native form survives
// unchanged. A character replaced on the way makes the two differ, and the result is then absent.
std::optional<std::string> exact_text(const fs::path& path) {
  std::string text = os::display_text(path);
  if (os::path_from_arg(text).native() != path.native()) return std::nullopt;
  return text;
}

std::expected<std::string, std::string> manifest_text(const WantedManifest& wanted) {
  const auto host = exact_text(wanted.host);
  if (!host) {
    return std::unexpected("the host's path " + os::display_text(wanted.host) +
                           " is not valid Unicode, which a manifest cannot hold");
  }
  // The ordered type keeps members in the order they are added; plain json would sort them by
  // name.
  nlohmann::ordered_json manifest;
  manifest["name"] = wanted.name;
  manifest["description"] = kHostDescription;
  manifest["path"] = *host;
  manifest["type"] = "stdio";
  // This must stay the last member added: the ordered type keeps members in a vector, so adding
  // another could move this array and leave the reference dangling.
  auto& allowed = manifest[std::string(allowed_member(wanted.family))] = nlohmann::json::array();
  for (const auto& id : wanted.extension_ids) {
    allowed.push_back(wanted.family == Family::Chromium ? chrome_origin(id) : id);
  }
  return manifest.dump(2) + "\n";
}

ManifestReading read_manifest(std::string_view text, std::string_view expected_name, Family family,
                              const std::optional<fs::path>& relative_from) {
  ManifestReading reading;
  const auto json = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded()) {
    reading.problems.push_back("it is not valid JSON");
    return reading;
  }
  if (!json.is_object()) {
    reading.problems.push_back("it is not a JSON object");
    return reading;
  }
  // Gives null both for a missing member and for one of another type, so a numeric "name" is
  // reported as no name. The pointer leads into the parsed document and lives as long as it.
  auto string_member = [&](const char* name) -> const std::string* {
    auto found = json.find(name);
    if (found == json.end() || !found->is_string()) return nullptr;
    return &found->get_ref<const std::string&>();
  };

  const std::string* name = string_member("name");
  if (name == nullptr) {
    reading.problems.push_back("it has no \"name\"");
  } else if (*name != expected_name) {
    reading.problems.push_back("its \"name\" is \"" + *name + "\", not \"" +
                               std::string(expected_name) + "\"");
  }
  const std::string* type = string_member("type");
  if (type == nullptr || *type != "stdio")
    reading.problems.push_back("its \"type\" is not \"stdio\"");

  if (const std::string* path = string_member("path"); path == nullptr || path->empty()) {
    reading.problems.push_back("it has no \"path\" to the host");
  } else {
    fs::path host = os::path_from_arg(*path);
    if (os::is_absolute_path(host)) {
      reading.host = host;
    } else if (relative_from) {
      reading.host = os::join_path(*relative_from, host);
    } else {
      reading.problems.push_back("its \"path\" " + *path + " is not absolute");
    }
  }

  if (auto allowed = json.find(std::string(allowed_member(family))); allowed == json.end()) {
    reading.problems.push_back("it has no \"" + std::string(allowed_member(family)) + "\"");
  } else {
    read_allowed(*allowed, family, reading);
  }
  return reading;
}

}  // namespace quill::setup
