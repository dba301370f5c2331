#pragma once
// Which system this build runs on, as a value, so that logic choosing between the systems'
// rules (folders, registry) stays free of #ifdef and can be tested for every system anywhere.

namespace os {

enum class Platform { Linux, MacOS, Windows };

Platform platform();

}  // namespace os
