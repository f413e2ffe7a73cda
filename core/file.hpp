// file — reading a regular file whole and replacing a file whole, with every failure returned.
//
// Shared by the program, the engine and textview; it prints nothing and never ends the process.
// Results are 0 or the errno of the step that failed; FILE_NOT_REGULAR (negative, never an
// errno) for a target that exists and is not a regular file, where a writer must refuse.
#pragma once

#include <cstddef>

enum { FILE_NOT_REGULAR = -1 };

// Reads the whole regular file at path into a new buffer (malloc) followed by one zero byte.
// 0, or EINVAL for anything but a regular file (a FIFO or a device is never waited on), EFBIG
// from 2 GiB on, ENOMEM, or the errno of the failed step; *buf is then null.
int file_read(const char *path, char **buf, int *buf_len);

// Replaces the file at path with the bytes as a whole: written to a new hidden file beside it,
// ".<name>.<pid>-<n>" (created with O_EXCL, mode 0666 less the umask, so nothing planted there is
// followed), then renamed over path: a reader sees the old file or the new one. Whatever stands
// at path is replaced, a link or a FIFO too. 0, or the errno of the failed step; the old file
// then stays.
int file_replace(const char *path, const unsigned char *bytes, size_t len);
// As file_replace, but only a regular file or nothing may stand at path: a device, a FIFO, a
// folder or a symbolic link there is left alone, unread and unwritten, with FILE_NOT_REGULAR.
int file_replace_regular(const char *path, const unsigned char *bytes, size_t len);
// Removes the hidden files beside path that file_replace writers killed before their rename
// left, those whose process no longer runs; says nothing on failure.
void file_remove_stale_temps(const char *path);
// The text for a result of this module: strerror's, or "not a regular file".
const char *file_strerror(int result);
