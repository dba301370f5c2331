/*
 * Decides whether a group is a user's private one, so that group write access lets in nobody else.
 * is_private_group_of looks up both entries in the system databases and hands them to
 * is_private_group, which compares them without any system call.
 */
#include "os/posix/private_group.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

namespace os::posix {

namespace {

// Calls `lookup(buffer, size)`, a getpwuid_r-style call that keeps its entry in the buffer,
// with a buffer that grows while the entry does not fit; returns the call's error.
template <class Lookup>
int with_buffer(Lookup lookup) {
  std::vector<char> buffer(1024);
  for (;;) {
    const int error = lookup(buffer.data(), buffer.size());
    // Grows fourfold from 1024 bytes while ERANGE comes back, and gives up at 16 MiB, returning
    // ERANGE.
    if (error != ERANGE || buffer.size() >= (std::size_t{1} << 24)) return error;
    buffer.resize(buffer.size() * 4);
  }
}

std::optional<UserEntry> user_entry(uid_t uid) {
  std::optional<UserEntry> user;
  with_buffer([&](char* buffer, std::size_t size) {
    passwd entry{};
    passwd* found = nullptr;
    const int error = ::getpwuid_r(uid, &entry, buffer, size, &found);
    // No error with a null result means no such user. The entry is taken here, while the buffer
    // its name points into still exists.
    if (error == 0 && found != nullptr) user = UserEntry{found->pw_name, found->pw_gid};
    return error;
  });
  return user;
}

std::optional<GroupEntry> group_entry(gid_t gid) {
  std::optional<GroupEntry> group;
  with_buffer([&](char* buffer, std::size_t size) {
    struct group entry {};
    struct group* found = nullptr;
    const int error = ::getgrgid_r(gid, &entry, buffer, size, &found);
    if (error == 0 && found != nullptr) {
      group = GroupEntry{found->gr_name, {}};
      for (char** member = found->gr_mem; *member != nullptr; ++member) {
        group->members.emplace_back(*member);
      }
    }
    return error;
  });
  return group;
}

}  // namespace

// For user ana with primary group 1000, group 1000 named ana passes with no listed members or only
// ana; listing bob as well fails it.
bool is_private_group(const UserEntry& user, gid_t gid, const GroupEntry& group) {
  return !user.name.empty() && group.name == user.name && user.primary_group == gid &&
         std::ranges::all_of(group.members,
                             [&](const std::string& member) { return member == user.name; });
}

bool is_private_group_of(uid_t uid, gid_t gid) {
  const auto user = user_entry(uid);
  // A failed look-up answers no, so doubt never widens access.
  if (!user) return false;
  const auto group = group_entry(gid);
  return group && is_private_group(*user, gid, *group);
}

}  // namespace os::posix
