/* host-floor-relay: the least a relay of native messages to the desktop program can do, as the
 * floor for the host's relay benchmark. Each framed request from standard input goes to the
 * loopback port given as the argument as its own bytes and a line feed, nothing parsed and no
 * token set; the answer line comes back framed. One buffer holds the largest request so far,
 * backed by large pages where the system offers them, as the host's is (not with a second
 * argument "--small-pages", the plain relay of earlier measurements). POSIX only. */

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

static int read_all(int fd, char* into, size_t size) {
  while (size > 0) {
    const ssize_t n = read(fd, into, size);
    if (n <= 0) return 0;
    into += n;
    size -= (size_t)n;
  }
  return 1;
}

static int write_all(int fd, const char* from, size_t size) {
  while (size > 0) {
    const ssize_t n = send(fd, from, size, MSG_NOSIGNAL);
    if (n < 0) return 0;
    from += n;
    size -= (size_t)n;
  }
  return 1;
}

static int write_out(const char* from, size_t size) {
  while (size > 0) {
    const ssize_t n = write(1, from, size);
    if (n < 0) return 0;
    from += n;
    size -= (size_t)n;
  }
  return 1;
}

/* The large pages that lie wholly inside the buffer. */
static void advise_large_pages(char* buffer, size_t size) {
#ifdef MADV_HUGEPAGE
  const uintptr_t large_page = (uintptr_t)2 << 20;
  const uintptr_t first = ((uintptr_t)buffer + large_page - 1) & ~(large_page - 1);
  const uintptr_t last = ((uintptr_t)buffer + size) & ~(large_page - 1);
  if (first < last) madvise((void*)first, last - first, MADV_HUGEPAGE);
#else
  (void)buffer;
  (void)size;
#endif
}

int main(int argc, char** argv) {
  if (argc != 2 && !(argc == 3 && strcmp(argv[2], "--small-pages") == 0)) return 2;
  const int large_pages = argc == 2;
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in to;
  memset(&to, 0, sizeof to);
  to.sin_family = AF_INET;
  to.sin_port = htons((uint16_t)atoi(argv[1]));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (s < 0 || connect(s, (struct sockaddr*)&to, sizeof to) != 0) return 1;
  const int on = 1;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);

  char* body = NULL;
  size_t capacity = 0;
  static char answer[65536 + 4];
  uint32_t length;
  while (read_all(0, (char*)&length, sizeof length)) {
    if (length + 1 > capacity) {
      free(body);
      capacity = (size_t)length + 1;
      body = malloc(capacity);
      if (!body) return 1;
      if (large_pages) advise_large_pages(body, capacity);
    }
    if (!read_all(0, body, length)) return 1;
    body[length] = '\n';
    if (!write_all(s, body, (size_t)length + 1)) return 1;
    /* The answer line, at most 64 KiB, after room for its length. */
    size_t got = 0;
    char* lf = NULL;
    while (!lf) {
      if (got == 65536) return 1;
      const ssize_t n = recv(s, answer + 4 + got, 65536 - got, 0);
      if (n <= 0) return 1;
      lf = memchr(answer + 4 + got, '\n', (size_t)n);
      got += (size_t)n;
    }
    const uint32_t reply = (uint32_t)(lf - (answer + 4));
    memcpy(answer, &reply, sizeof reply);
    if (!write_out(answer, reply + 4)) return 1;
  }
  return 0;
}
