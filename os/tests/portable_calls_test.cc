// The portable forms the build takes where a system lacks pipe2, accept4, SOCK_CLOEXEC,
// copy_file_range, sendfile or close_range, run here where the build takes the system's call.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "os/posix/fd.h"
#include "os/posix/portable.h"
#include "testing/support.h"

namespace {

using os::posix::Fd;
namespace portable = os::posix::portable;

// Expects an open descriptor: on a bad one fcntl returns -1, whose bits are all set, and the
// answer would be true.
bool closes_on_exec(int fd) { return (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }

TEST(PortableCalls, PipeEndsCloseOnExecAndCarryBytes) {
  int fds[2];
  ASSERT_TRUE(portable::pipe_cloexec(fds));
  const Fd read_end(fds[0]), write_end(fds[1]);
  EXPECT_TRUE(closes_on_exec(read_end.get()));
  EXPECT_TRUE(closes_on_exec(write_end.get()));
  // Seven bytes fit in the pipe's own buffer, so the write ends before anyone reads and one thread
  // can do both sides.
  ASSERT_TRUE(os::posix::write_all(write_end.get(), "through"));
  char got[7];
  ASSERT_EQ(::read(read_end.get(), got, sizeof got), 7);
  EXPECT_EQ(std::string(got, sizeof got), "through");
}

TEST(PortableCalls, SocketsCloseOnExecAndAcceptedOnesToo) {
  const Fd listener(portable::socket_cloexec(AF_INET, SOCK_STREAM, false));
  ASSERT_TRUE(listener.valid());
  EXPECT_TRUE(closes_on_exec(listener.get()));
  // The last argument of socket_cloexec picks the mode: false must leave O_NONBLOCK off here, true
  // must set it on the client below.
  EXPECT_EQ(::fcntl(listener.get(), F_GETFL) & O_NONBLOCK, 0);
  // The port stays zero, so bind takes any free one. getsockname then writes the chosen port back
  // into the same address, which the client connects to.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  auto* any = reinterpret_cast<sockaddr*>(&address);
  ASSERT_EQ(::bind(listener.get(), any, sizeof address), 0);
  ASSERT_EQ(::listen(listener.get(), 1), 0);
  ASSERT_EQ(::getsockname(listener.get(), any, &length), 0);

  const Fd client(portable::socket_cloexec(AF_INET, SOCK_STREAM, true));
  ASSERT_TRUE(client.valid());
  EXPECT_TRUE(closes_on_exec(client.get()));
  EXPECT_NE(::fcntl(client.get(), F_GETFL) & O_NONBLOCK, 0);
  // A non-blocking connect may return before the handshake is done, with EINPROGRESS. The listener
  // blocks, so the accept that follows waits for the connection and needs no polling.
  const int connected = ::connect(client.get(), any, sizeof address);
  ASSERT_TRUE(connected == 0 || errno == EINPROGRESS);
  const Fd accepted(portable::accept_cloexec(listener.get()));
  ASSERT_TRUE(accepted.valid());
  EXPECT_TRUE(closes_on_exec(accepted.get()));
}

// From where the input stands, across many buffers and a part of one.
TEST(PortableCalls, BufferCopyTakesTheRestOfTheInput) {
  quill::testing::ScratchDir scratch;
  std::string content;
  // Counting numbers make each stretch of the text differ from the next, so a buffer lost,
  // repeated or written out of order would show in the comparison.
  for (int i = 0; content.size() < 200'000; ++i) content += std::to_string(i) + ",";
  quill::testing::write_file(scratch / "in", content);
  const Fd in(::open((scratch / "in").c_str(), O_RDONLY | O_CLOEXEC));
  const Fd out(::open((scratch / "out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_TRUE(in.valid() && out.valid());
  char skipped[10];
  // Moves the input's offset to 10. A copy that began at the start of the file would put these ten
  // bytes in the output, which must equal substr(10).
  ASSERT_EQ(::read(in.get(), skipped, sizeof skipped), 10);
  ASSERT_TRUE(portable::copy_by_buffer(in.get(), out.get()));
  EXPECT_EQ(quill::testing::read_file(scratch / "out"), content.substr(10));
  EXPECT_FALSE(portable::copy_by_buffer(out.get(), in.get()));  // wrong way round: EBADF
}

// In a child, as the detached start does it, so that this process keeps its descriptors.
TEST(PortableCalls, EveryDescriptorFromTheFirstGivenClosesOnExec) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);  // neither closes on exec
  const Fd a(fds[0]), b(fds[1]);
  // pipe promises no order between its two numbers, so they are sorted: the higher one is the
  // bound and the lower one must be left alone.
  const int low = std::min(a.get(), b.get());
  const int high = std::max(a.get(), b.get());
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The bound is inclusive: high itself must gain the flag, while low, just under it, and
    // standard error keep theirs clear. The verdict travels as the exit status, since a test
    // failure recorded in the child would not reach the parent.
    portable::cloexec_from(high);
    ::_exit(closes_on_exec(high) && !closes_on_exec(low) && !closes_on_exec(2) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // WIFEXITED comes first because the exit status means nothing if a signal ended the child.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
