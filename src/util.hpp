// util — process set-up, allocation and file helpers. None returns an error: every failure
// prints one line on standard error through err(3) (program name, message, the errno text) and
// ends the process with status 1, so callers never test results. Storage from emalloc, ecalloc and dump_file belongs to the caller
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

// Writes the eight binary digits of byte to standard output, no newline.
void print_byte(uint8_t byte);
