// search — patterns found over the whole text on threads of their own, at memory speed: the
// search (its matches, for highlights and n / N) and the filter (the lines that pass, with their
// numbers in the file).
//
// A pattern is a Perl-compatible regular expression (PCRE2, JIT-compiled) or, as asked, plain
// bytes. Either way it is matched against each line alone, as grep matches (a line ends at a line
// feed; its bytes are bytes, as grep -P's in the C locale). Case: with fold, ASCII letters match
// either case; search_smart_fold gives the rule users of less expect: fold unless the pattern has
// a capital letter (in a regular expression an escape such as \W or \S is no capital).
//
// Speed: a regular expression's longest run of required literal bytes is looked for first, with
// the literal finder (memmem, or its SSE2 any-case filter), and only a line holding it is given to
// the engine; a pattern with none runs over whole stretches. The text is cut into chunks at line
// starts, SEARCH_CHUNK bytes apart, taken by one thread a core; a chunk's results join the ones
// before it in order, so the progress, the matches kept and the filter's rows are always a
// whole prefix of the text.
//
// Bounded: the engine's match limit (SEARCH_MATCH_LIMIT, a few milliseconds of JIT time) bounds
// each call; a line it cannot decide within the limit is left out and counted (skipped), as
// grep -P leaves such lines out. A stop (search_stop, or a new search) is seen within a line.
//
// The filter: queries that include (match any) and queries that hide (negate); with no include,
// every line not hidden. Its rows are the lines that pass, each with its 0-based number.
#pragma once

#include "doc.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

inline constexpr size_t SEARCH_KEEP = 1 << 20;           // match positions kept for n / N
inline constexpr uint64_t SEARCH_CHUNK = 8 << 20;        // bytes a thread takes at a time
inline constexpr uint32_t SEARCH_MATCH_LIMIT = 10000000;  // the engine's limit per line, threads
inline constexpr uint32_t SEARCH_DRAW_LIMIT = 200000;     // the same for what a frame highlights
inline constexpr size_t SEARCH_PATTERN_MAX = 1 << 20;     // bytes of a pattern compiled at most

using search_wake_fn = void (*)(void *ctx);

struct search_query {
    std::string pattern;
    bool fold = false;
    bool literal = false;  // plain bytes, no expression
    bool negate = false;   // a filter's: hides the lines that match
};

struct search_regex;  // the compiled expression, private to search.cpp

struct search_compiled {
    search_query q;
    std::shared_ptr<search_regex> re;  // null for a literal query
    std::string prefilter;             // required bytes looked for first ("" for none)
    bool prefilter_fold = false;
};

struct search_progress {
    uint64_t matches = 0, lines = 0, done = 0, total = 0;
    uint64_t skipped = 0;  // lines the engine could not decide within its limit
    bool finished = false;
};

struct search_match {
    uint64_t from, to;
};

struct search_row {
    uint64_t start;  // the line's first byte
    uint64_t line;   // its number in the file, from 0
};

struct search_run;      // the threads' shared work, private to search.cpp
struct search_matcher;  // one thread's match state, private to search.cpp

struct search {
    std::string pattern;   // the first query's, as typed
    bool fold = false;
    std::vector<search_compiled> queries;
    bool want_rows = false;  // a filter: keeps its rows
    std::string error;       // why the pattern was refused (no search then)
    doc text;                // shares the bytes with the viewer's doc
    std::mutex m;
    search_progress progress;       // under m
    std::vector<uint64_t> kept;     // under m: match starts, in order
    std::vector<search_row> rows;   // under m: a filter's lines, in order
    uint64_t scanned_to = 0;        // under m: where an extension starts (a line's start)
    uint64_t lines_before = 0;      // under m: line feeds before scanned_to
    size_t rows_stable = 0;         // under m: rows no extension has taken back since the last take
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    std::shared_ptr<search_run> run;
    std::shared_ptr<search_matcher> drawing;  // the main thread's, for search_between
    search_wake_fn wake = nullptr;
    void *ctx = nullptr;
    ~search();  // search_stop
};

bool search_smart_fold(const std::string &pattern);
// The same rule for a regular expression: letters after a backslash are no capitals.
bool search_smart_fold_regex(const std::string &pattern);
// Compiles a query; false with one line saying why in *error.
bool search_compile(const search_query &q, search_compiled *out, std::string *error);
// The required literal bytes of a regular expression, the longest run every match holds; false
// when there is none that is sure (alternation at the top, extended syntax). *fold: look for
// them in either case (the pattern changes case inside).
bool search_required_literal(const std::string &pattern, std::string *lit, bool *fold);
// The first literal match starting at or after from and ending by to; UINT64_MAX for none.
uint64_t search_find(const char *b, uint64_t from, uint64_t to, const std::string &pattern, bool fold);

// A plain-bytes search (the literal finder), as before expressions.
void search_start(search *s, const doc &d, const std::string &pattern, bool fold, search_wake_fn wake,
                  void *ctx);
// Any queries: false (and s->error) when one does not compile. rows: keep the filter's rows.
bool search_start_queries(search *s, const doc &d, const std::vector<search_query> &queries, bool rows,
                          search_wake_fn wake, void *ctx);
// A finished filter over a doc that has grown: its new whole lines, joined to the rows.
void search_extend(search *s, const doc &d);
void search_stop(search *s);   // also clears it: no pattern
bool search_active(const search &s);
search_progress search_get(search *s);
// The first include query's matches that start in [from, to) of the line [line, line_end),
// found in the doc's bytes directly (bounded by SEARCH_DRAW_LIMIT).
void search_between(search *s, const doc &d, uint64_t line, uint64_t line_end, uint64_t from, uint64_t to,
                    std::vector<search_match> *out);
// The first match at or after pos (forward), or the last before it; false for none. Reads the
// bytes itself past what the threads have found.
bool search_next(search *s, const doc &d, uint64_t pos, bool forward, uint64_t *at);
// The same from what the threads have found only, never reading: SEARCH_FOUND (and *at),
// SEARCH_NONE, SEARCH_NOT_YET (they have not got that far), or SEARCH_READ (past the matches
// kept: search_next reads on).
enum SEARCH_NEXT { SEARCH_FOUND, SEARCH_NONE, SEARCH_NOT_YET, SEARCH_READ };
int search_next_known(search *s, uint64_t pos, bool forward, uint64_t *at);
// Brings *out (the caller's copy of the rows) up to date: appends what is new, and drops the
// last row when an extension took its line again.
void search_take_rows(search *s, std::vector<search_row> *out);
// A matcher of one compiled query for the caller's own use on one thread, each call bounded by
// limit (SEARCH_DRAW_LIMIT for what a frame draws): the highlighters' rules.
std::shared_ptr<search_matcher> search_matcher_new(const search_compiled *c, uint32_t limit);
// c's matches that start in [from, to) of the line [line, line_end), read from the doc's bytes
// as search_between reads them (a long line only a little past to); false when a call ran past
// the limit (the matches before it are kept).
bool search_line_matches(search_matcher *mt, const doc &d, uint64_t line, uint64_t line_end, uint64_t from,
                         uint64_t to, std::vector<search_match> *out);
