// bare-host: the least a native messaging host can do, as the floor for the browser benchmark.
// It reads each message with the host's own framing and answers it with one fixed reply,
// parsing nothing and reaching nothing; it ends with its input. The reply is quill-host's
// answer to a ping with no desktop program, so the browser's side of the two round trips is
// the same work.

#include <string>
#include <vector>

#include "channel.h"
#include "os/entry.h"
#include "request_loop.h"

int program_main(std::vector<std::string>) {
  while (quill::host::read_message()) quill::host::write_message(quill::host::not_running_reply);
  return 0;
}
