#include "os/machine_folder.h"

#include <aclapi.h>
#include <sddl.h>

#include <array>
#include <memory>

#include "os/win32/long_path.h"
#include "os/win32/machine_folder_rules.h"
#include "os/win32/wide.h"
#include "os/win32/win32.h"

namespace os {

namespace {

struct LocalFreer {
  void operator()(void* memory) const { ::LocalFree(memory); }
};
using LocalMemory = std::unique_ptr<void, LocalFreer>;

struct WellKnown {
  std::array<BYTE, SECURITY_MAX_SID_SIZE> bytes{};
  PSID sid() { return bytes.data(); }
};

WellKnown well_known(WELL_KNOWN_SID_TYPE type) {
  WellKnown known;
  DWORD size = static_cast<DWORD>(known.bytes.size());
  ::CreateWellKnownSid(type, nullptr, known.sid(), &size);
  return known;
}

// "BUILTIN\Users", or the SID's text when it names no account here.
std::string account_name(PSID sid) {
  std::array<wchar_t, 256> name{};
  std::array<wchar_t, 256> domain{};
  DWORD name_size = static_cast<DWORD>(name.size());
  DWORD domain_size = static_cast<DWORD>(domain.size());
  SID_NAME_USE use;
  if (::LookupAccountSidW(nullptr, sid, name.data(), &name_size, domain.data(), &domain_size,
                          &use)) {
    std::wstring text = domain_size > 0 ? std::wstring(domain.data()) + L"\\" : L"";
    return win32::wtf8_from_wide(text + name.data());
  }
  wchar_t* text = nullptr;
  if (!::ConvertSidToStringSidW(sid, &text)) return "an unknown account";
  LocalMemory freed(text);
  return win32::wtf8_from_wide(text);
}

// The current user, when this process runs with an administrator's rights.
bool is_this_administrator(PSID sid) {
  WellKnown admins = well_known(WinBuiltinAdministratorsSid);
  BOOL member = FALSE;
  if (!::CheckTokenMembership(nullptr, admins.sid(), &member) || !member) return false;
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  std::array<BYTE, sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE> buffer{};
  DWORD size = 0;
  const bool read = ::GetTokenInformation(token, TokenUser, buffer.data(),
                                          static_cast<DWORD>(buffer.size()), &size);
  ::CloseHandle(token);
  return read && ::EqualSid(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, sid);
}

bool trusted_owner(PSID owner) {
  for (auto type : {WinBuiltinAdministratorsSid, WinLocalSystemSid}) {
    if (::EqualSid(well_known(type).sid(), owner)) return true;
  }
  return is_this_administrator(owner);
}

struct Security {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  LocalMemory descriptor;
};

Result<Security> read_security(const std::filesystem::path& path) {
  Security security;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  std::wstring name = win32::api_path(path);
  const DWORD status = ::GetNamedSecurityInfoW(
      name.data(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
      &security.owner, nullptr, &security.dacl, nullptr, &descriptor);
  if (status != ERROR_SUCCESS) return std::unexpected(IoError::system(static_cast<int>(status)));
  security.descriptor.reset(descriptor);
  return security;
}

// Rights that change a file or folder, or what it holds.
constexpr ACCESS_MASK kChanging = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA |
                                  FILE_DELETE_CHILD | FILE_WRITE_ATTRIBUTES | DELETE | WRITE_DAC |
                                  WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

// The ACL every machine-wide folder gets, inherited by what is made in it.
Result<LocalMemory> machine_folder_acl() {
  WellKnown admins = well_known(WinBuiltinAdministratorsSid);
  WellKnown system = well_known(WinLocalSystemSid);
  WellKnown users = well_known(WinBuiltinUsersSid);
  std::array<EXPLICIT_ACCESS_W, 3> entries{};
  auto entry = [](EXPLICIT_ACCESS_W& e, PSID sid, DWORD rights) {
    e.grfAccessPermissions = rights;
    e.grfAccessMode = SET_ACCESS;
    e.grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
    e.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    e.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
    e.Trustee.ptstrName = static_cast<LPWSTR>(sid);
  };
  entry(entries[0], admins.sid(), FILE_ALL_ACCESS);
  entry(entries[1], system.sid(), FILE_ALL_ACCESS);
  entry(entries[2], users.sid(), FILE_GENERIC_READ | FILE_GENERIC_EXECUTE);
  PACL acl = nullptr;
  if (DWORD status =
          ::SetEntriesInAclW(static_cast<ULONG>(entries.size()), entries.data(), nullptr, &acl);
      status != ERROR_SUCCESS) {
    return std::unexpected(IoError::system(static_cast<int>(status)));
  }
  return LocalMemory(acl);
}

std::optional<std::string> changer(PSID owner, PACL dacl) {
  if (owner == nullptr || !trusted_owner(owner)) {
    return "its owner, " + (owner ? account_name(owner) : std::string("nobody known"));
  }
  if (dacl == nullptr) return "everyone (it has no ACL)";
  for (auto type : {WinBuiltinUsersSid, WinAuthenticatedUserSid, WinWorldSid}) {
    WellKnown group = well_known(type);
    for (DWORD index = 0; index < dacl->AceCount; ++index) {
      void* ace = nullptr;
      if (!::GetAce(dacl, index, &ace)) continue;
      const auto* header = static_cast<ACE_HEADER*>(ace);
      if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE)) {
        continue;
      }
      auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
      if ((allowed->Mask & kChanging) != 0 && ::EqualSid(&allowed->SidStart, group.sid())) {
        return account_name(group.sid());
      }
    }
  }
  return std::nullopt;
}

}  // namespace

Status protect_machine_folder(const std::filesystem::path& dir) {
  auto security = read_security(dir);
  if (!security) return std::unexpected(security.error());
  if (!trusted_owner(security->owner)) {
    return std::unexpected(IoError::custom(
        ErrorKind::PermissionDenied,
        "not trusted: it is owned by " + account_name(security->owner) +
            ", who could change it; delete it (or make Administrators its owner) and run this "
            "again"));
  }
  auto acl = machine_folder_acl();
  if (!acl) return std::unexpected(acl.error());
  std::wstring name = win32::api_path(dir);
  const DWORD status = ::SetNamedSecurityInfoW(
      name.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
      nullptr, nullptr, static_cast<PACL>(acl->get()), nullptr);
  if (status != ERROR_SUCCESS) return std::unexpected(IoError::system(static_cast<int>(status)));
  return {};
}

Result<std::optional<std::string>> changeable_by_standard_users(const std::filesystem::path& path) {
  auto security = read_security(path);
  if (!security) return std::unexpected(security.error());
  return changer(security->owner, security->dacl);
}

namespace win32 {

Result<std::string> machine_folder_acl_text() {
  auto acl = machine_folder_acl();
  if (!acl) return std::unexpected(acl.error());
  SECURITY_DESCRIPTOR descriptor;
  ::InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION);
  ::SetSecurityDescriptorDacl(&descriptor, TRUE, static_cast<PACL>(acl->get()), FALSE);
  ::SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
  wchar_t* text = nullptr;
  if (!::ConvertSecurityDescriptorToStringSecurityDescriptorW(
          &descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr)) {
    return std::unexpected(last_system_error());
  }
  LocalMemory freed(text);
  return wtf8_from_wide(text);
}

Result<std::optional<std::string>> standard_user_changer(const std::string& sddl) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(
          wide_from_wtf8(sddl).c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
    return std::unexpected(last_system_error());
  }
  LocalMemory freed(descriptor);
  PSID owner = nullptr;
  PACL dacl = nullptr;
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  ::GetSecurityDescriptorOwner(descriptor, &owner, &defaulted);
  ::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
  return changer(owner, present ? dacl : nullptr);
}

}  // namespace win32

}  // namespace os
