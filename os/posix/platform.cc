/*
 * Tells the platform at compile time: macOS, otherwise Linux.
 */
#include "os/platform.h"

namespace os {

Platform platform() {
#ifdef __APPLE__
  return Platform::MacOS;
#else
  return Platform::Linux;
#endif
}

}  // namespace os
