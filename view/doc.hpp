// doc — the text being viewed: its bytes and its lines, for a text of any size.
//
// Bytes: a file is mapped, never read whole, so its first page shows at once however big it
// is. The mapping sits at the start of an address range reserved once, so a file that grows
// is mapped again in place and a pointer into it stays good. A file cut shorter while it is
// open cannot crash the viewer: a read of a page past its new end would raise SIGBUS, and the
// handler installed by doc_open puts a page of zeros there instead; doc_refresh then learns the
// new size. Standard input is read by a thread of its own as it arrives: into memory up to
// DOC_SPILL_BYTES, then into an unlinked temporary file mapped the same way. A compressed or
// UTF-16 file is read so too, through its decoder (unpack.hpp), and holds the decoded text.
//
// Lines: a sparse index, not one entry per line. A thread counts line feeds and keeps, for every
// DOC_CHECK_BYTES of text, how many come before that point (8 bytes each: 128 KiB per GiB). A
// line's start is found from the checkpoint before it and a scan of at most one stretch, so
// lines inside a long line cost no more than short ones. Until the count has reached the end,
// doc_lines says how many lines are known so far and doc_counted is false; the end of the text
// is reachable meanwhile by reading back from it (doc_back).
//
// A line feed ends a line, and a carriage return just before it belongs to that ending (CR LF
// ends one line); doc_line's span holds neither. A line feed at the very end ends the last line
// and starts none; an empty text has one empty line. Positions are byte offsets, 0..doc_size.
//
// Threads: only the main thread calls these functions; the counting and reading threads post
// through the wake function (doc_set_wake) when they have news. doc_open refuses what is not a
// regular file (folders, FIFOs, devices), so a FILE argument can never block or run forever.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

inline constexpr uint64_t DOC_CHECK_BYTES = 64 << 10;     // bytes between checkpoints
inline constexpr uint64_t DOC_SYNC_COUNT = 4 << 20;       // counted before doc_open returns
inline constexpr uint64_t DOC_SPILL_BYTES = 16 << 20;     // standard input kept in memory
inline constexpr uint64_t DOC_GROW_ROOM = 64ull << 30;    // growth a mapping can follow in place
inline constexpr uint64_t DOC_WAKE_BYTES = 64 << 20;      // counting progress between wakes
inline constexpr uint64_t DOC_WITNESS_BYTES = 4 << 10;    // kept of a file's start and end to see it rewritten
inline constexpr uint64_t DOC_UTF16_BLOCK = 8 << 20;      // a UTF-16 file's bytes one decoding thread takes at a time (more past 2 GiB)

// Codes and their texts in one list (doc_strerror).
#define DOC_ERRORS(X)                                   \
    X(DOC_OK, "no error")                               \
    X(DOC_MISSING, "no such file")                      \
    X(DOC_FOLDER, "is a folder")                        \
    X(DOC_FIFO, "is a FIFO, not a file")                \
    X(DOC_NOT_REGULAR, "is not a regular file")         \
    X(DOC_UNREADABLE, "cannot be read")                 \
    X(DOC_TOO_BIG, "is too big to map")
#define DOC_ENUM(code, text) code,
enum DOC_ERR { DOC_ERRORS(DOC_ENUM) DOC_ERR_COUNT };
#undef DOC_ENUM
const char *doc_strerror(int code);

struct doc_store;  // private to doc.cpp

struct doc {
    std::string name;                  // shown in the title and the status line
    std::shared_ptr<doc_store> store;  // private to doc.cpp
};

struct doc_span {
    const char *s;
    size_t len;
};

using doc_wake_fn = void (*)(void *ctx);

// name: the path's last part. A file whose size says 0 but which reads bytes all the same (as
// /proc's do) is read as a stream, as doc_stream_fd reads one (when: as there). Otherwise the
// first DOC_SYNC_COUNT bytes are counted before it returns; the
// counting thread takes the rest at once, or with DOC_COUNT_LATER only once doc_count_start is
// called: a program with a start-up of its own to do first keeps the memory bus and the caches
// to itself meanwhile (a count streams the file at gigabytes a second).
enum { DOC_COUNT_NOW, DOC_COUNT_LATER };
// encoding (null or empty: none): the text's, any name iconv knows (unpack_new), decoded to UTF-8.
int doc_open(doc *d, const char *path, int when = DOC_COUNT_NOW, const char *encoding = nullptr);
void doc_count_start(doc *d);  // the deferred count; nothing when it runs already or d is no file
int doc_read_fd(doc *d, int fd, const char *name);   // reads to the end before returning
// Reads fd on a thread as bytes arrive; the doc grows meanwhile (doc_refresh takes the news).
// Its first bytes say whether it is compressed or UTF-16, as a file's do (doc_format).
// With DOC_COUNT_LATER nothing is read, and no thread started, until doc_stream_start: a program
// that starts threads of its own only once its libraries have loaded keeps glibc's
// single-threaded fast paths for that loading.
int doc_stream_fd(doc *d, int fd, const char *name, int when = DOC_COUNT_NOW, const char *encoding = nullptr);
void doc_stream_start(doc *d);  // the deferred reading; nothing when it runs already or d is no stream
// The most a stream keeps, DOC_GROW_ROOM unless set here before doc_stream_start (its tests set
// less): past it the reading stops, with DOC_END_LIMIT.
void doc_stream_limit(doc *d, uint64_t bytes);
void doc_set_text(doc *d, const char *s, size_t len, const char *name);
void doc_close(doc *d);                              // stops the threads; also on destruction
void doc_set_wake(doc *d, doc_wake_fn fn, void *ctx);

uint64_t doc_size(const doc &d);
size_t doc_lines(const doc &d);                  // known so far, >= 1
bool doc_counted(const doc &d);                  // doc_lines is the whole text's
uint64_t doc_counted_bytes(const doc &d);        // how far the count has gone
doc_span doc_line(const doc &d, size_t n);       // n < doc_lines
uint64_t doc_line_start(const doc &d, size_t n); // n <= doc_lines (doc_lines: past the known)
size_t doc_line_of(const doc &d, uint64_t pos);  // the line holding pos, pos counted
doc_span doc_bytes(const doc &d, uint64_t from, uint64_t to);
// Reading back from the end: the start of the line `back` lines before the last (0: the last).
uint64_t doc_back(const doc &d, size_t back);
// The line starting at pos: its span, and the next line's start (doc_size at the end).
doc_span doc_line_at(const doc &d, uint64_t pos, uint64_t *next);
// The index's own memory, in bytes.
size_t doc_index_bytes(const doc &d);
// A copy of the index as counted so far: (*checks)[k] is the line feeds before k * DOC_CHECK_BYTES,
// for every k * DOC_CHECK_BYTES up to the position returned (how far the count has gone, within
// doc_size), so
// another thread can number lines without counting the text from its start.
uint64_t doc_checkpoints(const doc &d, std::vector<uint64_t> *checks);

// What changed on disk since the last look (the main thread calls it when woken). A file
// written anew in place, its first bytes or the last ones seen no longer the same, is counted
// anew and counts as DOC_SHRANK: what was seen of it is gone.
enum DOC_CHANGE { DOC_SAME, DOC_GREW, DOC_SHRANK, DOC_REPLACED };
int doc_refresh(doc *d);
bool doc_truncated(const doc &d);     // it shrank while open (until doc_open again)
bool doc_rewritten(const doc &d);     // it was written anew in place while open (likewise)
bool doc_streaming(const doc &d);     // standard input still arriving
const char *doc_path(const doc &d);   // the path opened ("" for standard input or a text)

// A file compressed (gzip, xz, zstd) or in UTF-16 (by its byte-order mark, or without one by its
// NULs), as its first bytes say whatever its name, or one in an encoding named, is read as a
// stream is, through its decoder: the doc holds the text decoded (UTF-8). doc_format names the
// decoder ("" for none; "gzip, CP1251" for both; a stream's once its first bytes came); doc_stream_end says, once
// doc_streaming is false, how the reading ended; the text holds the bytes before the fault.
enum DOC_END { DOC_END_OK, DOC_END_TRUNCATED, DOC_END_DAMAGED, DOC_END_MEMORY, DOC_END_LIMIT, DOC_END_DISK,
               DOC_END_UNREADABLE };
const char *doc_format(const doc &d);
int doc_stream_end(const doc &d);
// The status line's words for these: the format, how far into the file while reading, and a bad
// end with what is shown of it ("" for a plain file read to its end).
std::string doc_stream_news(const doc &d);

// Counts line feeds in n bytes, as the counting thread does (its benchmark calls it too).
uint64_t doc_count_lf(const char *p, size_t n);
