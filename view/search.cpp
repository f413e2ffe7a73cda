#include "search.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <iterator>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define SEARCH_AVX2 1
#endif

static char lower(char c) { return c >= 'A' && c <= 'Z' ? (char)(c + 32) : c; }

bool search_smart_fold(const std::string &pattern)
{
    // Only ASCII capitals count; the bytes of an accented capital leave folding on.
    return std::none_of(pattern.begin(), pattern.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

// ---- the literal finder. First a filter over the text itself: the places where the pattern's
// first and last bytes both stand (in either case when folding), 16 at a time; each is then
// compared whole (faster than glibc's memmem for the patterns people type). That is
// one pass at memory speed whatever the letters' frequencies. A text that keeps the comparisons
// busy (candidates everywhere, each failing late) makes the finder switch to memmem (over the text
// folded into lower case a stretch at a time, when folding), which is linear however the text
// and pattern are made.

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
            return fold ? equal_fold(b + at, low, m) : memcmp(b + at, low, m) == 0;
        };
#if defined(__SSE2__)
        const __m128i first = _mm_set1_epi8(low[0]), final = _mm_set1_epi8(low[m - 1]);
        const __m128i mask_first = _mm_set1_epi8(fold && is_letter(low[0]) ? 0x20 : 0);
        const __m128i mask_final = _mm_set1_epi8(fold && is_letter(low[m - 1]) ? 0x20 : 0);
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
            if ((fold ? lower(b[i]) : b[i]) == low[0] && candidate(i))
                return scanned += i - from, i;
        scanned += to - from;
        return UINT64_MAX;
    }

    uint64_t find(const char *b, uint64_t from, uint64_t to)
    {
        if (pat.empty() || to < from + pat.size())
            return UINT64_MAX;
        if (!folding) {
            uint64_t gave_up = UINT64_MAX;
            const uint64_t at = filter(b, from, to, &gave_up);
            if (gave_up == UINT64_MAX)
                return at;
            folding = true, from = gave_up;
        }
        if (!fold) {  // exact case, past the filter: memmem, linear whatever the text
            if (to < from + pat.size())
                return UINT64_MAX;
            const char *q = (const char *)memmem(b + from, (size_t)(to - from), pat.data(), pat.size());
            return q ? (uint64_t)(q - b) : UINT64_MAX;
        }
        return find_folded(&w, b, from, to, pat);
    }
};

uint64_t search_find(const char *b, uint64_t from, uint64_t to, const std::string &pattern, bool fold)
{
    finder f(pattern, fold);
    return f.find(b, from, to);
}

// ---- patterns --------------------------------------------------------------------------

bool search_smart_fold_regex(const std::string &pattern)
{
    for (size_t i = 0; i < pattern.size(); i++) {
        if (pattern[i] == '\\') {
            i++;  // the escaped letter: \W, \S, \D, \B, \Q, \E and the rest are no capitals
            continue;
        }
        if (pattern[i] >= 'A' && pattern[i] <= 'Z')
            return false;
    }
    return true;
}

struct search_regex {
    pcre2_code *code = nullptr;
    bool jit = false;
    ~search_regex() { pcre2_code_free(code); }
};

// The end of a character class opened at p[i] == '[' (the index of its ']'), or npos.
static size_t class_end(const std::string &p, size_t i)
{
    size_t j = i + 1;
    if (j < p.size() && p[j] == '^')
        j++;
    if (j < p.size() && p[j] == ']')
        j++;  // a ']' first is a member
    for (; j < p.size(); j++) {
        if (p[j] == '\\')
            j++;
        else if (p[j] == '[' && j + 1 < p.size() && p[j + 1] == ':') {
            const size_t e = p.find(":]", j + 2);
            if (e == std::string::npos)
                return std::string::npos;
            j = e + 1;
        } else if (p[j] == ']')
            return j;
    }
    return std::string::npos;
}

// Whether the braces at p[i] are a quantifier whose least count is 0 (*zero); npos when they are
// no quantifier, else the index of the '}'.
static size_t braces(const std::string &p, size_t i, bool *zero)
{
    size_t j = i + 1;
    std::string low;
    while (j < p.size() && p[j] >= '0' && p[j] <= '9')
        low += p[j++];
    if (j < p.size() && p[j] == ',')
        for (j++; j < p.size() && p[j] >= '0' && p[j] <= '9';)
            j++;
    if (j >= p.size() || p[j] != '}' || j == i + 1)
        return std::string::npos;
    *zero = low.empty() || std::stoull(low.substr(0, 9)) == 0;
    return j;
}

bool search_required_literal(const std::string &p, std::string *lit, bool *fold)
{
    std::string best, run;
    *fold = false;
    auto flush = [&] {
        if (run.size() > best.size())
            best = run;
        run.clear();
    };
    int depth = 0;
    for (size_t i = 0; i < p.size(); i++) {
        const char c = p[i];
        if (c == '\\') {
            if (i + 1 >= p.size())
                return false;
            const char e = p[++i];
            if ((e >= 'a' && e <= 'z') || (e >= 'A' && e <= 'Z') || (e >= '0' && e <= '9')) {
                flush();  // a class, an assertion, a code or a back reference: no literal
                if (e == 'Q') {
                    const size_t q = p.find("\\E", i);
                    i = q == std::string::npos ? p.size() : q + 1;
                }
            } else if (depth == 0) {
                run += e;
            }
            continue;
        }
        if (c == '[') {
            const size_t e = class_end(p, i);
            if (e == std::string::npos)
                return false;
            i = e;
            if (depth == 0)
                flush();
            continue;
        }
        if (c == '(') {
            if (i + 1 < p.size() && p[i + 1] == '?') {
                // Options inside: extended syntax makes spaces no literal; any option may change case.
                size_t j = i + 2;
                while (j < p.size() && (isalpha((unsigned char)p[j]) || p[j] == '-' || p[j] == '^'))
                    if (p[j++] == 'x')
                        return false;
                if (j > i + 2)
                    *fold = true;
                if (j < p.size() && p[j] == '#')
                    return false;  // a comment
            }
            if (depth == 0)
                flush();
            depth++;
            continue;
        }
        if (c == ')') {
            depth = std::max(0, depth - 1);
            continue;
        }
        if (depth > 0)
            continue;
        if (c == '|')
            return false;
        if (c == '?' || c == '*') {
            if (!run.empty())
                run.pop_back();  // the byte before may be absent
            flush();
        } else if (c == '{') {
            bool zero = false;
            const size_t e = braces(p, i, &zero);
            if (e == std::string::npos) {
                run += c;  // a brace that is no quantifier stands for itself
                continue;
            }
            if (zero && !run.empty())
                run.pop_back();
            flush();
            i = e;
        } else if (c == '+' || c == '.' || c == '^' || c == '$') {
            flush();
        } else {
            run += c;
        }
    }
    flush();
    *lit = best;
    return !best.empty();
}

bool search_compile(const search_query &q, search_compiled *out, std::string *error)
{
    *out = search_compiled{};
    out->q = q;
    if (q.pattern.empty()) {
        *error = "empty pattern";
        return false;
    }
    if (q.pattern.size() > SEARCH_PATTERN_MAX) {
        *error = "pattern of " + std::to_string(q.pattern.size()) + " bytes: more than " +
                 std::to_string(SEARCH_PATTERN_MAX) + " are not compiled";
        return false;
    }
    if (q.literal) {
        out->prefilter = q.pattern, out->prefilter_fold = q.fold;
        return true;
    }
    int code = 0;
    PCRE2_SIZE offset = 0;
    pcre2_compile_context *cc = pcre2_compile_context_create(nullptr);
    pcre2_code *re = pcre2_compile((PCRE2_SPTR)q.pattern.data(), q.pattern.size(),
                                   PCRE2_MULTILINE | (q.fold ? PCRE2_CASELESS : 0u), &code, &offset, cc);
    pcre2_compile_context_free(cc);
    if (!re) {
        PCRE2_UCHAR msg[256];
        pcre2_get_error_message(code, msg, sizeof msg);
        *error = "bad pattern: " + std::string((const char *)msg) + " (at byte " + std::to_string(offset) + ")";
        return false;
    }
    out->re = std::make_shared<search_regex>();
    out->re->code = re;
    out->re->jit = pcre2_jit_compile(re, PCRE2_JIT_COMPLETE) == 0;
    bool fold = false;
    if (search_required_literal(q.pattern, &out->prefilter, &fold))
        out->prefilter_fold = q.fold || fold;
    return true;
}

// ---- one thread's matching ---------------------------------------------------------------

// The match state a thread owns: the engine's match data and JIT stack, and the literal finder.
struct search_matcher {
    const search_compiled *c;
    finder pre;
    pcre2_match_data *md = nullptr;
    pcre2_match_context *mc = nullptr;
    pcre2_jit_stack *js = nullptr;

    search_matcher(const search_compiled *c_, uint32_t limit) : c(c_), pre(c_->prefilter, c_->prefilter_fold)
    {
        if (!c->re)
            return;
        md = pcre2_match_data_create_from_pattern(c->re->code, nullptr);
        mc = pcre2_match_context_create(nullptr);
        pcre2_set_match_limit(mc, limit);
        pcre2_set_depth_limit(mc, limit);
        js = pcre2_jit_stack_create(32 << 10, 4 << 20, nullptr);
        pcre2_jit_stack_assign(mc, nullptr, js);
    }
    ~search_matcher()
    {
        pcre2_match_data_free(md);
        pcre2_match_context_free(mc);
        pcre2_jit_stack_free(js);
    }
    search_matcher(const search_matcher &) = delete;
    search_matcher &operator=(const search_matcher &) = delete;

    // The engine over subject [base, end) from start: 1 and *m, 0 for none, -1 past the limit.
    int engine(const char *b, uint64_t base, uint64_t end, uint64_t start, uint32_t opts, search_match *m)
    {
        const PCRE2_SPTR subject = (PCRE2_SPTR)(b + base);
        const int r = c->re->jit ? pcre2_jit_match(c->re->code, subject, end - base, start - base, opts, md, mc)
                                 : pcre2_match(c->re->code, subject, end - base, start - base, opts, md, mc);
        if (r == PCRE2_ERROR_NOMATCH)
            return 0;
        if (r < 0)
            return -1;  // the match, depth or heap limit, or the JIT stack
        const PCRE2_SIZE *ov = pcre2_get_ovector_pointer(md);
        m->from = base + ov[0], m->to = base + ov[1];
        return 1;
    }

    // The first match in the line [ls, le) at or after from; as engine. opts: PCRE2_NOTEOL when
    // the line goes on past le.
    int in_line(const char *b, uint64_t ls, uint64_t le, uint64_t from, search_match *m, uint32_t opts = 0)
    {
        if (!c->re) {
            const uint64_t at = pre.find(b, from, le);
            if (at == UINT64_MAX)
                return 0;
            *m = {at, at + c->prefilter.size()};
            return 1;
        }
        if (!c->prefilter.empty() && pre.find(b, from, le) == UINT64_MAX)
            return 0;
        return engine(b, ls, le, from, opts, m);
    }
};

// ---- one chunk ---------------------------------------------------------------------------

struct chunk_out {
    std::vector<uint64_t> lines;   // the starts of the lines that match
    std::vector<uint64_t> starts;  // every match's start (counted queries only)
    uint64_t matches = 0, skipped = 0;
};

inline constexpr uint64_t FIND_PIECE = 4 << 20;  // literal bytes looked through between stop checks

static uint64_t line_end(const char *b, uint64_t at, uint64_t to)
{
    const char *nl = (const char *)memchr(b + at, '\n', (size_t)(to - at));
    return nl ? (uint64_t)(nl - b) : to;
}

static uint64_t line_start(const char *b, uint64_t from, uint64_t at)
{
    const char *nl = (const char *)memrchr(b + from, '\n', (size_t)(at - from));
    return nl ? (uint64_t)(nl - b) + 1 : from;
}

// The next literal candidate at or after pos, a piece at a time so a stop is seen.
static uint64_t find_candidate(search_matcher &mt, const char *b, uint64_t pos, uint64_t to, const std::atomic<bool> &stop)
{
    const uint64_t m = mt.c->prefilter.size();
    for (uint64_t p = pos; p < to && !stop;) {
        const uint64_t lim = std::min(to, p + FIND_PIECE + m - 1);
        const uint64_t at = mt.pre.find(b, p, lim);
        if (at != UINT64_MAX || lim >= to)
            return at;
        p = lim - (m - 1);
    }
    return UINT64_MAX;
}

// Records the line [ls, le) whose first match is first; counts the rest of its matches too.
static void take_line(search_matcher &mt, const char *b, uint64_t ls, uint64_t le, search_match first, bool count,
                      chunk_out *out)
{
    out->lines.push_back(ls);
    if (!count)
        return;
    search_match m = first;
    for (;;) {
        out->matches++;
        if (out->starts.size() < SEARCH_KEEP)
            out->starts.push_back(m.from);
        const uint64_t next = m.to > m.from ? m.to : m.from + 1;
        if (next > le || mt.in_line(b, ls, le, next, &m) != 1)
            return;
    }
}

// Line by line from pos: for an expression with no literal to look for first, after the engine
// ran out of its limit on a whole stretch.
static void scan_lines(search_matcher &mt, const char *b, uint64_t pos, uint64_t to, bool count, chunk_out *out,
                       const std::atomic<bool> &stop)
{
    while (pos < to && !stop) {
        const uint64_t le = line_end(b, pos, to);
        search_match m;
        const int r = mt.in_line(b, pos, le, pos, &m);
        if (r == 1)
            take_line(mt, b, pos, le, m, count, out);
        else if (r < 0)
            out->skipped++;
        pos = le + 1;
    }
}

// One query over [from, to), which starts at a line's start and ends at one or at the text's end.
static void scan(search_matcher &mt, const char *b, uint64_t from, uint64_t to, bool count, chunk_out *out,
                 const std::atomic<bool> &stop)
{
    uint64_t pos = from;
    const bool prefilter = !mt.c->prefilter.empty();
    while (pos < to && !stop) {
        search_match m{};
        uint64_t cand;
        if (prefilter) {
            if ((cand = find_candidate(mt, b, pos, to, stop)) == UINT64_MAX)
                return;
        } else {
            // The whole stretch to the engine at once (each line its own under PCRE2_MULTILINE).
            const int r = mt.engine(b, from, to, pos, 0, &m);
            if (r == 0)
                return;
            if (r < 0)
                return scan_lines(mt, b, pos, to, count, out, stop);
            cand = m.from;
        }
        const uint64_t ls = line_start(b, pos, std::min(cand, to));
        const uint64_t le = line_end(b, std::min(cand, to), to);
        // A match found across the line's end (\s takes a line feed) is tried again on the line alone.
        int r = 1;
        if (prefilter || m.to > le)
            r = mt.in_line(b, ls, le, ls, &m);
        if (r == 1)
            take_line(mt, b, ls, le, m, count, out);
        else if (r < 0)
            out->skipped++;
        pos = le + 1;
    }
}

// Merges sorted a and b into a (a union).
static void unite(std::vector<uint64_t> *a, const std::vector<uint64_t> &b)
{
    std::vector<uint64_t> u;
    u.reserve(a->size() + b.size());
    std::set_union(a->begin(), a->end(), b.begin(), b.end(), std::back_inserter(u));
    a->swap(u);
}

// ---- the run: chunks over the threads ----------------------------------------------------

struct chunk_result {
    bool ready = false;
    uint64_t end = 0;            // where the chunk ended (its last line's end)
    uint64_t feeds = 0;          // its line feeds (filters only)
    chunk_out out;               // the search's
    std::vector<search_row> rows;  // the filter's, numbered from the chunk's start
};

struct search_run {
    const char *b;
    uint64_t from, to;
    // The doc's index of line feeds, as far as its count had gone when the run started: a
    // filter numbers its rows from it rather than counting the text a second time.
    std::vector<uint64_t> checks;
    uint64_t indexed = 0;
    size_t chunks;
    std::atomic<size_t> next{0};
    std::vector<chunk_result> results;  // under the search's m
    size_t merged = 0;                  // under m
};

// Where chunk k starts: at the line start after the nominal point, or UINT64_MAX when no line
// starts between it and the next chunk's nominal point (the line runs through).
static uint64_t boundary(const search_run &r, size_t k)
{
    if (k == 0)
        return r.from;
    if (k >= r.chunks)
        return r.to;
    const uint64_t x = r.from + k * SEARCH_CHUNK - 1, lim = std::min(r.to, x + SEARCH_CHUNK);
    const char *nl = (const char *)memchr(r.b + x, '\n', (size_t)(lim - x));
    return nl ? (uint64_t)(nl - r.b) + 1 : UINT64_MAX;
}

// The lines of [from, to) that pass the queries, appended in order to out, with the first
// include query's matches counted and kept.
static void select_lines(search *s, search_matcher **mts, const char *b, uint64_t from, uint64_t to, chunk_out *out)
{
    chunk_out o;
    bool any_include = false;
    std::vector<uint64_t> hidden;
    for (size_t q = 0; q < s->queries.size(); q++) {
        const bool neg = s->queries[q].q.negate;
        if (!neg && !any_include) {
            scan(*mts[q], b, from, to, true, &o, s->stop);
            any_include = true;
        } else {
            chunk_out other;
            scan(*mts[q], b, from, to, false, &other, s->stop);
            unite(neg ? &hidden : &o.lines, other.lines);
        }
    }
    if (!any_include)  // only hiding queries: every line to begin with
        for (uint64_t p = from; p < to; p = line_end(b, p, to) + 1)
            o.lines.push_back(p);
    if (!hidden.empty()) {
        std::vector<uint64_t> kept;
        std::set_difference(o.lines.begin(), o.lines.end(), hidden.begin(), hidden.end(), std::back_inserter(kept));
        o.lines.swap(kept);
    }
    out->lines.insert(out->lines.end(), o.lines.begin(), o.lines.end());
    const size_t room = SEARCH_KEEP - std::min(SEARCH_KEEP, out->starts.size());
    out->starts.insert(out->starts.end(), o.starts.begin(), o.starts.begin() + (ptrdiff_t)std::min(room, o.starts.size()));
    out->matches += o.matches, out->skipped += o.skipped;
}

#if defined(SEARCH_AVX2)
// The same 32 bytes a step, two counters, where the processor has AVX2 (asked at run time: the
// build is for any x86-64): twice the bytes a step of the SSE2 loop, and two steps at once.
__attribute__((target("avx2"))) static uint64_t count_feeds_avx2(const char *p, size_t n, size_t *done)
{
    const __m256i lf = _mm256_set1_epi8('\n'), zero = _mm256_setzero_si256();
    uint64_t count = 0;
    size_t i = 0;
    while (i + 64 <= n) {
        __m256i a = zero, b = zero;
        for (int k = 0; k < 255 && i + 64 <= n; k++, i += 64) {
            a = _mm256_sub_epi8(a, _mm256_cmpeq_epi8(_mm256_loadu_si256((const __m256i *)(p + i)), lf));
            b = _mm256_sub_epi8(b, _mm256_cmpeq_epi8(_mm256_loadu_si256((const __m256i *)(p + i + 32)), lf));
        }
        const __m256i sums = _mm256_add_epi64(_mm256_sad_epu8(a, zero), _mm256_sad_epu8(b, zero));
        count += (uint64_t)_mm256_extract_epi64(sums, 0) + (uint64_t)_mm256_extract_epi64(sums, 1) +
                 (uint64_t)_mm256_extract_epi64(sums, 2) + (uint64_t)_mm256_extract_epi64(sums, 3);
    }
    *done = i;
    return count;
}
static const bool has_avx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
#endif

// Line feeds in n bytes: bytes of equality subtracted into byte counters, summed by SAD every 255
// steps; no popcount, which is a library call on a plain x86-64 build.
static uint64_t count_feeds(const char *p, size_t n)
{
    uint64_t count = 0;
    size_t i = 0;
#if defined(SEARCH_AVX2)
    if (has_avx2 && n >= 64)
        count = count_feeds_avx2(p, n, &i);
#endif
#if defined(__SSE2__)
    const __m128i lf = _mm_set1_epi8('\n'), zero = _mm_setzero_si128();
    while (i + 16 <= n) {
        __m128i acc = zero;
        for (int k = 0; k < 255 && i + 16 <= n; k++, i += 16)
            acc = _mm_sub_epi8(acc, _mm_cmpeq_epi8(_mm_loadu_si128((const __m128i *)(p + i)), lf));
        const __m128i sums = _mm_sad_epu8(acc, zero);
        count += (uint64_t)_mm_cvtsi128_si64(sums) + (uint64_t)_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums));
    }
#endif
    for (; i < n; i++)
        count += p[i] == '\n';
    return count;
}

inline constexpr uint64_t ROW_BLOCK = 256 << 10;  // a filter's stretch: scanned, then its feeds counted from the cache

// Line feeds before pos, from the index (pos <= r.indexed): counted from the nearest of the
// checkpoint before, the one after and *near (a position known, with its count, moved on).
struct line_mark {
    uint64_t pos, feeds;
};
static uint64_t feeds_before(const search_run &r, uint64_t pos, line_mark *near)
{
    const size_t k = std::min((size_t)(pos / DOC_CHECK_BYTES), r.checks.size() - 1);
    const uint64_t lo = k * DOC_CHECK_BYTES, hi = lo + DOC_CHECK_BYTES;
    const uint64_t from = near->pos >= lo && near->pos <= pos ? near->pos : lo;
    const uint64_t below = from == lo ? r.checks[k] : near->feeds;
    uint64_t feeds;
    if (k + 1 < r.checks.size() && hi <= r.indexed && hi - pos < pos - from)
        feeds = r.checks[k + 1] - count_feeds(r.b + pos, (size_t)(hi - pos));
    else
        feeds = below + count_feeds(r.b + from, (size_t)(pos - from));
    *near = {pos, feeds};
    return feeds;
}

static void run_chunk(search *s, search_matcher **mts, size_t i, chunk_result *res)
{
    search_run &r = *s->run;
    const uint64_t from = boundary(r, i);
    res->end = from;
    if (from == UINT64_MAX)
        return;  // inside a line that an earlier chunk takes whole
    size_t j = i + 1;
    uint64_t to;
    while ((to = boundary(r, j)) == UINT64_MAX)
        j++;
    res->end = to;
    if (!s->want_rows)
        return select_lines(s, mts, r.b, from, to, &res->out);
    // A filter numbers its rows stretch by stretch, right after the stretch was scanned, while
    // it is in the cache: from the doc's index when it reaches the chunk's end (a count near
    // each row only), otherwise by counting every line feed; either way the text is read from
    // memory once.
    const bool indexed = to <= r.indexed;
    line_mark near{UINT64_MAX, 0};
    const uint64_t first = indexed ? feeds_before(r, from, &near) : 0;
    uint64_t line = 0;
    for (uint64_t bs = from; bs < to && !s->stop;) {
        const uint64_t be = bs + ROW_BLOCK >= to ? to : std::min(to, line_end(r.b, bs + ROW_BLOCK, to) + 1);
        const size_t first_row = res->out.lines.size();
        select_lines(s, mts, r.b, bs, be, &res->out);
        uint64_t at = bs;
        for (size_t k = first_row; k < res->out.lines.size(); k++) {
            const uint64_t start = res->out.lines[k];
            if (indexed)
                line = feeds_before(r, start, &near) - first;
            else
                line += count_feeds(r.b + at, (size_t)(start - at));
            at = start;
            res->rows.push_back({start, line});
        }
        if (!indexed)
            line += count_feeds(r.b + at, (size_t)(be - at));
        bs = be;
    }
    res->feeds = indexed ? feeds_before(r, to, &near) - first : line;
    res->out.lines.clear();
    res->out.lines.shrink_to_fit();
}

// Under m: the chunks done in order since the last merge join the results.
static void merge(search *s)
{
    search_run &r = *s->run;
    while (r.merged < r.chunks && r.results[r.merged].ready) {
        chunk_result &c = r.results[r.merged++];
        search_progress &p = s->progress;
        p.matches += c.out.matches;
        p.lines += s->want_rows ? c.rows.size() : c.out.lines.size();
        p.skipped += c.out.skipped;
        if (c.end != UINT64_MAX)
            p.done = c.end;
        const size_t room = SEARCH_KEEP - std::min(SEARCH_KEEP, s->kept.size());
        s->kept.insert(s->kept.end(), c.out.starts.begin(), c.out.starts.begin() + (ptrdiff_t)std::min(room, c.out.starts.size()));
        for (const search_row &row : c.rows)
            s->rows.push_back({row.start, row.line + s->lines_before});
        s->lines_before += c.feeds;
        const uint64_t end = c.end;
        c = chunk_result{};  // its memory goes back at once
        c.ready = true, c.end = end;
    }
    if (r.merged == r.chunks) {
        s->progress.finished = true;
        s->progress.done = r.to;
        s->scanned_to = r.to > r.from && r.b[r.to - 1] != '\n' ? line_start(r.b, r.from, r.to) : r.to;
    }
}

static void worker(search *s)
{
    std::vector<std::unique_ptr<search_matcher>> own;
    std::vector<search_matcher *> mts;
    for (const search_compiled &c : s->queries)
        own.push_back(std::make_unique<search_matcher>(&c, SEARCH_MATCH_LIMIT)), mts.push_back(own.back().get());
    search_run &r = *s->run;
    for (size_t i; !s->stop && (i = r.next++) < r.chunks;) {
        chunk_result res;
        run_chunk(s, mts.data(), i, &res);
        if (s->stop)
            return;
        res.ready = true;
        {
            std::lock_guard<std::mutex> lock(s->m);
            r.results[i] = std::move(res);
            merge(s);
        }
        if (s->wake)
            s->wake(s->ctx);
    }
}

static unsigned thread_count(size_t chunks)
{
    const unsigned hw = std::max(1u, std::thread::hardware_concurrency());
    return (unsigned)std::min<size_t>({(size_t)hw, (size_t)32, std::max<size_t>(1, chunks)});
}

// The threads over [from, to) of the doc's bytes.
static void launch(search *s, uint64_t from, uint64_t to)
{
    auto r = std::make_shared<search_run>();
    r->b = doc_bytes(s->text, 0, 0).s;
    r->from = from, r->to = to;
    if (s->want_rows)
        r->indexed = doc_checkpoints(s->text, &r->checks);
    r->chunks = to > from ? (size_t)((to - from + SEARCH_CHUNK - 1) / SEARCH_CHUNK) : 0;
    r->results.resize(r->chunks);
    s->run = r;
    s->progress.total = to;
    s->progress.finished = r->chunks == 0;
    s->progress.done = s->progress.finished ? to : from;
    for (unsigned t = 0; t < thread_count(r->chunks) && r->chunks; t++)
        s->threads.emplace_back(worker, s);
}

bool search_start_queries(search *s, const doc &d, const std::vector<search_query> &queries, bool rows,
                          search_wake_fn wake, void *ctx)
{
    search_stop(s);
    std::vector<search_compiled> compiled(queries.size());
    for (size_t i = 0; i < queries.size(); i++)
        if (!search_compile(queries[i], &compiled[i], &s->error))
            return false;
    if (queries.empty())
        return false;
    s->pattern = queries[0].pattern, s->fold = queries[0].fold;
    s->queries = std::move(compiled);
    s->want_rows = rows;
    s->text = d;
    s->stop = false;
    s->wake = wake, s->ctx = ctx;
    s->progress = {};
    s->scanned_to = 0, s->lines_before = 0;
    size_t first_include = 0;
    while (first_include < s->queries.size() && s->queries[first_include].q.negate)
        first_include++;
    if (first_include < s->queries.size())
        s->drawing = std::make_shared<search_matcher>(&s->queries[first_include], SEARCH_DRAW_LIMIT);
    launch(s, 0, doc_size(d));
    return true;
}

void search_start(search *s, const doc &d, const std::string &pattern, bool fold, search_wake_fn wake, void *ctx)
{
    search_stop(s);
    if (pattern.empty())
        return;
    search_query q;
    q.pattern = pattern, q.fold = fold, q.literal = true;
    search_start_queries(s, d, {q}, false, wake, ctx);
}

static void join_all(search *s)
{
    s->stop = true;
    for (std::thread &t : s->threads)
        if (t.joinable())
            t.join();
    s->threads.clear();
}

void search_extend(search *s, const doc &d)
{
    if (!search_active(*s) || !s->want_rows)
        return;
    {
        std::lock_guard<std::mutex> lock(s->m);
        if (!s->progress.finished || doc_size(d) <= s->progress.total)
            return;
        // The last line, taken while it had no line feed yet, is taken again whole.
        while (!s->rows.empty() && s->rows.back().start >= s->scanned_to)
            s->rows.pop_back(), s->progress.lines--;
        s->rows_stable = std::min(s->rows_stable, s->rows.size());
    }
    join_all(s);
    s->stop = false;
    s->text = d;
    launch(s, s->scanned_to, doc_size(d));
}

void search_stop(search *s)
{
    join_all(s);
    s->drawing.reset();
    s->run.reset();
    s->queries.clear();
    s->kept.clear();
    s->rows.clear();
    s->pattern.clear();
    s->error.clear();
    s->text = doc{};
    s->progress = {};
    s->scanned_to = s->lines_before = 0;
    s->rows_stable = 0;
}

search::~search() { search_stop(this); }

bool search_active(const search &s) { return !s.queries.empty(); }

search_progress search_get(search *s)
{
    std::lock_guard<std::mutex> lock(s->m);
    return s->progress;
}

void search_take_rows(search *s, std::vector<search_row> *out)
{
    std::lock_guard<std::mutex> lock(s->m);
    const size_t keep = std::min({out->size(), s->rows_stable, s->rows.size()});
    out->resize(keep);
    out->insert(out->end(), s->rows.begin() + (ptrdiff_t)keep, s->rows.end());
    s->rows_stable = s->rows.size();
}

int search_next_known(search *s, uint64_t pos, bool forward, uint64_t *at)
{
    if (!search_active(*s))
        return SEARCH_NONE;
    std::lock_guard<std::mutex> lock(s->m);
    const std::vector<uint64_t> &k = s->kept;
    const bool cut = k.size() >= SEARCH_KEEP;
    auto it = std::lower_bound(k.begin(), k.end(), pos);
    if (forward) {
        if (it != k.end())
            return *at = *it, SEARCH_FOUND;
        return cut ? SEARCH_READ : s->progress.finished ? SEARCH_NONE : SEARCH_NOT_YET;
    }
    // Backward: every match before pos is known once the threads have passed it.
    if (!cut && !s->progress.finished && s->progress.done < pos)
        return SEARCH_NOT_YET;
    if (it == k.begin())
        return SEARCH_NONE;
    return *at = *--it, SEARCH_FOUND;
}

void search_between(search *s, const doc &d, uint64_t line, uint64_t line_end_at, uint64_t from, uint64_t to,
                    std::vector<search_match> *out)
{
    out->clear();
    if (!s->drawing)
        return;
    search_matcher &mt = *s->drawing;
    const char *b = doc_bytes(d, 0, 0).s;
    // A long line is read only a little past what is shown; its end is then no line's end.
    const uint64_t room = std::max<uint64_t>(mt.c->q.pattern.size(), 64 << 10);
    const uint64_t end = std::min({doc_size(d), line_end_at, to + room});
    const uint32_t opts = end < line_end_at ? PCRE2_NOTEOL : 0;
    search_match m;
    for (uint64_t at = from; at <= end && mt.in_line(b, line, end, at, &m, opts) == 1 && m.from < to;) {
        out->push_back(m);
        at = m.to > m.from ? m.to : m.from + 1;
    }
}

// The first match at or after from, read from the bytes line by line (on the caller's thread).
static bool find_from(search *s, const doc &d, uint64_t from, uint64_t *at)
{
    const char *b = doc_bytes(d, 0, 0).s;
    const uint64_t size = doc_size(d);
    from = std::min(from, size);
    search_matcher mt(&s->queries[0], SEARCH_MATCH_LIMIT);
    for (uint64_t ls = line_start(b, 0, from); ls < size;) {
        if (!mt.c->prefilter.empty()) {  // straight to the next line holding the literal
            const uint64_t cand = find_candidate(mt, b, std::max(ls, from), size, s->stop);
            if (cand == UINT64_MAX)
                return false;
            ls = line_start(b, ls, cand);
        }
        const uint64_t le = line_end(b, ls, size);
        search_match m;
        for (uint64_t p = std::max(ls, from); p <= le && mt.in_line(b, ls, le, p, &m) == 1;
             p = m.to > m.from ? m.to : m.from + 1)
            if (m.from >= from) {
                *at = m.from;
                return true;
            }
        ls = le + 1;
    }
    return false;
}

bool search_next(search *s, const doc &d, uint64_t pos, bool forward, uint64_t *at)
{
    if (!search_active(*s))
        return false;
    uint64_t from;
    {
        std::lock_guard<std::mutex> lock(s->m);
        const std::vector<uint64_t> &k = s->kept;
        auto it = std::lower_bound(k.begin(), k.end(), pos);
        if (!forward) {
            if (it == k.begin())
                return false;
            *at = *--it;
            return true;
        }
        if (it != k.end()) {
            *at = *it;
            return true;
        }
        // Past what is kept, or not found yet: straight from the bytes. While the kept positions
        // are not cut short they hold every match before where the threads have reached, so the
        // bytes are read only from there (to the end of a doc that grew since the search began).
        from = k.empty() ? pos : std::max(pos, k.back() + 1);
        if (k.size() < SEARCH_KEEP)
            from = std::max(from, s->progress.done);
    }
    return find_from(s, d, from, at);
}

std::shared_ptr<search_matcher> search_matcher_new(const search_compiled *c, uint32_t limit)
{
    return std::make_shared<search_matcher>(c, limit);
}

bool search_line_matches(search_matcher *mt, const doc &d, uint64_t line, uint64_t line_end_at, uint64_t from,
                         uint64_t to, std::vector<search_match> *out)
{
    out->clear();
    const char *b = doc_bytes(d, 0, 0).s;
    const uint64_t room = std::max<uint64_t>(mt->c->q.pattern.size(), 64 << 10);
    const uint64_t end = std::min({doc_size(d), line_end_at, to + room});
    const uint32_t opts = end < line_end_at ? PCRE2_NOTEOL : 0;
    search_match m;
    for (uint64_t at = from; at <= end;) {
        const int r = mt->in_line(b, line, end, at, &m, opts);
        if (r < 0)
            return false;
        if (r == 0 || m.from >= to)
            break;
        out->push_back(m);
        at = m.to > m.from ? m.to : m.from + 1;
    }
    return true;
}
