/*
 * Reads the manifest and the version details embedded in a program file. The manifest comes from
 * the file mapped as a resource module, the version part from a block that the version API fills.
 * The fixed numbers, the translation and the named strings are then looked up in that block, in
 * this order, because the string paths are built from the translation. A missing manifest, version
 * block, fixed part or translation fails the whole read; a missing string does not.
 */
#include "os/testing/program_resources.h"

#include <cstring>
#include <memory>
#include <vector>

#include "os/win32/wide.h"
#include "os/win32/win32.h"
// After <windows.h>, which it needs.
#include <winver.h>

namespace os {

namespace {

// Lets unique_ptr unload the module on each way out of read_manifest; it is not called for a null
// module.
struct FreeLibraryDeleter {
  void operator()(HMODULE module) const { ::FreeLibrary(module); }
};
using Module = std::unique_ptr<std::remove_pointer_t<HMODULE>, FreeLibraryDeleter>;

Result<std::string> read_manifest(const std::filesystem::path& program) {
  // As data: nothing of the program runs and its imports are not loaded.
  const Module module(::LoadLibraryExW(program.c_str(), nullptr,
                                       LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
  if (!module) return std::unexpected(last_system_error());
  HRSRC found = ::FindResourceW(module.get(), MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  if (found == nullptr) return std::unexpected(last_system_error());
  HGLOBAL loaded = ::LoadResource(module.get(), found);
  const void* bytes = loaded != nullptr ? ::LockResource(loaded) : nullptr;
  if (bytes == nullptr) return std::unexpected(last_system_error());
  // The bytes lie inside the mapped module, so they are copied before `module` unloads it.
  return std::string(static_cast<const char*>(bytes), ::SizeofResource(module.get(), found));
}

// Each DWORD packs two 16-bit numbers, the high one first: 0x00010002 and 0x00030004 give 1, 2, 3,
// 4.
std::array<unsigned, 4> four(DWORD most, DWORD least) {
  return {HIWORD(most), LOWORD(most), HIWORD(least), LOWORD(least)};
}

}  // namespace

Result<ProgramResources> read_program_resources(const std::filesystem::path& program) {
  ProgramResources resources;
  auto manifest = read_manifest(program);
  if (!manifest) return std::unexpected(manifest.error());
  resources.manifest = std::move(*manifest);

  DWORD ignored = 0;
  const DWORD size = ::GetFileVersionInfoSizeW(program.c_str(), &ignored);
  // A file without version information also ends here, as size 0.
  if (size == 0) return std::unexpected(last_system_error());
  std::vector<char> block(size);
  if (!::GetFileVersionInfoW(program.c_str(), 0, size, block.data()))
    return std::unexpected(last_system_error());

  void* value = nullptr;
  UINT length = 0;
  // On success `value` points into `block`, so the block must outlive its use. The length is
  // checked before a whole structure is copied out.
  if (!::VerQueryValueW(block.data(), L"\\", &value, &length) || length < sizeof(VS_FIXEDFILEINFO))
    return std::unexpected(IoError::custom(ErrorKind::InvalidData, "no fixed version part"));
  VS_FIXEDFILEINFO fixed;
  std::memcpy(&fixed, value, sizeof fixed);
  resources.file_version = four(fixed.dwFileVersionMS, fixed.dwFileVersionLS);
  resources.product_version = four(fixed.dwProductVersionMS, fixed.dwProductVersionLS);

  // The value is a list of language and code page pairs; the first is used, so at least two WORDs
  // must be there.
  if (!::VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", &value, &length) ||
      length < 2 * sizeof(WORD))
    return std::unexpected(IoError::custom(ErrorKind::InvalidData, "no translation"));
  WORD translation[2];
  std::memcpy(translation, value, sizeof translation);
  // The pair 0x0409, 0x04b0 gives `\StringFileInfo\040904b0\`, 25 characters, well within the 64.
  wchar_t prefix[64];
  ::swprintf(prefix, 64, L"\\StringFileInfo\\%04x%04x\\", translation[0], translation[1]);
  for (const wchar_t* name : {L"CompanyName", L"FileDescription", L"FileVersion", L"InternalName",
                              L"OriginalFilename", L"ProductName", L"ProductVersion"}) {
    const std::wstring query = std::wstring(prefix) + name;
    // A name the file lacks is left out of the map. The test for a positive length also keeps
    // `length - 1` below from wrapping around.
    if (::VerQueryValueW(block.data(), query.c_str(), &value, &length) && length > 0) {
      // The length counts characters, the terminating NUL included.
      const std::wstring_view text(static_cast<const wchar_t*>(value), length - 1);
      resources.strings[win32::wtf8_from_wide(name)] = win32::wtf8_from_wide(text);
    }
  }
  return resources;
}

}  // namespace os
