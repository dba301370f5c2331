#pragma once
// What checking a release against its publisher's signature can find wrong: a value whose
// reason is the text the update's failure line shows.

#include <string>
#include <string_view>

namespace quill::updater {

// The names of the signed list, its signature and the publisher's key in an install.
inline constexpr std::string_view kSumsName = "SHA256SUMS";
inline constexpr std::string_view kSumsSignatureName = "SHA256SUMS.minisig";
inline constexpr std::string_view kReleaseKeyName = "quill-release.pub";

enum class ReleaseFault {
  MalformedKey,           // the trusted key is not a minisign public key
  MalformedSignature,     // SHA256SUMS.minisig is not a minisign signature
  OtherKey,               // the list was signed with another key
  BadSignature,           // the list is not what was signed
  ChangedTrustedComment,  // the trusted comment is not what was signed
  MalformedList,          // SHA256SUMS is not in sha256sum's format
  Missing,                // the list or its signature is not in the release
  Unreadable,             // the list, its signature or a file could not be read
  Unlisted,               // a file to install is not in the list
  Mismatch,               // a file's bytes are not those the list names
  NoSigningTime,          // the trusted comment carries no "timestamp:"
  MalformedSigningTime,   // its "timestamp:" is not decimal seconds, or there are two
  Older,                  // the release was signed before the installed one
  AfterTheClock,          // the release was signed more than a day after this machine's clock
  Incomplete,             // a listed file that the install has is not in the release
  BadRecord,              // the record of the installed release's signing time is not one
};

struct ReleaseCheckError {
  ReleaseFault fault;
  std::string reason;
};

// The text a failure of the release check ends with once nothing was changed.
inline constexpr std::string_view kNothingChanged = "; nothing was changed";

}  // namespace quill::updater
