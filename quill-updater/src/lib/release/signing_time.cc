/*
 * Reads a release's signing time from its trusted comment, shows it as a UTC date, and compares it
 * with the recorded time and the clock. Times are seconds since the Unix epoch. Both checks return
 * an empty success or a fault whose reason shows the two dates through signing_date.
 */
#include "release/signing_time.h"

#include <chrono>
#include <cstdio>
#include <optional>

namespace quill::updater {
namespace {

constexpr std::string_view kField = "timestamp:";

std::optional<SigningTime> decimal(std::string_view digits) {
  // Twelve digits bound the sum at 999999999999 before it is compared with kLastSigningTime.
  // Leading zeros are accepted; signs and spaces are not.
  if (digits.empty() || digits.size() > 12) return std::nullopt;
  SigningTime value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value > kLastSigningTime) return std::nullopt;
  return value;
}

}  // namespace

std::expected<SigningTime, SigningTimeFault> read_signing_time(std::string_view trusted_comment) {
  std::optional<std::string_view> found;
  // Fields are separated by tabs, and the name counts only at the start of one: "file:a", a tab
  // and "timestamp:1700000000" give "1700000000", while "x timestamp:5" gives nothing.
  for (std::string_view rest = trusted_comment;;) {
    const auto tab = rest.find('\t');
    const std::string_view field = rest.substr(0, tab);
    if (field.starts_with(kField)) {
      // Two would leave it to the reader which one counts.
      if (found) return std::unexpected(SigningTimeFault::malformed);
      found = field.substr(kField.size());
    }
    if (tab == std::string_view::npos) break;
    rest.remove_prefix(tab + 1);
  }
  if (!found) return std::unexpected(SigningTimeFault::absent);
  const auto time = decimal(*found);
  if (!time) return std::unexpected(SigningTimeFault::malformed);
  return *time;
}

std::string signing_date(SigningTime time, bool with_time) {
  using namespace std::chrono;
  const sys_seconds at{seconds(time)};
  // Splits the time into a whole day and the rest: 90061 is day 1 and 3661 seconds, shown as
  // 1970-01-02 01:01:01 UTC.
  const auto day = floor<days>(at);
  const year_month_day date(day);
  const hh_mm_ss clock(at - day);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
  std::string shown(text);
  if (with_time) {
    std::snprintf(text, sizeof text, " %02d:%02d:%02d UTC", static_cast<int>(clock.hours().count()),
                  static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()));
    shown += text;
  }
  return shown;
}

std::expected<void, ReleaseCheckError> check_not_older(SigningTime signed_at,
                                                       std::optional<SigningTime> recorded) {
  // With no recorded time there is nothing to compare, and an equal time passes, so the same
  // release can be installed again.
  if (!recorded || signed_at >= *recorded) return {};
  // Two times of one day are told apart by their time of day.
  const bool same_day = signing_date(signed_at) == signing_date(*recorded);
  return std::unexpected(ReleaseCheckError{
      ReleaseFault::Older, "the release was signed on " + signing_date(signed_at, same_day) +
                               ", before the installed one (" + signing_date(*recorded, same_day) +
                               ")"});
}

std::expected<void, ReleaseCheckError> check_not_after(SigningTime signed_at, SigningTime now) {
  // A time ahead of the clock by up to and including kClockLeeway passes. The first test means the
  // difference is taken only when it is positive.
  if (signed_at <= now || signed_at - now <= kClockLeeway) return {};
  return std::unexpected(ReleaseCheckError{
      ReleaseFault::AfterTheClock, "the release says it was signed on " + signing_date(signed_at) +
                                       ", after this machine's date (" + signing_date(now) + ")"});
}

}  // namespace quill::updater
