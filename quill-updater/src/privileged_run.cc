/*
 * Works out whether a process is a root swap-only run and, if so, which user id it acts for. The
 * one-argument form gathers this process's facts into a RunRights, and the two-argument form
 * decides from those alone. An absent result means an ordinary run, whereas 0 still means a
 * privileged one, so callers must not treat the two alike.
 */
#include "privileged_run.h"

#include <charconv>

#include "os/env.h"
#include "os/fs.h"
#include "os/process.h"
#include "os/text.h"

namespace quill::updater {

namespace {

constexpr std::uint32_t kRoot = 0;

std::uint32_t user_id(const std::string& text) {
  std::uint32_t id = kRoot;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, id);
  // The whole text has to be the number: "1000x" parses as 1000 but stops early, and 4294967296
  // overflows, so both give root's id.
  if (text.empty() || error != std::errc() || stop != end) return kRoot;
  return id;
}

std::optional<std::filesystem::path> release_folder(const Args& args) {
  if (args.src_file) return args.src_file->parent_path();
  return args.src_dir;
}

}  // namespace

std::optional<std::uint32_t> privileged_user(const Args& args, const RunRights& rights) {
  if (!args.apply_only || !rights.root) return std::nullopt;
  if (rights.pkexec_uid) return user_id(*rights.pkexec_uid);
  // Only osascript starts a swap-only run without naming the user.
  if (rights.platform != os::Platform::MacOS) return std::nullopt;
  return rights.release_folder_owner.value_or(kRoot);
}

std::optional<std::uint32_t> privileged_user(const Args& args) {
  RunRights rights;
  rights.platform = os::platform();
  rights.root = os::has_root_rights();
  if (!args.apply_only || !rights.root) return std::nullopt;
  if (const auto uid = os::env_path("PKEXEC_UID")) rights.pkexec_uid = os::display_text(*uid);
  if (const auto folder = release_folder(args)) {
    if (const auto info = os::symlink_metadata(*folder)) rights.release_folder_owner = info->owner;
  }
  return privileged_user(args, rights);
}

}  // namespace quill::updater
