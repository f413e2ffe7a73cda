// bench_view_regex — the lines of a 1 GiB log that match a regular expression, counted by
// textview's search and, in the same run on the same file (written first, so it is in the page
// cache), by the candidate engines and by the greps:
//   - ours: the search's threads (PCRE2's JIT behind a literal prefilter, a chunk a core), on
//     the viewer's open file, and on the file opened afresh each time;
//   - PCRE2 (JIT), RE2 and Hyperscan alone, each over the whole file cut into one line-aligned
//     piece a core, each with its own optimisations and no prefilter of ours: the engine choice;
//   - ripgrep (`rg -c`) and GNU grep (`grep -cE`, C locale), as processes.
// Four patterns: a literal, a literal with a class (ERR.R), an anchored one (User5$), and a
// word in either case (\bwarning\b, smart case). And the filter: the time until its first page
// of rows is known (80 lines) and until all of them are (its row numbers from the doc's line
// index, as in the viewer, whose count is done by the time a filter is typed). Ours report their
// threads' processor time too (work_ms). Every count goes to standard error as
// "view_regex: case=N tool=NAME lines=COUNT", for the table and for checking they agree.
#include "bench_util.hpp"

#include "doc.hpp"
#include "search.hpp"

#include <benchmark/benchmark.h>

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#ifdef VIEW_REGEX_RE2
#include <re2/re2.h>
#endif
#ifdef VIEW_REGEX_HYPERSCAN
#include <hs.h>
#endif

#include <atomic>
#include <chrono>
#include <ctime>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

constexpr uint64_t SIZE = 1ull << 30;
std::string dir, path;

struct Case {
    const char *pattern;  // as typed in the viewer
    bool fold;            // smart case's answer
    const char *name;
};
const Case cases[] = {
    {"Needle", false, "literal"},
    {"ERR.R", false, "class"},
    {"User5$", false, "anchored"},
    {"\\bwarning\\b", true, "word, either case"},
};

// A GiB of lines like a service's log; each pattern matches about one line in 300 to 1,000,
// and near misses (User50, warnings, ERRXR lowercase) stand beside the matches.
void write_big()
{
    char tmpl[] = "/var/tmp/textview-regex-XXXXXX";
    dir = mkdtemp(tmpl) ? tmpl : "/tmp";
    path = dir + "/big.log";
    static const char *tails[] = {" with a Needle in it", " ERROR: disk full", " ERR0R in transfer", " err0r, quiet",
                                  " login by User5", " login by User50", " User5 logged out", " Warning: slow",
                                  " WARNING", " warnings: 3", " a warning."};
    std::string block;
    for (int i = 0; block.size() < (1 << 20); i++) {
        block += "2026-12-24 18:00:" + std::to_string(10 + i % 50) + " host service[" + std::to_string(i) +
                 "]: a message of a usual length";
        if (i % 97 == 5)
            block += tails[(i / 97) % 11];
        block += "\n";
    }
    FILE *f = fopen(path.c_str(), "w");
    for (uint64_t at = 0; f && at < SIZE; at += block.size())
        fwrite(block.data(), 1, (size_t)std::min<uint64_t>(block.size(), SIZE - at), f);
    if (!f || fclose(f) != 0)
        abort();
}

doc &open_doc()
{
    static doc d;
    if (doc_size(d) == 0 && doc_open(&d, path.c_str()) != DOC_OK)
        abort();
    while (!doc_counted(d))  // counted, as the viewer's file is by the time a filter is typed
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return d;
}

void report(int c, const char *tool, uint64_t lines)
{
    fprintf(stderr, "view_regex: case=%d tool=%s lines=%llu\n", c, tool, (unsigned long long)lines);
}

void set_bytes(benchmark::State &state) { state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)SIZE); }

// The process's processor time, every thread's: on a machine shared with other work the wall
// time of threads that fill every core varies with the load, their work much less.
double process_cpu_ms()
{
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Reports the work per iteration as the counter "work_ms" (all threads' processor time).
struct work_counter {
    benchmark::State &state;
    double start = process_cpu_ms();
    ~work_counter()
    {
        state.counters["work_ms"] = (process_cpu_ms() - start) / (double)std::max<benchmark::IterationCount>(1, state.iterations());
    }
};

void BM_regex_ours(benchmark::State &state)
{
    const Case &c = cases[state.range(0)];
    uint64_t lines = 0;
    open_doc();
    work_counter work{state};
    for (auto _ : state) {
        search s;
        search_query q;
        q.pattern = c.pattern, q.fold = c.fold;
        if (!search_start_queries(&s, open_doc(), {q}, false, nullptr, nullptr))
            abort();
        while (!search_get(&s).finished)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        lines = search_get(&s).lines;
    }
    set_bytes(state);
    report((int)state.range(0), "ours", lines);
}
BENCHMARK(BM_regex_ours)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same with the file opened afresh each time (mapped anew, every page faulted in again, as a
// grep that opens the file pays), its line count left for later.
void BM_regex_ours_fresh(benchmark::State &state)
{
    const Case &c = cases[state.range(0)];
    uint64_t lines = 0;
    for (auto _ : state) {
        doc d;
        if (doc_open(&d, path.c_str(), DOC_COUNT_LATER) != DOC_OK)
            abort();
        search s;
        search_query q;
        q.pattern = c.pattern, q.fold = c.fold;
        if (!search_start_queries(&s, d, {q}, false, nullptr, nullptr))
            abort();
        while (!search_get(&s).finished)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        lines = search_get(&s).lines;
        state.PauseTiming();
        search_stop(&s);
        doc_close(&d);
        state.ResumeTiming();
    }
    set_bytes(state);
    report((int)state.range(0), "ours_fresh", lines);
}
BENCHMARK(BM_regex_ours_fresh)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime();

// The file cut into one piece a core at line starts; count(piece) is summed.
uint64_t on_all_cores(const std::function<uint64_t(const char *, size_t)> &count)
{
    const char *b = doc_bytes(open_doc(), 0, 0).s;
    const unsigned n = std::max(1u, std::thread::hardware_concurrency());
    std::vector<uint64_t> cut(n + 1, SIZE), got(n);
    cut[0] = 0;
    for (unsigned i = 1; i < n; i++) {
        const char *nl = (const char *)memchr(b + SIZE / n * i, '\n', SIZE - SIZE / n * i);
        cut[i] = nl ? (uint64_t)(nl - b) + 1 : SIZE;
    }
    std::vector<std::thread> t;
    for (unsigned i = 0; i < n; i++)
        t.emplace_back([&, i] { got[i] = count(b + cut[i], (size_t)(cut[i + 1] - cut[i])); });
    uint64_t sum = 0;
    for (unsigned i = 0; i < n; i++)
        t[i].join(), sum += got[i];
    return sum;
}

// The line after the one holding at, in p[0, n).
size_t next_line(const char *p, size_t n, size_t at)
{
    const char *nl = (const char *)memchr(p + at, '\n', n - at);
    return nl ? (size_t)(nl - p) + 1 : n;
}

void BM_regex_pcre2(benchmark::State &state)
{
    const Case &c = cases[state.range(0)];
    int err;
    PCRE2_SIZE off;
    pcre2_code *re = pcre2_compile((PCRE2_SPTR)c.pattern, PCRE2_ZERO_TERMINATED,
                                   PCRE2_MULTILINE | (c.fold ? PCRE2_CASELESS : 0u), &err, &off, nullptr);
    if (!re || pcre2_jit_compile(re, PCRE2_JIT_COMPLETE) != 0)
        abort();
    uint64_t lines = 0;
    for (auto _ : state)
        lines = on_all_cores([&](const char *p, size_t n) {
            pcre2_match_data *md = pcre2_match_data_create_from_pattern(re, nullptr);
            uint64_t k = 0;
            for (size_t at = 0; at < n && pcre2_jit_match(re, (PCRE2_SPTR)p, n, at, 0, md, nullptr) > 0; k++)
                at = next_line(p, n, pcre2_get_ovector_pointer(md)[0]);
            pcre2_match_data_free(md);
            return k;
        });
    pcre2_code_free(re);
    set_bytes(state);
    report((int)state.range(0), "pcre2", lines);
}
BENCHMARK(BM_regex_pcre2)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef VIEW_REGEX_RE2
void BM_regex_re2(benchmark::State &state)
{
    const Case &c = cases[state.range(0)];
    RE2::Options o;
    o.set_case_sensitive(!c.fold);
    o.set_never_nl(false);
    o.set_posix_syntax(false);
    o.set_log_errors(false);
    RE2 re(std::string("(?m)") + c.pattern, o);
    if (!re.ok())
        abort();
    uint64_t lines = 0;
    for (auto _ : state)
        lines = on_all_cores([&](const char *p, size_t n) {
            uint64_t k = 0;
            re2::StringPiece text(p, n), m;
            for (size_t at = 0; at < n && re.Match(text, at, n, RE2::UNANCHORED, &m, 1); k++)
                at = next_line(p, n, (size_t)(m.data() - p));
            return k;
        });
    set_bytes(state);
    report((int)state.range(0), "re2", lines);
}
BENCHMARK(BM_regex_re2)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

#ifdef VIEW_REGEX_HYPERSCAN
struct hs_scan_state {
    size_t end;
};
int hs_on_match(unsigned, unsigned long long, unsigned long long to, unsigned, void *ctx)
{
    ((hs_scan_state *)ctx)->end = (size_t)to;
    return 1;  // stop: the scan starts again at the next line
}

void BM_regex_hyperscan(benchmark::State &state)
{
    const Case &c = cases[state.range(0)];
    hs_database_t *db = nullptr;
    hs_compile_error_t *e = nullptr;
    if (hs_compile(c.pattern, HS_FLAG_MULTILINE | (c.fold ? HS_FLAG_CASELESS : 0u), HS_MODE_BLOCK, nullptr, &db, &e) !=
        HS_SUCCESS)
        abort();
    uint64_t lines = 0;
    for (auto _ : state)
        lines = on_all_cores([&](const char *p, size_t n) {
            hs_scratch_t *scratch = nullptr;
            hs_alloc_scratch(db, &scratch);
            uint64_t k = 0;
            for (size_t at = 0; at < n;) {
                hs_scan_state st{SIZE_MAX};
                hs_scan(db, p + at, (unsigned)std::min<size_t>(n - at, UINT32_MAX), 0, scratch, hs_on_match, &st);
                if (st.end == SIZE_MAX)
                    break;
                k++;
                at = next_line(p, n, at + (st.end ? st.end - 1 : 0));
            }
            hs_free_scratch(scratch);
            return k;
        });
    hs_free_database(db);
    set_bytes(state);
    report((int)state.range(0), "hyperscan", lines);
}
BENCHMARK(BM_regex_hyperscan)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

std::string quote(const std::string &s)
{
    std::string q = "'";
    for (char ch : s)
        q += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    return q + "'";
}

void BM_regex_rg(benchmark::State &state)
{
    const Case &c = cases[state.range(0)];
    const std::string cmd = std::string("rg -c ") + (c.fold ? "-i " : "") + "-e " + quote(c.pattern) + " " + quote(path);
    uint64_t lines = 0;
    for (auto _ : state)
        lines = bench_count_of(cmd);
    set_bytes(state);
    report((int)state.range(0), "rg", lines);
}
BENCHMARK(BM_regex_rg)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_regex_grep(benchmark::State &state)
{
    const Case &c = cases[state.range(0)];
    const std::string cmd = std::string("LC_ALL=C grep -cE ") + (c.fold ? "-i " : "") + "-e " + quote(c.pattern) +
                            " " + quote(path);
    uint64_t lines = 0;
    for (auto _ : state)
        lines = bench_count_of(cmd);
    set_bytes(state);
    report((int)state.range(0), "grep", lines);
}
BENCHMARK(BM_regex_grep)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime();

// The filter of ERR.R: until its first page of rows is known (range 0), or all of them (1).
void BM_filter(benchmark::State &state)
{
    const bool all = state.range(0) == 1;
    size_t rows = 0;
    open_doc();
    work_counter work{state};
    for (auto _ : state) {
        search s;
        search_query q;
        q.pattern = cases[1].pattern;
        search_start_queries(&s, open_doc(), {q}, true, nullptr, nullptr);
        std::vector<search_row> got;
        for (;;) {
            const search_progress p = search_get(&s);
            search_take_rows(&s, &got);
            rows = got.size();
            if (all ? p.finished : rows >= 80 || p.finished)
                break;
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        state.PauseTiming();
        search_stop(&s);
        state.ResumeTiming();
    }
    fprintf(stderr, "view_regex: filter=%s rows=%zu\n", all ? "all" : "first_page", rows);
}
BENCHMARK(BM_filter)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char **argv)
{
    write_big();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    doc_close(&open_doc());
    unlink(path.c_str());
    rmdir(dir.c_str());
    return 0;
}
