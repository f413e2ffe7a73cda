#include "search.hpp"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

static char lower(char c) { return c >= 'A' && c <= 'Z' ? (char)(c + 32) : c; }

bool search_smart_fold(const std::string &pattern)
{
    return std::none_of(pattern.begin(), pattern.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

// ---- either case. First a filter over the text itself: the places where the pattern's first
// and last bytes both stand, in either case, 16 at a time; each is then compared whole. That is
// one pass at memory speed whatever the letters' frequencies. A text that keeps the comparisons
// busy (candidates everywhere, each failing late) makes the finder switch to folding the text
// into lower case a stretch at a time and running memmem over the copy, which is linear
// however the text and pattern are made.

static bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Whether the bytes at p equal low (lower case) in either case.
static bool equal_fold(const char *p, const char *low, size_t m)
{
    for (size_t i = 0; i < m; i++)
        if (lower(p[i]) != low[i])
            return false;
    return true;
}

inline constexpr uint64_t FOLD_STRETCH = 64 << 10;  // folded at a time: within the L2 cache
inline constexpr uint64_t FILTER_SLACK = 64 << 10;  // comparison bytes allowed before the switch

// The stretch of the text at base [from, to), folded. A finder keeps one across the calls of
// one scan; it is no cache across scans, whose bytes may have changed under it.
struct fold_window {
    const char *base = nullptr;
    uint64_t from = 0, to = 0;
    std::string bytes;
};

static void fold_copy(char *dst, const char *src, size_t n)
{
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i before_a = _mm_set1_epi8('A' - 1), after_z = _mm_set1_epi8('Z' + 1), bit = _mm_set1_epi8(0x20);
    for (; i + 16 <= n; i += 16) {
        // Signed compares: bytes from 0x80 up are negative, so never taken for capitals.
        const __m128i c = _mm_loadu_si128((const __m128i *)(src + i));
        const __m128i upper = _mm_and_si128(_mm_cmpgt_epi8(c, before_a), _mm_cmplt_epi8(c, after_z));
        _mm_storeu_si128((__m128i *)(dst + i), _mm_or_si128(c, _mm_and_si128(upper, bit)));
    }
#endif
    for (; i < n; i++)
        dst[i] = lower(src[i]);
}

// The first match of low starting at or after from and ending by to, through folded stretches.
static uint64_t find_folded(fold_window *w, const char *b, uint64_t from, uint64_t to, const std::string &low)
{
    const uint64_t m = low.size();
    while (from + m <= to) {
        if (w->base != b || from < w->from || from + m > w->to) {
            w->base = b, w->from = from;
            w->to = std::min(to, from + std::max<uint64_t>(FOLD_STRETCH, 2 * m));
            w->bytes.resize((size_t)(w->to - w->from));
            fold_copy(w->bytes.data(), b + from, w->bytes.size());
        }
        const uint64_t end = std::min(w->to, to);
        const char *hay = w->bytes.data() + (from - w->from);
        if (const char *q = (const char *)memmem(hay, (size_t)(end - from), low.data(), (size_t)m))
            return w->from + (uint64_t)(q - w->bytes.data());
        if (end >= to)
            return UINT64_MAX;
        from = end - m + 1;  // the starts not yet tried
    }
    return UINT64_MAX;
}

static std::string lowered(const std::string &pattern)
{
    std::string low = pattern;
    for (char &c : low)
        c = lower(c);
    return low;
}

// One scan's finder: the pattern as searched for (lowered when folding), what the filter has
// read and compared so far, and the folded stretch once the filter has been given up.
struct finder {
    std::string pat;
    bool fold;
    uint64_t scanned = 0, compared = 0;
    bool folding = false;
    fold_window w;
    finder(const std::string &pattern, bool f) : pat(f ? lowered(pattern) : pattern), fold(f) {}

    // The filter from from on; UINT64_MAX for none by to, or *gave_up where it stopped when the
    // comparisons outgrew the bytes read.
    uint64_t filter(const char *b, uint64_t from, uint64_t to, uint64_t *gave_up)
    {
        const size_t m = pat.size();
        const char *low = pat.data();
        const uint64_t last = to - m;  // the last start
        uint64_t i = from;
        auto candidate = [&](uint64_t at) {
            compared += m;
            return equal_fold(b + at, low, m);
        };
#if defined(__SSE2__)
        const __m128i first = _mm_set1_epi8(low[0]), final = _mm_set1_epi8(low[m - 1]);
        const __m128i mask_first = _mm_set1_epi8(is_letter(low[0]) ? 0x20 : 0);
        const __m128i mask_final = _mm_set1_epi8(is_letter(low[m - 1]) ? 0x20 : 0);
        for (; i + 16 <= last + 1; i += 16) {
            const __m128i a = _mm_or_si128(_mm_loadu_si128((const __m128i *)(b + i)), mask_first);
            const __m128i z = _mm_or_si128(_mm_loadu_si128((const __m128i *)(b + i + m - 1)), mask_final);
            unsigned bits = (unsigned)_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(z, final)));
            for (; bits; bits &= bits - 1) {
                const uint64_t at = i + (uint64_t)__builtin_ctz(bits);
                if (candidate(at))
                    return scanned += at - from, at;
            }
            if (compared > 2 * (scanned + i - from) + FILTER_SLACK) {
                *gave_up = i + 16;
                scanned += i + 16 - from;
                return UINT64_MAX;
            }
        }
#endif
        for (; i <= last; i++)
            if (lower(b[i]) == low[0] && candidate(i))
                return scanned += i - from, i;
        scanned += to - from;
        return UINT64_MAX;
    }

    uint64_t find(const char *b, uint64_t from, uint64_t to)
    {
        if (pat.empty() || to < from + pat.size())
            return UINT64_MAX;
        if (!fold) {
            const char *q = (const char *)memmem(b + from, (size_t)(to - from), pat.data(), pat.size());
            return q ? (uint64_t)(q - b) : UINT64_MAX;
        }
        if (!folding) {
            uint64_t gave_up = UINT64_MAX;
            const uint64_t at = filter(b, from, to, &gave_up);
            if (gave_up == UINT64_MAX)
                return at;
            folding = true, from = gave_up;
        }
        return find_folded(&w, b, from, to, pat);
    }
};

uint64_t search_find(const char *b, uint64_t from, uint64_t to, const std::string &pattern, bool fold)
{
    finder f(pattern, fold);
    return f.find(b, from, to);
}

// Lines holding matches, counted as matches come: a match is on a new line when a line feed lies
// between it and the match before. memchr stops at the first feed, so what is read for them is
// at most the rest of each matched line, and never beyond the match the search has reached.
struct line_counter {
    uint64_t lines = 0, last = 0;
    void match(const char *b, uint64_t at)
    {
        if (lines == 0 || memchr(b + last, '\n', (size_t)(at - last)))
            lines++;
        last = at;
    }
};

// size: the doc's as the main thread saw it at the start (the thread never asks the doc). The
// stop flag is read at every match and every chunk, so a stop is seen within a chunk's scan.
static void search_thread(search *s, const char *b, uint64_t size, search_wake_fn wake, void *ctx)
{
    const uint64_t m = s->pattern.size();
    finder f(s->pattern, s->fold);
    line_counter lc;
    uint64_t pos = 0, matches = 0;
    std::vector<uint64_t> found;
    while (!s->stop) {
        const uint64_t limit = std::min(size, pos + SEARCH_CHUNK + m - 1);
        for (uint64_t at; !s->stop && (at = f.find(b, pos, limit)) != UINT64_MAX;) {
            matches++;
            lc.match(b, at);
            if (found.size() < SEARCH_KEEP)
                found.push_back(at);
            pos = at + m;
        }
        pos = std::max(pos, limit >= size ? size : limit - (m - 1));
        {
            std::lock_guard<std::mutex> lock(s->m);
            s->progress = {matches, lc.lines, pos, size, pos >= size};
            s->kept.insert(s->kept.end(), found.begin(), found.end());
        }
        found.clear();
        if (wake)
            wake(ctx);
        if (pos >= size)
            return;
    }
}

void search_start(search *s, const doc &d, const std::string &pattern, bool fold, search_wake_fn wake, void *ctx)
{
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
    const uint64_t end = std::min(doc_size(d), to + s.pattern.size() - 1);
    finder f(s.pattern, s.fold);
    for (uint64_t at = from; (at = f.find(b, at, end)) != UINT64_MAX && at < to; at += s.pattern.size())
        out->push_back(at);
}

bool search_next(search *s, const doc &d, uint64_t pos, bool forward, uint64_t *at)
{
    if (s->pattern.empty())
        return false;
    std::lock_guard<std::mutex> lock(s->m);
    const std::vector<uint64_t> &k = s->kept;
    if (forward) {
        auto it = std::lower_bound(k.begin(), k.end(), pos);
        if (it != k.end()) {
            *at = *it;
            return true;
        }
        // Past what is kept, or not found yet: straight from the bytes. While the kept positions
        // are not cut short they hold every match before where the thread has reached, so the
        // bytes are read only from there (to the end of a doc that grew since the search began).
        uint64_t from = k.empty() ? pos : std::max(pos, k.back() + 1);
        if (k.size() < SEARCH_KEEP)
            from = std::max(from, s->progress.done);
        *at = search_find(doc_bytes(d, 0, 0).s, std::min(from, doc_size(d)), doc_size(d), s->pattern, s->fold);
        return *at != UINT64_MAX;
    }
    auto it = std::lower_bound(k.begin(), k.end(), pos);
    if (it == k.begin())
        return false;
    *at = *--it;
    return true;
}
