// Who may change a machine-wide folder, decided on descriptors written as text: Wine keeps no
// ACL on its files and cannot make a folder that another account owns, so the rules are tried
// here on every owner and ACL that matters.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "os/win32/machine_folder_rules.h"

namespace {

TEST(MachineFolder, TheAclOnlyAdministratorsChange) {
  auto text = os::win32::machine_folder_acl_text();
  ASSERT_TRUE(text) << text.error().display();
  EXPECT_EQ(*text, "D:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;BU)");
  auto changer = os::win32::standard_user_changer("O:BA" + *text);
  ASSERT_TRUE(changer);
  EXPECT_EQ(*changer, std::nullopt);
}

TEST(MachineFolder, StandardUsersWhoCouldChangeIt) {
  const struct {
    const char* sddl;
    std::optional<std::string> changer;
  } cases[] = {
      {"O:SYD:P(A;;FA;;;SY)(A;;FR;;;WD)", std::nullopt},
      {"O:BAD:(A;;0x1301bf;;;BU)", "BUILTIN\\Users"},
      {"O:BAD:(A;;FA;;;AU)", "NT AUTHORITY\\Authenticated Users"},
      {"O:BAD:(A;;GW;;;WD)", "Everyone"},
      {"O:BAD:(A;;WD;;;BU)", "BUILTIN\\Users"},    // WRITE_DAC: it can give itself the rest
      {"O:BAD:(A;OICIIO;FA;;;BU)", std::nullopt},  // only for what is made inside
      {"O:BAD:(D;;FA;;;BU)", std::nullopt},
      {"O:BA", "everyone (it has no ACL)"},  // no DACL at all
      {"O:BUD:P(A;;FA;;;BA)", "its owner, BUILTIN\\Users"},
      // Another account: it could change the ACL back whatever it says now.
      {"O:S-1-5-21-1-2-3-1001D:P(A;;FA;;;BA)", "its owner, S-1-5-21-1-2-3-1001"},
  };
  for (const auto& c : cases) {
    auto changer = os::win32::standard_user_changer(c.sddl);
    ASSERT_TRUE(changer) << c.sddl << ": " << changer.error().display();
    EXPECT_EQ(*changer, c.changer) << c.sddl;
  }
}

}  // namespace
