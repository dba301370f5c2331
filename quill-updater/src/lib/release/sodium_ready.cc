#include "release/sodium_ready.h"

#include <sodium/core.h>

namespace quill::updater {

bool sodium_ready() {
  // sodium_init is safe to call from several threads; the static keeps it to one call.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

}  // namespace quill::updater
