/*
 * Scans a text for a byte pattern on a worker thread and answers questions about the matches from
 * the caller's side. The worker goes chunk by chunk, publishing counts and positions under the
 * mutex and then calling wake. Pattern, fold and text change only while no worker runs, so they
 * are read without the lock. Stepping between matches uses the published positions, while the
 * matches of a range are found afresh from the bytes.
 */
#include "search.hpp"

#include <algorithm>
#include <cstring>

static char lower(char c) { return c >= 'A' && c <= 'Z' ? (char)(c + 32) : c; }
static char upper(char c) { return c >= 'a' && c <= 'z' ? (char)(c - 32) : c; }

bool search_smart_fold(const std::string &pattern)
{
    // Only ASCII capitals count; the bytes of an accented capital leave folding on.
    return std::none_of(pattern.begin(), pattern.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

// Either case: candidates are the first byte in both cases, each found by memchr and kept until
// passed, so the scan runs at memchr's speed between them.
static const char *find_fold(const char *p, const char *end, const std::string &pat)
{
    const size_t m = pat.size();
    const char lo = lower(pat[0]), up = upper(pat[0]);
    // p - 1 marks a candidate as stale, so the first pass looks both up. Null means no more of
    // that case; a first byte without case needs one lookup only.
    const char *next_lo = p - 1, *next_up = lo == up ? nullptr : p - 1;
    for (;;) {
        if ((size_t)(end - p) < m)
            return nullptr;
        // Starts that leave space for the whole pattern: 10 bytes left and m = 3 give 8. This also
        // keeps q[i] below end.
        const size_t room = (size_t)(end - p) - m + 1;
        if (next_lo && next_lo < p)
            next_lo = (const char *)memchr(p, lo, room);
        if (next_up && next_up < p)
            next_up = (const char *)memchr(p, up, room);
        const char *q = !next_lo ? next_up : !next_up ? next_lo : std::min(next_lo, next_up);
        if (!q)
            return nullptr;
        size_t i = 1;
        while (i < m && lower(q[i]) == lower(pat[i]))
            i++;
        if (i == m)
            return q;
        p = q + 1;
    }
}

uint64_t search_find(const char *b, uint64_t from, uint64_t to, const std::string &pattern, bool fold)
{
    // Also keeps the range from being negative, which the unsigned lengths below could not
    // express.
    if (pattern.empty() || to < from + pattern.size())
        return UINT64_MAX;
    const char *q = fold ? find_fold(b + from, b + to, pattern)
                         : (const char *)memmem(b + from, (size_t)(to - from), pattern.data(), pattern.size());
    return q ? (uint64_t)(q - b) : UINT64_MAX;
}

// size: the doc's as the main thread saw it at the start (the thread never asks the doc).
static void search_thread(search *s, const char *b, uint64_t size, search_wake_fn wake, void *ctx)
{
    const uint64_t m = s->pattern.size();
    uint64_t pos = 0, line_end = 0, matches = 0, lines = 0;
    std::vector<uint64_t> found;
    while (!s->stop) {
        // The extra m - 1 bytes let a match that starts on the chunk's last byte be found whole.
        const uint64_t limit = std::min(size, pos + SEARCH_CHUNK + m - 1);
        for (uint64_t at; (at = search_find(b, pos, limit, s->pattern, s->fold)) != UINT64_MAX;) {
            matches++;
            if (at >= line_end || lines == 0) {  // a line not counted yet
                const char *nl = (const char *)memchr(b + at, '\n', (size_t)(size - at));
                // One past the counted line's newline, so further matches before it add no line:
                // "aa" in "xaaxaa\n" gives two matches, one line.
                line_end = nl ? (uint64_t)(nl - b) + 1 : size;
                lines++;
            }
            if (found.size() < SEARCH_KEEP)
                found.push_back(at);
            pos = at + m;
        }
        // The next chunk starts where this one's starts ended, or later if its last match ran past
        // that point, so matches never overlap.
        pos = std::max(pos, limit >= size ? size : limit - (m - 1));
        {
            std::lock_guard<std::mutex> lock(s->m);
            s->progress = {matches, lines, pos, size, pos >= size};
            s->kept.insert(s->kept.end(), found.begin(), found.end());
        }
        found.clear();
        // Called on the worker with the mutex released, so the function may call search_get, but
        // not search_stop, which would join its own thread.
        if (wake)
            wake(ctx);
        if (pos >= size)
            return;
    }
}

void search_start(search *s, const doc &d, const std::string &pattern, bool fold, search_wake_fn wake, void *ctx)
{
    // The old worker must be gone before the fields it reads are replaced; this leaves stop true,
    // hence the reset below.
    search_stop(s);
    s->pattern = pattern, s->fold = fold;
    s->text = d;
    s->stop = false;
    s->progress = {0, 0, 0, doc_size(d), false};
    if (!pattern.empty())
        s->thread = std::thread(search_thread, s, doc_bytes(d, 0, 0).s, doc_size(d), wake, ctx);
}

void search_stop(search *s)
{
    s->stop = true;
    // stop is checked once a chunk, so this can wait for the current one. The text is released
    // only after the join, as the worker reads its bytes.
    if (s->thread.joinable())
        s->thread.join();
    s->kept.clear();
    s->pattern.clear();
    s->text = doc{};
    s->progress = {};
}

search::~search() { search_stop(this); }

bool search_active(const search &s) { return !s.pattern.empty(); }

search_progress search_get(search *s)
{
    std::lock_guard<std::mutex> lock(s->m);
    return s->progress;
}

void search_between(const search &s, const doc &d, uint64_t from, uint64_t to, std::vector<uint64_t> *out)
{
    out->clear();
    if (s.pattern.empty())
        return;
    const char *b = doc_bytes(d, 0, 0).s;
    // Room for a match starting at to - 1 to end; the loop's at < to drops later starts.
    const uint64_t end = std::min(doc_size(d), to + s.pattern.size() - 1);
    for (uint64_t at = from; (at = search_find(b, at, end, s.pattern, s.fold)) != UINT64_MAX && at < to;
         at += s.pattern.size())
        out->push_back(at);
}

bool search_next(search *s, const doc &d, uint64_t pos, bool forward, uint64_t *at)
{
    if (s->pattern.empty())
        return false;
    // Held throughout because the worker's insert can reallocate kept.
    std::lock_guard<std::mutex> lock(s->m);
    const std::vector<uint64_t> &k = s->kept;
    if (forward) {
        auto it = std::lower_bound(k.begin(), k.end(), pos);
        if (it != k.end()) {
            *at = *it;
            return true;
        }
        // Past what is kept, or not found yet: straight from the bytes.
        const uint64_t from = k.empty() ? pos : std::max(pos, k.back() + 1);
        *at = search_find(doc_bytes(d, 0, 0).s, std::min(from, doc_size(d)), doc_size(d), s->pattern, s->fold);
        return *at != UINT64_MAX;
    }
    // Strictly before pos: with 5, 20 and 40 kept, pos 20 gives 5 here but 20 when going forward.
    auto it = std::lower_bound(k.begin(), k.end(), pos);
    if (it == k.begin())
        return false;
    *at = *--it;
    return true;
}
