#include "os/entry.h"
#include "request_loop.h"

// The browser passes arguments of its own (the extension's origin, a manifest path); the host
// takes none.
int program_main(std::vector<std::string>) {
  quill::host::run_request_loop();
  return 0;
}
