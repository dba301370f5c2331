#pragma once
// The portable forms of calls that only some systems have (pipe2, accept4, SOCK_CLOEXEC,
// copy_file_range, sendfile, close_range). The build takes the system's own call where CMake
// found it (QUILL_HAVE_...); these are compiled on every POSIX system, so that tests can run
// them where the build never chooses them.

#include "os/error.h"
#include "os/fs.h"

namespace os::posix::portable {

// pipe(), then close-on-exec on both ends. A process that forks from another thread between
// the two steps may leak the ends into its child; the programs start children from one thread.
Status pipe_cloexec(int fds[2]);

// socket() or accept(), then close-on-exec (and non-blocking when asked); -1 and errno set
// on failure.
int socket_cloexec(int domain, int type, bool nonblocking);
int accept_cloexec(int listener);

// Copies the rest of `in` to `out` through a buffer; `written`, when given, is handed each
// part once it is written.
Status copy_by_buffer(int in, int out, const PieceSink* written = nullptr);

// Marks every descriptor from `first` up to 65535 close-on-exec (in a child about to exec).
void cloexec_from(int first);

}  // namespace os::posix::portable
