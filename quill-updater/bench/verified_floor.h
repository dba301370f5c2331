#ifndef QUILL_VERIFIED_FLOOR_H
#define QUILL_VERIFIED_FLOOR_H
/* The least a durable swap that checks what it installs can do, in C and plain system calls:
 * the floor of the verified swaps. Each file is staged the way the finisher stages one it
 * checks (a clone read back where the file system clones, else copied through a buffer and
 * hashed as written), hashed with libcrypto's SHA-256 as the finisher is and compared with the
 * expected digest, then flushed, renamed aside and in, the folder flushed once, the set-aside
 * files deleted. */

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* 1 when `installed` was replaced by a copy of `download` whose bytes hash to `expected`. */
int verified_file_swap(const char* download, const char* installed, const unsigned char* expected);

/* The same for `count` names of `release` into `install`, each step over all files before the
 * next; `expected` holds 32 bytes per name. */
int verified_tree_swap(const char* release, const char* install, const char* const* names,
                       const unsigned char* expected, size_t count);

/* The SHA-256 of a file read whole (for the bench's expected digests); 1 on success. */
int file_sha256(const char* path, unsigned char* digest);

#ifdef __cplusplus
}
#endif

#endif
