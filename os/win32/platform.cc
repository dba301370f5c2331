#include "os/platform.h"

namespace os {

Platform platform() { return Platform::Windows; }

}  // namespace os
