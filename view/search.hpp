// search — a pattern found over the whole text on a thread of its own, at memory speed.
//
// The pattern is plain bytes (no expressions). Case: with fold, ASCII letters match either case
// (search_smart_fold gives the rule users of less expect: fold unless the pattern has a capital
// letter). Matches do not overlap: the next is looked for after the end of the one before.
//
// The thread counts every match and every line holding one, keeps the first SEARCH_KEEP match
// positions (for n and N), and posts through the wake function every SEARCH_CHUNK bytes and at
// the end; the main thread reads progress with search_get. What a frame highlights it finds
// itself in the few bytes it shows (search_between), so highlights never wait for the thread.
// The thread holds its own reference to the doc's bytes and the size it started with.
#pragma once

#include "doc.hpp"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

inline constexpr size_t SEARCH_KEEP = 1 << 20;          // match positions kept for n / N
inline constexpr uint64_t SEARCH_CHUNK = 32 << 20;      // bytes between progress reports

using search_wake_fn = void (*)(void *ctx);

struct search_progress {
    uint64_t matches = 0, lines = 0, done = 0, total = 0;
    bool finished = false;
};

struct search {
    std::string pattern;       // as typed
    bool fold = false;
    doc text;                  // shares the bytes with the viewer's doc
    std::mutex m;
    search_progress progress;  // under m
    std::vector<uint64_t> kept;   // under m
    std::atomic<bool> stop{false};
    std::thread thread;
    ~search();  // search_stop
};

bool search_smart_fold(const std::string &pattern);
// The first match starting at or after from and ending by to; UINT64_MAX for none.
uint64_t search_find(const char *b, uint64_t from, uint64_t to, const std::string &pattern, bool fold);
void search_start(search *s, const doc &d, const std::string &pattern, bool fold, search_wake_fn wake,
                  void *ctx);
void search_stop(search *s);   // also clears it: no pattern
bool search_active(const search &s);
search_progress search_get(search *s);
// The matches that start in [from, to), found in the doc's bytes directly.
void search_between(const search &s, const doc &d, uint64_t from, uint64_t to, std::vector<uint64_t> *out);
// The first match at or after pos (forward), or the last before it; false for none.
bool search_next(search *s, const doc &d, uint64_t pos, bool forward, uint64_t *at);
