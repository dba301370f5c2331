/*
 * Creates and holds machine-wide folders that only administrative accounts should change, and
 * tells who else could change a given path. open() makes or opens one folder, checks through the
 * open handle that it is a real directory with a trusted owner, and keeps that handle; protect()
 * later sets the ACL through it. machine_path_exposure() and the functions taking descriptors as
 * text or bytes share changer(), which judges owner and DACL. Folders have to be opened from the
 * outermost inwards, as each held handle pins the name that the next one goes through.
 */
#include "os/machine_folder.h"

#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "os/atomic_file.h"
#include "os/win32/handle.h"
#include "os/win32/long_path.h"
#include "os/win32/machine_folder_rules.h"
#include "os/win32/wide.h"
#include "os/win32/win32.h"

namespace os {

namespace {

// The security calls below allocate what they return with LocalAlloc, so it has to go back through
// LocalFree, not delete.
struct LocalFreer {
  void operator()(void* memory) const { ::LocalFree(memory); }
};
using LocalMemory = std::unique_ptr<void, LocalFreer>;

// Room for the largest SID, held by value. sid() points into this object, so the object must
// outlive each use of the pointer.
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
    // An account without a domain, such as "Everyone", comes without the backslash.
    std::wstring text = domain_size > 0 ? std::wstring(domain.data()) + L"\\" : L"";
    return win32::wtf8_from_wide(text + name.data());
  }
  // Also reached when a name does not fit its 256 characters, not only when the SID is unknown.
  wchar_t* text = nullptr;
  if (!::ConvertSidToStringSidW(sid, &text)) return "an unknown account";
  LocalMemory freed(text);
  return win32::wtf8_from_wide(text);
}

// The current user, when this process runs with an administrator's rights.
bool is_this_administrator(PSID sid) {
  WellKnown admins = well_known(WinBuiltinAdministratorsSid);
  BOOL member = FALSE;
  // A null token stands for the calling thread's own rights. The group counts only while it is
  // enabled, so an administrator running without elevation gets false here.
  if (!::CheckTokenMembership(nullptr, admins.sid(), &member) || !member) return false;
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  // TOKEN_USER holds a pointer to a SID that lies behind it in the same buffer; room for the
  // largest SID makes one call enough.
  std::array<BYTE, sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE> buffer{};
  DWORD size = 0;
  const bool read = ::GetTokenInformation(token, TokenUser, buffer.data(),
                                          static_cast<DWORD>(buffer.size()), &size);
  ::CloseHandle(token);
  return read && ::EqualSid(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, sid);
}

// NT SERVICE\TrustedInstaller, which owns what Windows itself installs.
constexpr wchar_t kTrustedInstaller[] =
    L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";

// Administrators, SYSTEM, TrustedInstaller, and the current user when an administrator: the
// accounts that may own or change a machine-wide folder.
bool trusted(PSID sid) {
  for (auto type : {WinBuiltinAdministratorsSid, WinLocalSystemSid}) {
    if (::EqualSid(well_known(type).sid(), sid)) return true;
  }
  PSID installer = nullptr;
  if (::ConvertStringSidToSidW(kTrustedInstaller, &installer)) {
    LocalMemory freed(installer);
    if (::EqualSid(installer, sid)) return true;
  }
  return is_this_administrator(sid);
}

// `owner` and `dacl` point into the memory of `descriptor`, so they are valid only while it is
// held. Moving the struct keeps them valid, as the allocation itself stays put.
struct Security {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  LocalMemory descriptor;
};

Result<Security> read_security(HANDLE handle) {
  Security security;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  // This call returns its error as the result and does not set it for GetLastError().
  const DWORD status = ::GetSecurityInfo(
      handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
      &security.owner, nullptr, &security.dacl, nullptr, &descriptor);
  if (status != ERROR_SUCCESS) return std::unexpected(IoError::system(static_cast<int>(status)));
  security.descriptor.reset(descriptor);
  return security;
}

// The file or folder itself, never what a reparse point at `path` leads to. `share`: what
// others may do meanwhile; without FILE_SHARE_DELETE it cannot be renamed or replaced.
Result<win32::Handle> open_itself(const std::filesystem::path& path, DWORD access, DWORD share) {
  // Without FILE_FLAG_BACKUP_SEMANTICS CreateFileW would not open a directory.
  win32::Handle handle(
      ::CreateFileW(win32::api_path(path).c_str(), access, share, nullptr, OPEN_EXISTING,
                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!handle.valid()) return std::unexpected(last_system_error());
  return handle;
}

// The attributes of what is open, and of the name: the handle tells on Windows; Wine opens
// what a link leads to whatever the flags say, and only the name tells there.
Result<DWORD> attributes_of(HANDLE handle, const std::filesystem::path& path) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle, &info)) return std::unexpected(last_system_error());
  const DWORD named = ::GetFileAttributesW(win32::api_path(path).c_str());
  if (named == INVALID_FILE_ATTRIBUTES) return std::unexpected(last_system_error());
  // Only the reparse bit is taken from the name; the directory bit and the rest come from the
  // handle. A folder link seen only by its name gives 0x10 | 0x400 = 0x410.
  return info.dwFileAttributes | (named & FILE_ATTRIBUTE_REPARSE_POINT);
}

// Rights that change a file or folder, or what it holds.
constexpr ACCESS_MASK kChanging = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA |
                                  FILE_DELETE_CHILD | FILE_WRITE_ATTRIBUTES | DELETE | WRITE_DAC |
                                  WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL | MAXIMUM_ALLOWED;

// The ACL every machine-wide folder gets, inherited by what is made in it.
Result<LocalMemory> machine_folder_acl() {
  // The entries hold bare pointers to these three SIDs, so the locals must live until
  // SetEntriesInAclW has copied them into the ACL.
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
    // With TRUSTEE_IS_SID the system reads this field as a pointer to a SID and not as a name,
    // hence the cast.
    e.Trustee.ptstrName = static_cast<LPWSTR>(sid);
  };
  entry(entries[0], admins.sid(), FILE_ALL_ACCESS);
  entry(entries[1], system.sid(), FILE_ALL_ACCESS);
  // Read and execute share no bit with kChanging, so changer() names nobody for this ACL as long
  // as the owner is trusted.
  entry(entries[2], users.sid(), FILE_GENERIC_READ | FILE_GENERIC_EXECUTE);
  PACL acl = nullptr;
  if (DWORD status =
          ::SetEntriesInAclW(static_cast<ULONG>(entries.size()), entries.data(), nullptr, &acl);
      status != ERROR_SUCCESS) {
    return std::unexpected(IoError::system(static_cast<int>(status)));
  }
  return LocalMemory(acl);
}

// What an allow entry of any kind grants, and to whom; absent for every other entry.
struct Grant {
  ACCESS_MASK mask = 0;
  // Points into the entry itself, so it lives no longer than the ACL.
  PSID sid = nullptr;
};

// Finds the SID by the entry's kind, since the kinds differ in what stands between mask and SID. A
// plain entry has its SID at 4 + 4 = 8, an object entry with one GUID at 8 + 4 + 16 = 28.
std::optional<Grant> allowed(void* ace) {
  auto* header = static_cast<ACE_HEADER*>(ace);
  auto* bytes = static_cast<BYTE*>(ace);
  const ACCESS_MASK mask = *reinterpret_cast<ACCESS_MASK*>(bytes + sizeof(ACE_HEADER));
  std::size_t sid_at = sizeof(ACE_HEADER) + sizeof(ACCESS_MASK);
  switch (header->AceType) {
    case ACCESS_ALLOWED_ACE_TYPE:
    case ACCESS_ALLOWED_CALLBACK_ACE_TYPE:  // its condition follows the SID
      break;
    case ACCESS_ALLOWED_COMPOUND_ACE_TYPE:
      sid_at += 2 * sizeof(USHORT);  // its kind and a reserved word; the server's SID first
      break;
    case ACCESS_ALLOWED_OBJECT_ACE_TYPE:
    case ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE: {
      // Flags, then whichever of the two GUIDs the flags say are there.
      const DWORD flags = *reinterpret_cast<DWORD*>(bytes + sid_at);
      sid_at += sizeof(DWORD);
      if (flags & ACE_OBJECT_TYPE_PRESENT) sid_at += sizeof(GUID);
      if (flags & ACE_INHERITED_OBJECT_TYPE_PRESENT) sid_at += sizeof(GUID);
      break;
    }
    default:
      // Deny and audit entries end here. changer() therefore does not subtract what a deny entry
      // takes away, and names an account by its allow entry alone.
      return std::nullopt;
  }
  // 8 bytes are the fixed part of a SID: revision, count of sub-authorities and the 6-byte
  // authority. They must lie inside the entry before the SID may be looked at; only then can its
  // full length be computed and held against AceSize.
  if (sid_at + 8 > header->AceSize) return std::nullopt;
  PSID sid = bytes + sid_at;
  if (!::IsValidSid(sid) || sid_at + ::GetLengthSid(sid) > header->AceSize) return std::nullopt;
  return Grant{mask, sid};
}

// Names the first account found that could change the object, or nothing. The owner is judged
// first, because an owner can rewrite the DACL whatever it says. With a trusted owner, an entry
// giving Administrators everything and one giving Users FILE_WRITE_DATA, the loop passes over the
// first and returns "BUILTIN\Users".
std::optional<std::string> changer(PSID owner, PACL dacl) {
  if (owner == nullptr || !trusted(owner)) {
    return "its owner, " + (owner ? account_name(owner) : std::string("nobody known"));
  }
  // A null DACL grants everyone full access. An empty one grants nothing, and simply runs through
  // the loop to the absent result.
  if (dacl == nullptr) return "everyone (it has no ACL)";
  for (DWORD index = 0; index < dacl->AceCount; ++index) {
    void* ace = nullptr;
    if (!::GetAce(dacl, index, &ace)) continue;
    // An inherit-only entry is for what is made inside, which gets it then.
    if (static_cast<ACE_HEADER*>(ace)->AceFlags & INHERIT_ONLY_ACE) continue;
    const auto grant = allowed(ace);
    // One bit of kChanging is enough. The generic rights are part of it because an entry can carry
    // them without their being mapped to file rights.
    if (grant && (grant->mask & kChanging) != 0 && !trusted(grant->sid)) {
      return account_name(grant->sid);
    }
  }
  return std::nullopt;
}

// `why` is a clause without a full stop, as the advice is joined to it with a semicolon.
std::string not_trusted(const std::string& why) {
  return "not trusted: " + why +
         "; delete it (or make Administrators its owner) and run this again";
}

}  // namespace

// The source must end up with an empty list, since the destructor closes whatever held_ names and
// each handle may be closed only once.
MachineFolders::MachineFolders(MachineFolders&& other) noexcept : held_(std::move(other.held_)) {
  other.held_.clear();
}

// Closes in reverse order, so an outer folder stays pinned until those opened after it are let go.
MachineFolders::~MachineFolders() {
  for (auto it = held_.rbegin(); it != held_.rend(); ++it) {
    ::CloseHandle(reinterpret_cast<HANDLE>(it->second));
  }
}

// Accepts a folder that exists already, which is why its kind and owner have to be checked. The
// checks come after the open and before the folder is added to held_, so a failure leaves held_ as
// it was. `mode` only matters for the folders above the first one.
Status MachineFolders::open(const std::filesystem::path& dir, Permissions mode) {
  if (held_.empty()) {
    // Above the first folder of ours: the system's own (ProgramData), made only in tests.
    if (auto made = create_directories_with_mode(dir.parent_path(), mode); !made) return made;
  }
  // The folder above is held and is no reparse point: the name cannot lead elsewhere now.
  if (!::CreateDirectoryW(win32::api_path(dir).c_str(), nullptr) &&
      ::GetLastError() != ERROR_ALREADY_EXISTS) {
    return std::unexpected(last_system_error());
  }
  // WRITE_DAC is asked for now because protect() sets the ACL through this same handle.
  auto handle = open_itself(dir, READ_CONTROL | WRITE_DAC | FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE);
  if (!handle) return std::unexpected(handle.error());
  auto attributes = attributes_of(handle->get(), dir);
  if (!attributes) return std::unexpected(attributes.error());
  if (*attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    return std::unexpected(IoError::custom(
        ErrorKind::PermissionDenied,
        not_trusted("it is a junction or link, which could lead what is written here to another "
                    "folder")));
  }
  // A plain file of that name also makes CreateDirectoryW report ERROR_ALREADY_EXISTS, so it gets
  // this far and is turned away here.
  if (!(*attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return std::unexpected(IoError::system(ERROR_DIRECTORY));
  }
  auto security = read_security(handle->get());
  if (!security) return std::unexpected(security.error());
  // Only the owner is judged, not the DACL: protect() can replace the DACL, but an untrusted owner
  // could rewrite it again afterwards.
  if (!trusted(security->owner)) {
    return std::unexpected(IoError::custom(
        ErrorKind::PermissionDenied,
        not_trusted("it is owned by " + account_name(security->owner) + ", who could change it")));
  }
  // release() gives up ownership, so from here on the destructor of MachineFolders has to close
  // the handle.
  held_.emplace_back(dir, reinterpret_cast<std::intptr_t>(handle->release()));
  return {};
}

// Works only on a folder that open() has added. The path is compared as it was given there and is
// not resolved, so another spelling of the same folder ends in ERROR_INVALID_HANDLE.
Status MachineFolders::protect(const std::filesystem::path& dir) {
  auto held = std::find_if(held_.begin(), held_.end(),
                           [&](const auto& folder) { return folder.first == dir; });
  if (held == held_.end()) return std::unexpected(IoError::system(ERROR_INVALID_HANDLE));
  auto acl = machine_folder_acl();
  if (!acl) return std::unexpected(acl.error());
  // The PROTECTED flag cuts off inheritance from the folder above; without it, inheritable entries
  // from there would stand beside the three set here. Owner and group are left alone.
  const DWORD status =
      ::SetSecurityInfo(reinterpret_cast<HANDLE>(held->second), SE_FILE_OBJECT,
                        DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                        nullptr, static_cast<PACL>(acl->get()), nullptr);
  if (status != ERROR_SUCCESS) return std::unexpected(IoError::system(static_cast<int>(status)));
  return {};
}

// Three outcomes: an error when the path cannot be examined, an absent value when no untrusted
// account was found, else the exposure. A link is reported at once, without a look at its owner or
// ACL.
Result<std::optional<MachineExposure>> machine_path_exposure(const std::filesystem::path& path) {
  // Shares everything, deletion included, since this only looks and need not keep others from the
  // file meanwhile.
  auto handle = open_itself(path, READ_CONTROL | FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
  if (!handle) return std::unexpected(handle.error());
  auto attributes = attributes_of(handle->get(), path);
  if (!attributes) return std::unexpected(attributes.error());
  if (*attributes & FILE_ATTRIBUTE_REPARSE_POINT)
    return MachineExposure{.reparse_point = true, .changer = {}};
  auto security = read_security(handle->get());
  if (!security) return std::unexpected(security.error());
  auto who = changer(security->owner, security->dacl);
  if (!who) return std::nullopt;
  return MachineExposure{.reparse_point = false, .changer = std::move(*who)};
}

namespace win32 {

Result<std::string> machine_folder_acl_text() {
  auto acl = machine_folder_acl();
  if (!acl) return std::unexpected(acl.error());
  // This descriptor only points at the ACL, so `acl` must live until the conversion to text is
  // done. The protected bit set on it is what puts the P into "D:P".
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

// A text without an owner part leaves `owner` null, and changer() then answers "nobody known" as
// the owner.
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
  // A text without a DACL part is passed on as null, which changer() takes as open to everyone.
  return changer(owner, present ? dacl : nullptr);
}

Result<std::optional<std::string>> standard_user_changer(const std::string& owner,
                                                         std::string_view acl) {
  PSID sid = nullptr;
  if (!::ConvertStringSidToSidW(wide_from_wtf8(owner).c_str(), &sid)) {
    return std::unexpected(last_system_error());
  }
  LocalMemory freed(sid);
  // An ACL has to lie on a DWORD boundary, which a string_view does not promise, so the bytes are
  // copied. The size is rounded up: 30 bytes give (30 + 3) / 4 = 8 DWORDs.
  std::vector<DWORD> aligned((acl.size() + sizeof(DWORD) - 1) / sizeof(DWORD));
  std::memcpy(aligned.data(), acl.data(), acl.size());
  auto* dacl = reinterpret_cast<PACL>(aligned.data());
  // The order matters: AclSize may be read only once the bytes are known to cover the ACL header,
  // and IsValidAcl goes by AclSize, so that must first fit into what was given.
  if (acl.size() < sizeof(ACL) || dacl->AclSize > acl.size() || !::IsValidAcl(dacl)) {
    return std::unexpected(IoError::system(ERROR_INVALID_ACL));
  }
  return changer(sid, dacl);
}

}  // namespace win32

}  // namespace os
