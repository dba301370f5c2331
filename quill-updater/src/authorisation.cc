/*
 * Runs the finisher again through pkexec or osascript and turns the way that helper ended into a
 * status. The entry without a helper argument looks up this system's helper and this program's own
 * path and passes both on; the general one builds the request, waits for the run, logs its output
 * and judges it. A user's refusal comes back as PermissionDenied and other bad ends as Other, so a
 * caller can tell them apart.
 */
#include "authorisation.h"

#include "os/fs.h"
#include "os/process.h"
#include "privileged_lines.h"

namespace quill::updater {

namespace {

const char* helper_name(HelperKind kind) {
  return kind == HelperKind::Pkexec ? "pkexec" : "osascript";
}

bool was_cancelled(HelperKind kind, const os::HelperOutcome& outcome) {
  // An end by signal is a failure, not the user's choice, so it is ruled out before the exit code
  // is looked at.
  if (outcome.status.signal) return false;
  if (kind == HelperKind::Pkexec) return outcome.status.code == 126 || outcome.status.code == 127;
  // "execution error: User canceled. (-128)"
  return outcome.output.find("(-128)") != std::string::npos;
}

}  // namespace

std::optional<AuthorisationHelper> helper_for(os::Platform platform) {
  switch (platform) {
    case os::Platform::Linux:
      return AuthorisationHelper{HelperKind::Pkexec, "/usr/bin/pkexec"};
    case os::Platform::MacOS:
      return AuthorisationHelper{HelperKind::Osascript, "/usr/bin/osascript"};
    case os::Platform::Windows:
      break;
  }
  return std::nullopt;
}

std::optional<AuthorisationHelper> system_authorisation_helper() {
  auto helper = helper_for(os::platform());
  // A helper that is not found at its fixed path counts as none, so the caller reports that no
  // helper exists instead of a failed start.
  if (!helper || !os::metadata(helper->program)) return std::nullopt;
  return helper;
}

os::IoError no_authorisation_helper() {
  return os::IoError::custom(os::ErrorKind::Other,
                             "no authorisation helper on this system (osascript, pkexec)");
}

os::Status judge_helper_outcome(HelperKind kind, const os::HelperOutcome& outcome) {
  if (outcome.status.success()) return {};
  const std::string ended =
      std::string(" (") + helper_name(kind) + " ended with " + outcome.status.display() + ")";
  if (was_cancelled(kind, outcome)) {
    return std::unexpected(os::IoError::custom(os::ErrorKind::PermissionDenied,
                                               "authorisation was refused or cancelled" + ended));
  }
  return std::unexpected(
      os::IoError::custom(os::ErrorKind::Other, "the update with authorisation failed" + ended));
}

os::Status apply_with_authorisation(const Args& args, const AuthorisationHelper& helper,
                                    const std::filesystem::path& finisher, UpdateLog& log) {
  const auto outcome = os::run_helper(helper_request(helper, finisher, args));
  if (!outcome) return std::unexpected(outcome.error());
  // Logged before the judgement, so that the inner run's lines are kept whether it succeeded or
  // failed.
  log_helper_output(outcome->output, log);
  return judge_helper_outcome(helper.kind, *outcome);
}

os::Status apply_with_system_authorisation(const Args& args, UpdateLog& log) {
  const auto helper = system_authorisation_helper();
  if (!helper) return std::unexpected(no_authorisation_helper());
  const auto self = os::executable_path();
  if (!self) return std::unexpected(self.error());
  return apply_with_authorisation(args, *helper, *self, log);
}

}  // namespace quill::updater
