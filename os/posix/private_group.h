#pragma once
// Whether a file's group is the owner's private group: the group named as the user, which is
// the user's primary group and has no other member. Users with such a group get umask 002 by
// default, so their files are group-writable without anyone else being able to write them.

#include <sys/types.h>

#include <string>
#include <vector>

namespace os::posix {

struct UserEntry {
  std::string name;
  gid_t primary_group = 0;
};

struct GroupEntry {
  std::string name;
  std::vector<std::string> members;
};

// The rule alone, on entries already looked up.
bool is_private_group(const UserEntry& user, gid_t gid, const GroupEntry& group);

// The rule on the system's user and group databases; false when either lookup fails.
bool is_private_group_of(uid_t uid, gid_t gid);

}  // namespace os::posix
