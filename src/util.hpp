// util — allocation and file helpers that never return an error.
//
// Every failure prints one line on standard error through err(3) (program name, message, the
// errno text) and ends the process with status 1, so callers never test results. Storage from
// emalloc, ecalloc and dump_file belongs to the caller and is released with efree.
#pragma once

#include <cstdint>

// bit_rep[i] is the four binary digits of i, most significant first.
extern const char *const bit_rep[16];

void *emalloc(unsigned long size);
void *ecalloc(unsigned long nmemb, unsigned long size);
void efree(void *ptr);                    // null is ignored

// Maps the whole file at path read-only; stores its address and length. Out-parameters first.
void map_file(const unsigned char **str, int *size, const char *path);
// Reads the whole file at path into a new buffer followed by one zero byte; buf_len may be null.
void dump_file(const char *path, char **buf, int *buf_len);

// Writes the eight binary digits of byte to standard output, no newline.
void print_byte(uint8_t byte);
