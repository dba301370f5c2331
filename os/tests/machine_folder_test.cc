// Who may change a machine-wide folder, decided on descriptors written as text: Wine keeps no
// ACL on its files and cannot make a folder that another account owns, so the rules are tried
// here on every owner and ACL that matters.

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "os/win32/machine_folder_rules.h"
#include "os/win32/win32.h"

#include <sddl.h>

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
      {"O:BAD:(A;;WD;;;BU)", "BUILTIN\\Users"},  // WRITE_DAC: it can give itself the rest
      // Any account but Administrators, SYSTEM and TrustedInstaller, in any allow entry.
      {"O:BAD:(A;;FR;;;BU)(A;;0x1301bf;;;S-1-5-21-1-2-3-1001)", "S-1-5-21-1-2-3-1001"},
      {"O:BAD:(A;;FA;;;BA)(A;;FA;;;SY)(A;;FW;;;IU)", "NT AUTHORITY\\INTERACTIVE"},
      {"O:BAD:(A;;0x40000;;;S-1-5-32-547)", "BUILTIN\\Power Users"},  // WRITE_DAC
      {"O:BAD:(A;;FA;;;S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464)",
       std::nullopt},  // TrustedInstaller
      {"O:S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464D:P(A;;FA;;;BA)",
       std::nullopt},
      {"O:BAD:(A;OICIIO;FA;;;S-1-5-21-1-2-3-1001)(A;;FR;;;S-1-5-21-1-2-3-1001)", std::nullopt},
      {"O:BAD:P(A;OICI;FA;;;BA)", std::nullopt},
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

// Allow entries of the object and callback kinds, which Wine's SDDL reader does not take: built
// as Windows lays them out, after a plain entry that must not count.
std::string sid_bytes(const wchar_t* text) {
  PSID sid = nullptr;
  if (!::ConvertStringSidToSidW(text, &sid)) return {};
  std::string bytes(static_cast<const char*>(sid), ::GetLengthSid(sid));
  ::LocalFree(sid);
  return bytes;
}

std::string ace(BYTE type, BYTE flags, ACCESS_MASK mask, const std::string& middle,
                const std::string& sid, const std::string& tail = {}) {
  std::string bytes(sizeof(ACE_HEADER) + sizeof(ACCESS_MASK), '\0');
  bytes += middle + sid + tail;
  bytes.resize((bytes.size() + 3) / 4 * 4, '\0');
  auto* header = reinterpret_cast<ACE_HEADER*>(bytes.data());
  header->AceType = type;
  header->AceFlags = flags;
  header->AceSize = static_cast<WORD>(bytes.size());
  std::memcpy(bytes.data() + sizeof(ACE_HEADER), &mask, sizeof mask);
  return bytes;
}

std::string acl(const std::vector<std::string>& aces) {
  std::string bytes(sizeof(ACL), '\0');
  for (const auto& entry : aces) bytes += entry;
  ACL header{.AclRevision = ACL_REVISION_DS,
             .Sbz1 = 0,
             .AclSize = static_cast<WORD>(bytes.size()),
             .AceCount = static_cast<WORD>(aces.size()),
             .Sbz2 = 0};
  std::memcpy(bytes.data(), &header, sizeof header);
  return bytes;
}

TEST(MachineFolder, ObjectAndCallbackEntriesCountToo) {
  const std::string someone = sid_bytes(L"S-1-5-21-1-2-3-1001");
  const std::string admins_read =
      ace(ACCESS_ALLOWED_ACE_TYPE, 0, FILE_ALL_ACCESS, {}, sid_bytes(L"BA"));
  auto flags = [](DWORD value) { return std::string(reinterpret_cast<char*>(&value), 4); };
  const std::string guid(sizeof(GUID), '\x5a');
  const struct {
    const char* what;
    std::string entry;
    std::optional<std::string> changer;
  } cases[] = {
      {"callback", ace(ACCESS_ALLOWED_CALLBACK_ACE_TYPE, 0, FILE_WRITE_DATA, {}, someone, "artx"),
       "S-1-5-21-1-2-3-1001"},
      {"object, no GUID", ace(ACCESS_ALLOWED_OBJECT_ACE_TYPE, 0, DELETE, flags(0), someone),
       "S-1-5-21-1-2-3-1001"},
      {"object, both GUIDs",
       ace(ACCESS_ALLOWED_OBJECT_ACE_TYPE, 0, WRITE_OWNER,
           flags(ACE_OBJECT_TYPE_PRESENT | ACE_INHERITED_OBJECT_TYPE_PRESENT) + guid + guid,
           someone),
       "S-1-5-21-1-2-3-1001"},
      {"callback object, one GUID",
       ace(ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE, 0, GENERIC_WRITE,
           flags(ACE_INHERITED_OBJECT_TYPE_PRESENT) + guid, someone, "artx"),
       "S-1-5-21-1-2-3-1001"},
      {"callback, reading only",
       ace(ACCESS_ALLOWED_CALLBACK_ACE_TYPE, 0, FILE_GENERIC_READ, {}, someone, "artx"),
       std::nullopt},
      {"callback, inherit-only",
       ace(ACCESS_ALLOWED_CALLBACK_ACE_TYPE, OBJECT_INHERIT_ACE | INHERIT_ONLY_ACE, FILE_ALL_ACCESS,
           {}, someone, "artx"),
       std::nullopt},
      {"callback deny",
       ace(ACCESS_DENIED_CALLBACK_ACE_TYPE, 0, FILE_ALL_ACCESS, {}, someone, "artx"), std::nullopt},
  };
  for (const auto& c : cases) {
    auto changer = os::win32::standard_user_changer("BA", acl({admins_read, c.entry}));
    ASSERT_TRUE(changer) << c.what << ": " << changer.error().display();
    EXPECT_EQ(*changer, c.changer) << c.what;
  }
}

}  // namespace
