#pragma once
// The time a release was signed, as minisign writes it into the trusted comment by default
// ("timestamp:<unix time>\tfile:SHA256SUMS\thashed"): the global signature covers it, so it is
// the publisher's word, and a release signed earlier than the installed one is not taken.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "release/release_check.h"

namespace quill::updater {

// Seconds since 1970-01-01 UTC.
using SigningTime = std::int64_t;

// The last second whose date has four digits (9999-12-31 23:59:59 UTC).
inline constexpr SigningTime kLastSigningTime = 253402300799;

enum class SigningTimeFault {
  absent,     // no tab-separated field starts with "timestamp:"
  malformed,  // its value is not 0 to kLastSigningTime in decimal, or there are two such fields
};

std::expected<SigningTime, SigningTimeFault> read_signing_time(std::string_view trusted_comment);

// "2026-11-02", the UTC date; with the time of day ("2026-11-02 14:03:07 UTC") when
// `with_time` is set (two times of one day told apart).
std::string signing_date(SigningTime time, bool with_time = false);

// A release signed at `signed_at` over the one `recorded` (the installed release's): refused
// when it is older; one signed the same second is the same release applied again.
std::expected<void, ReleaseCheckError> check_not_older(SigningTime signed_at,
                                                       std::optional<SigningTime> recorded);

// How far a signing time may lie after this machine's clock: clocks drift, and a publisher's
// day may begin before ours.
inline constexpr SigningTime kClockLeeway = 24 * 60 * 60;

// A release signed more than kClockLeeway after `now` (this machine's clock) is refused: once
// taken, its time would refuse every release signed before it, for ever. A machine whose clock
// is that far behind cannot download over TLS anyway.
std::expected<void, ReleaseCheckError> check_not_after(SigningTime signed_at, SigningTime now);

}  // namespace quill::updater
