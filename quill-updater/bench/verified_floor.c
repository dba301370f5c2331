/*
 * Swaps files as a plain durable swap does, but lets a staged copy through only if its own bytes
 * hash to the digest the caller expects. The check sits in stage_checked, before the flush and the
 * renames, so a mismatch leaves the installed file untouched. One 64 KiB buffer, allocated by the
 * public functions, serves the copying and hashing of a whole call. Success is 1 and failure 0
 * throughout, except that staging returns a descriptor or -1.
 */
#define _GNU_SOURCE
#include "verified_floor.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

enum { kBuffer = 1 << 16, kDigest = 32 };

/* Fetched on the first call and kept for the rest of the process, so later swaps do not pay for
   the lookup. The init call comes first because libcrypto would otherwise load its configuration
   file when it initialises itself. A failed fetch returns NULL and is tried again on the next
   call. */
static const EVP_MD* sha256(void) {
  static EVP_MD* md = NULL;
  if (!md) {
    OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, NULL);
    md = EVP_MD_fetch(NULL, "SHA2-256", NULL);
  }
  return md;
}

/* Hashes all of the open file `fd` from its start into `context`. */
static int hash_fd(int fd, unsigned char* buffer, EVP_MD_CTX* context) {
  /* pread works from this offset and leaves the descriptor's own position alone, so the hash
     starts at byte 0 wherever that position is. */
  off_t at = 0;
  for (;;) {
    const ssize_t got = pread(fd, buffer, kBuffer, at);
    if (got < 0) return 0;
    if (got == 0) return 1;
    if (EVP_DigestUpdate(context, buffer, (size_t)got) != 1) return 0;
    at += got;
  }
}

/* Copies all of `in` to `out` and hashes the copy's own bytes: a clone read back where the
 * file system clones, else each part as it is written. */
static int copy_hashed(int in, int out, unsigned char* buffer, unsigned char* digest) {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  int ok = context && sha256() && EVP_DigestInit_ex(context, sha256(), NULL) == 1;
  /* A clone shares the source's blocks without passing its bytes through here, so they are read
     back to be hashed. If cloning is refused, nothing has been read yet and the loop below starts
     at the beginning. */
  if (ok && ioctl(out, FICLONE, in) == 0) {
    ok = hash_fd(out, buffer, context);
  } else {
    for (;;) {
      const ssize_t got = read(in, buffer, kBuffer);
      if (got <= 0) {
        ok = ok && got == 0;
        break;
      }
      ok = ok && write(out, buffer, (size_t)got) == got &&
           EVP_DigestUpdate(context, buffer, (size_t)got) == 1;
    }
  }
  ok = ok && EVP_DigestFinal_ex(context, digest, NULL) == 1;
  EVP_MD_CTX_free(context);
  return ok;
}

/* A new file holding `from`'s content whose own bytes hash to `expected`; still open, or -1 on
 * a failure. */
static int stage_checked(const char* from, const char* to, const unsigned char* expected,
                         unsigned char* buffer) {
  const int in = open(from, O_RDONLY | O_CLOEXEC);
  if (in < 0) return -1;
  /* Opened for reading as well, since a cloned copy is hashed through this same descriptor. */
  const int out = open(to, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0755);
  unsigned char digest[kDigest];
  /* The order matters: `digest` is filled only when copy_hashed succeeds, so it is compared only
     then. */
  const int staged = out >= 0 && copy_hashed(in, out, buffer, digest) &&
                     memcmp(digest, expected, sizeof digest) == 0;
  close(in);
  if (!staged && out >= 0) close(out);
  return staged ? out : -1;
}

static int flush_folder(const char* folder) {
  const int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const int flushed = fd >= 0 && fsync(fd) == 0;
  if (fd >= 0) close(fd);
  return flushed;
}

/* The caller frees the result, which is NULL when memory runs out. The extra byte is for the
   terminator: "a", "/" and "b" need 4. */
static char* joined(const char* a, const char* b, const char* c) {
  const size_t size = strlen(a) + strlen(b) + strlen(c) + 1;
  char* text = malloc(size);
  if (text) snprintf(text, size, "%s%s%s", a, b, c);
  return text;
}

int file_sha256(const char* path, unsigned char* digest) {
  unsigned char* buffer = malloc(kBuffer);
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  /* Each test guards the next, so nothing is used that could not be obtained; the cleanup below
     accepts NULL. */
  const int hashed = buffer && fd >= 0 && context && sha256() &&
                     EVP_DigestInit_ex(context, sha256(), NULL) == 1 &&
                     hash_fd(fd, buffer, context) && EVP_DigestFinal_ex(context, digest, NULL) == 1;
  EVP_MD_CTX_free(context);
  if (fd >= 0) close(fd);
  free(buffer);
  return hashed;
}

int verified_file_swap(const char* download, const char* installed, const unsigned char* expected) {
  unsigned char* buffer = malloc(kBuffer);
  char* folder = strdup(installed);
  char* staged = joined(installed, ".new", "");
  char* aside = joined(installed, ".old", "");
  int ok = buffer && folder && staged && aside;
  if (ok) {
    /* Cuts the private copy of the path at its last slash. The folder to flush is then "/opt" for
       "/opt/app", "/" for "/app" and "." for a bare "app". */
    char* slash = strrchr(folder, '/');
    if (slash) *slash = '\0';
    const int fd = stage_checked(download, staged, expected, buffer);
    ok = fd >= 0 && fsync(fd) == 0;
    if (fd >= 0) close(fd);
    ok = ok && rename(installed, aside) == 0 && rename(staged, installed) == 0 &&
         flush_folder(slash ? (folder[0] ? folder : "/") : ".") && unlink(aside) == 0;
  }
  free(buffer);
  free(folder);
  free(staged);
  free(aside);
  return ok;
}

int verified_tree_swap(const char* release, const char* install, const char* const* names,
                       const unsigned char* expected, size_t count) {
  unsigned char* buffer = malloc(kBuffer);
  int* staged = malloc(count * sizeof *staged);
  int ok = buffer && staged;
  size_t opened = 0;
  /* Stops after the first failure but still counts that slot: if the third file fails, `opened` is
     3 and staged[2] is -1. */
  for (; ok && opened < count; ++opened) {
    char* from = joined(release, "/", names[opened]);
    char* to_base = joined(install, "/", names[opened]);
    char* to = to_base ? joined(to_base, ".new", "") : NULL;
    /* Digests lie end to end in the order of the names, so the one for names[3] starts at byte 96. */
    staged[opened] = from && to ? stage_checked(from, to, expected + 32 * opened, buffer) : -1;
    ok = staged[opened] >= 0;
    free(from);
    free(to_base);
    free(to);
  }
  /* Visits every counted slot even when `ok` is 0, so that the files already staged are closed. */
  for (size_t i = 0; i < opened; ++i) {
    ok = ok && staged[i] >= 0 && fsync(staged[i]) == 0;
    if (staged[i] >= 0) close(staged[i]);
  }
  for (size_t i = 0; ok && i < count; ++i) {
    char* installed = joined(install, "/", names[i]);
    char* aside = installed ? joined(installed, ".old", "") : NULL;
    char* fresh = installed ? joined(installed, ".new", "") : NULL;
    ok = installed && aside && fresh && rename(installed, aside) == 0 &&
         rename(fresh, installed) == 0;
    free(installed);
    free(aside);
    free(fresh);
  }
  ok = ok && flush_folder(install);
  /* Reached with `ok` set only after the folder flush, so the old files go once the new names are
     on disk. */
  for (size_t i = 0; ok && i < count; ++i) {
    char* aside = joined(install, "/", names[i]);
    char* old = aside ? joined(aside, ".old", "") : NULL;
    ok = old && unlink(old) == 0;
    free(aside);
    free(old);
  }
  free(buffer);
  free(staged);
  return ok;
}
