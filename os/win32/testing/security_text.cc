/*
 * Reads a file's owner and DACL as SDDL text, and applies such text to a file. Both directions go
 * through a security descriptor that a Win32 call allocates and that is released here with
 * LocalFree.
 */
#include "os/testing/security_text.h"

#include <aclapi.h>
#include <sddl.h>

#include "os/win32/long_path.h"
#include "os/win32/wide.h"
#include "os/win32/win32.h"

namespace os {

Result<std::string> security_text(const std::filesystem::path& path) {
  std::wstring name = win32::api_path(path);
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const SECURITY_INFORMATION parts = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
  if (DWORD status = ::GetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT, parts, nullptr, nullptr,
                                             nullptr, nullptr, &descriptor);
      status != ERROR_SUCCESS) {
    return std::unexpected(IoError::system(static_cast<int>(status)));
  }
  wchar_t* text = nullptr;
  const BOOL converted = ::ConvertSecurityDescriptorToStringSecurityDescriptorW(
      descriptor, SDDL_REVISION_1, parts, &text, nullptr);
  ::LocalFree(descriptor);
  if (!converted) return std::unexpected(last_system_error());
  std::string result = win32::wtf8_from_wide(text);
  ::LocalFree(text);
  return result;
}

Status set_security_text(const std::filesystem::path& path, const std::string& sddl) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(
          win32::wide_from_wtf8(sddl).c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
    return std::unexpected(last_system_error());
  }
  // Both pointers will point into descriptor, so it may be freed only after SetNamedSecurityInfoW
  // has used them.
  PSID owner = nullptr;
  PACL dacl = nullptr;
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  // Bits are added only for what the text holds: SDDL without an owner leaves the file's owner as
  // it is.
  SECURITY_INFORMATION parts = 0;
  if (::GetSecurityDescriptorOwner(descriptor, &owner, &defaulted) && owner) {
    parts |= OWNER_SECURITY_INFORMATION;
  }
  if (::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) && present) {
    // Protected means the file stops inheriting entries from its parent folder. A DACL can be
    // present with a null pointer, which grants everyone full access, whereas an empty one grants
    // none.
    parts |= DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION;
  }
  std::wstring name = win32::api_path(path);
  const DWORD status =
      ::SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT, parts, owner, nullptr, dacl, nullptr);
  ::LocalFree(descriptor);
  if (status != ERROR_SUCCESS) return std::unexpected(IoError::system(static_cast<int>(status)));
  return {};
}

}  // namespace os
