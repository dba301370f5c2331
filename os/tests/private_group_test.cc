// The private-group rule on made-up entries; private_file_test.cc checks it on the system's.
#ifndef _WIN32
#include "os/posix/private_group.h"

#include <gtest/gtest.h>

namespace {

using os::posix::GroupEntry;
using os::posix::UserEntry;

// Three things must hold together: the gid is the user's primary one, the group bears exactly her
// name, and it lists nobody but her. Each refused row breaks just one of them, so it shows that
// condition at work.
TEST(PrivateGroup, OnlyTheUsersOwnNamesakePrimaryGroupWithoutOtherMembers) {
  const UserEntry ann{"ann", 1000};
  struct Case {
    const char* what;
    gid_t gid;
    GroupEntry group;
    bool expected;
  };
  const Case cases[] = {
      {"private group", 1000, {"ann", {}}, true},
      {"the user listed as its only member", 1000, {"ann", {"ann"}}, true},
      {"another member", 1000, {"ann", {"ann", "bob"}}, false},
      {"named otherwise", 1000, {"users", {}}, false},
      {"named as the user but not her primary group", 1001, {"ann", {}}, false},
      {"a name that only starts like hers", 1000, {"anne", {}}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(os::posix::is_private_group(ann, c.gid, c.group), c.expected) << c.what;
  }
  // Here the gid matches, there are no members and the two empty names are equal, so a plain
  // comparison of names would accept it.
  EXPECT_FALSE(os::posix::is_private_group(UserEntry{"", 1000}, 1000, GroupEntry{"", {}}))
      << "a user without a name has no namesake group";
}

}  // namespace
#endif
