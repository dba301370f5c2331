#pragma once
// UTF-16 <-> WTF-8. WTF-8 is UTF-8 that also carries unpaired surrogates, so a Windows string
// survives the round trip exactly.

#include <string>
#include <string_view>

namespace os::win32 {

std::string wtf8_from_wide(std::wstring_view wide);
std::wstring wide_from_wtf8(std::string_view wtf8);
// UTF-16 to UTF-8, each unpaired surrogate replaced by U+FFFD.
std::string utf8_lossy_from_wide(std::wstring_view wide);

}  // namespace os::win32
