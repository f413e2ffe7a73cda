// doc — the text being viewed: its bytes and its lines.
//
// A doc is read whole into memory and indexed with one entry per line. Callers go through the
// functions below only, never the record's members, so that a mapped file and a sparse index
// can stand behind the same calls for files too big to read whole.
//
// Lines: a line feed ends a line, and a carriage return just before it belongs to that ending
// (CR LF ends one line); doc_line's span holds neither. A line feed at the very end ends the
// last line and starts none; an empty text has one empty line. Positions are byte
// offsets in the text, 0..doc_size.
//
// doc_open refuses what is not a regular file (folders, FIFOs, devices), so a FILE argument
// can never block or run forever; standard input is read by doc_read_fd whatever it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Codes and their texts in one list (doc_strerror).
#define DOC_ERRORS(X)                                   \
    X(DOC_OK, "no error")                               \
    X(DOC_MISSING, "no such file")                      \
    X(DOC_FOLDER, "is a folder")                        \
    X(DOC_FIFO, "is a FIFO, not a file")                \
    X(DOC_NOT_REGULAR, "is not a regular file")         \
    X(DOC_UNREADABLE, "cannot be read")                 \
    X(DOC_TOO_BIG, "is too big to read into memory")
#define DOC_ENUM(code, text) code,
enum DOC_ERR { DOC_ERRORS(DOC_ENUM) DOC_ERR_COUNT };
#undef DOC_ENUM
const char *doc_strerror(int code);

struct doc {
    std::string name;               // shown in the title and the status line
    std::vector<char> bytes;        // private to doc.cpp
    std::vector<uint64_t> starts;   // private to doc.cpp: each line's first byte
};

struct doc_span {
    const char *s;
    size_t len;
};

int doc_open(doc *d, const char *path);              // name: the path's last part
int doc_read_fd(doc *d, int fd, const char *name);   // reads to the end
void doc_set_text(doc *d, const char *s, size_t len, const char *name);

uint64_t doc_size(const doc &d);
size_t doc_lines(const doc &d);                  // >= 1
doc_span doc_line(const doc &d, size_t n);       // n < doc_lines
uint64_t doc_line_start(const doc &d, size_t n); // n <= doc_lines (doc_lines: the end)
size_t doc_line_of(const doc &d, uint64_t pos);  // the line holding pos
doc_span doc_bytes(const doc &d, uint64_t from, uint64_t to);
