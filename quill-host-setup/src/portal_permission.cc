/*
 * Finds out whether the user has let an app start a host, by decoding the permission store's file.
 * One function locates and reads the file, the other works on bytes alone: it goes from the root
 * table to "main", to the host's entry, then through that entry's apps to the words kept for the
 * one asked about. An absent host or app is an ordinary answer, while data of an unexpected shape
 * is an error.
 */
#include "portal_permission.h"

#include <cstdint>

#include "gvariant.h"
#include "gvdb.h"
#include "os/regular_file.h"
#include "os/text.h"
#include "roots.h"

namespace quill::setup {

namespace {

std::unexpected<std::string> malformed(std::string_view what) {
  return std::unexpected("the entry of the host is not a " + std::string(what));
}

std::string too_large(std::uintmax_t size) {
  // check says "could not be read (<file>: too large: ...)".
  return "too large: " + std::to_string(size) + " bytes, more than a store writes (" +
         std::to_string(kMaxPortalStoreSize) + ")";
}

}  // namespace

std::expected<PortalPermission, std::string> portal_permission_in(std::string_view file,
                                                                  std::string_view name,
                                                                  std::string_view app) {
  // The size is tested here as well because this function can be called directly with bytes that
  // no file reader has limited.
  if (file.size() > kMaxPortalStoreSize) return std::unexpected(too_large(file.size()));
  // The root holds the table "main": host name -> (data, {app: permissions}).
  auto root = GvdbTable::root(file);
  if (!root) return std::unexpected(root.error());
  auto main = root->table("main");
  if (!main) return std::unexpected(main.error());
  // Two failures are kept apart: an error from the lookup itself above, and a lookup that worked
  // but found no such table.
  if (!*main) return std::unexpected(std::string("the file has no table \"main\""));
  auto entry = (*main)->value(name);
  if (!entry) return std::unexpected(entry.error());
  if (!*entry) return PortalPermission::NotAsked;
  const auto variant = gvariant::read_variant(**entry);
  // The type is compared before decoding, since the reads below take the bytes apart on the
  // assumption of exactly this layout.
  if (!variant || variant->type != "(va{sas})") return malformed("variant of (va{sas})");
  const auto data_and_apps = gvariant::read_pair(variant->value);
  if (!data_and_apps) return malformed("(va{sas})");
  const auto apps = gvariant::read_array(data_and_apps->second);
  if (!apps) return malformed("a{sas}");
  for (const std::string_view pair : *apps) {
    const auto app_and_words = gvariant::read_pair(pair);
    // A pair that cannot be split and a key that cannot be read both leave the key empty, so one
    // test covers them.
    const auto key = app_and_words ? gvariant::read_string(app_and_words->first) : std::nullopt;
    if (!key) return malformed("{sas}");
    if (*key != app) continue;
    const auto words = gvariant::read_array(app_and_words->second);
    if (!words) return malformed("as");
    // The portal asks again for anything but a first word "yes" or "no" ("ask", or none).
    const auto first = words->empty() ? std::nullopt : gvariant::read_string(words->front());
    // An empty list also leaves the first word absent, so only a list that has a word can be
    // malformed here. The empty one matches neither comparison below and ends as NotAsked.
    if (!words->empty() && !first) return malformed("s");
    if (first == "yes") return PortalPermission::Granted;
    if (first == "no") return PortalPermission::Refused;
    return PortalPermission::NotAsked;
  }
  return PortalPermission::NotAsked;
}

std::expected<PortalPermission, std::string> read_portal_permission(std::string_view name,
                                                                    std::string_view app,
                                                                    const Context& context) {
  const auto file = resolve({Anchor::DataHome, "flatpak/db/webextensions"}, context.roots);
  if (!file) return std::unexpected(anchor_variable(Anchor::DataHome) + " is not set");
  auto bytes = os::read_regular_file(*file, kMaxPortalStoreSize);
  if (!bytes) return std::unexpected(os::display_text(*file) + ": " + bytes.error().display());
  auto permission = portal_permission_in(*bytes, name, app);
  // The decoder sees only bytes and cannot name their source, so the file's path is put in front
  // of its error here.
  if (!permission) return std::unexpected(os::display_text(*file) + ": " + permission.error());
  return permission;
}

// The final word is the one portal_permission_in reads back as Granted.
std::string portal_grant_command(std::string_view name, std::string_view app) {
  return "flatpak permission-set webextensions " + std::string(name) + " " + std::string(app) +
         " yes";
}

}  // namespace quill::setup
