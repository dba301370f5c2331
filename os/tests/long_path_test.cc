// The extended (\\?\) form of the paths the Windows layer hands to the system.

#include "os/win32/long_path.h"

#include <gtest/gtest.h>

#include <string>

namespace {

namespace fs = std::filesystem;

TEST(LongPath, ExtendedForms) {
  const struct {
    const wchar_t* path;
    const wchar_t* extended;
  } cases[] = {
      // Drive paths: "/" read as "\", "." and ".." resolved, never above the root.
      {L"C:\\Quill\\bin", L"\\\\?\\C:\\Quill\\bin"},
      {L"C:/Quill/bin/", L"\\\\?\\C:\\Quill\\bin\\"},
      {L"C:\\Quill\\.\\old\\..\\bin", L"\\\\?\\C:\\Quill\\bin"},
      {L"C:\\..\\..\\Quill", L"\\\\?\\C:\\Quill"},
      {L"C:\\Quill\\\\bin", L"\\\\?\\C:\\Quill\\bin"},
      {L"C:\\", L"\\\\?\\C:\\"},
      // UNC paths: the share is the root.
      {L"\\\\server\\share\\Quill\\bin", L"\\\\?\\UNC\\server\\share\\Quill\\bin"},
      {L"//server/share/Quill/./bin", L"\\\\?\\UNC\\server\\share\\Quill\\bin"},
      {L"\\\\server\\share\\Quill\\..\\..\\..\\bin", L"\\\\?\\UNC\\server\\share\\bin"},
      // Already prefixed: as written, dots and all.
      {L"\\\\?\\C:\\Quill\\..\\bin", L"\\\\?\\C:\\Quill\\..\\bin"},
      {L"\\\\?\\UNC\\server\\share\\x", L"\\\\?\\UNC\\server\\share\\x"},
      {L"\\\\.\\pipe\\quill", L"\\\\.\\pipe\\quill"},
      // Relative, rooted without a drive, a drive without a root: left to the system.
      {L"Quill\\..\\bin", L"Quill\\..\\bin"},
      {L".\\bin", L".\\bin"},
      {L"\\Quill\\bin", L"\\Quill\\bin"},
      {L"C:Quill", L"C:Quill"},
      {L"", L""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(os::win32::extended_path(c.path), c.extended) << fs::path(c.path).string();
  }
}

TEST(LongPath, OnlyAPathTooLongForTheSystemGetsTheExtendedForm) {
  const std::wstring deep = L"C:\\Quill\\" + std::wstring(300, L'd') + L"\\.\\bin";
  EXPECT_EQ(os::win32::api_path(deep), L"\\\\?\\C:\\Quill\\" + std::wstring(300, L'd') + L"\\bin");
  const std::wstring unc = L"\\\\server\\share\\" + std::wstring(300, L'd');
  EXPECT_EQ(os::win32::api_path(unc), L"\\\\?\\UNC\\server\\share\\" + std::wstring(300, L'd'));
  // Short paths reach the system as written; a long relative one too.
  EXPECT_EQ(os::win32::api_path(L"C:\\Quill\\.\\bin"), L"C:\\Quill\\.\\bin");
  const std::wstring relative = std::wstring(300, L'd') + L"\\bin";
  EXPECT_EQ(os::win32::api_path(relative), relative);
}

}  // namespace
