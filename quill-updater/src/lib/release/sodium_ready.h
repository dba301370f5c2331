#pragma once

namespace quill::updater {

// Initialises libsodium once per process (it picks its fastest code for this processor);
// false when it could not, and then none of its functions may be used.
bool sodium_ready();

}  // namespace quill::updater
