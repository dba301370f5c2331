/*
 * Refuses every request with a fixed error, without looking at it.
 */
#include "os/helper_run.h"

namespace os {

Result<HelperOutcome> run_helper(const SpawnRequest&) {
  return std::unexpected(IoError::custom(ErrorKind::Other, "no authorisation helper on Windows"));
}

}  // namespace os
