// util — process set-up, allocation and file helpers. All but read_file and the file replacing
// pair at the end never return an error: every failure prints one line on standard error
// through err(3) (program name, message, the errno text) and ends the process with status 1, so
// callers never test results. Storage from emalloc, ecalloc and dump_file belongs to the caller
// and is released with efree.
#pragma once

#include <cstddef>
#include <cstdint>

// bit_rep[i] is the four binary digits of i, most significant first.
extern const char *const bit_rep[16];

// Run first thing in main. Opens /dev/null on any of descriptors 0, 1 and 2 that is closed, so
// no file the program opens later (the X connection) can take their place; ignores SIGPIPE, so
// output into a pipe nobody reads any more fails quietly instead of ending the process; and
// line-buffers standard output, so each line leaves when it is printed, into a pipe too.
void init_std_streams();

void *emalloc(unsigned long size);
void *ecalloc(unsigned long nmemb, unsigned long size);
void efree(void *ptr);                    // null is ignored

// The two file readers take regular files only: a directory, FIFO or device is refused at once.
// Maps the whole file at path read-only; stores its address and length. Out-parameters first.
void map_file(const unsigned char **str, int *size, const char *path);
// Reads the whole file at path into a new buffer followed by one zero byte; buf_len may be null.
void dump_file(const char *path, char **buf, int *buf_len);

// The one helper that returns its failure: reads the whole regular file at path into a new
// buffer followed by one zero byte, as dump_file does. 0, or the errno of the failed step
// (EINVAL for anything but a regular file, EFBIG from 2 GiB on); *buf is then null.
int read_file(const char *path, char **buf, int *buf_len);

// Replacing a file whole, the other helpers that return their failure. replace_file writes the
// bytes to a new hidden file beside path, ".<name>.<pid>-<n>" (created with O_EXCL, mode 0666
// less the umask, so nothing planted there is followed), and renames it over path: a reader
// sees the old file or the new one. 0, or the errno of the failed step; the old file then stays.
// remove_stale_temps removes such hidden files beside path whose writer no longer runs, and
// says nothing on failure.
int replace_file(const char *path, const unsigned char *bytes, size_t len);
void remove_stale_temps(const char *path);

// Writes the eight binary digits of byte to standard output, no newline.
void print_byte(uint8_t byte);
