// bench_view_scale — textview's text at scale, each beside its floor in the same run. No window.
// A 1 GiB file of log-like lines is written to a temporary folder first (so it is in the page
// cache, as a log being viewed is) and removed at the end.
//
//   - line counting: doc_open and the counting thread to the end, against memchr finding every
//     line feed in a fresh mapping of the same file (the same page faults), one core each;
//   - search: a pattern counted over the whole file by the search thread, exact and either
//     case, against memmem counting the same pattern over the same mapped bytes; and either case
//     against exact case on one pattern whose capital forms the text lacks, beside grep -Fic;
//   - the end: doc_open and the last page read back from the end, before the count is done;
//   - the index's memory per GiB, the resident memory with the file open and counted (anonymous,
//     and the file's own pages), and the process's peak, to standard error as
//     "view_scale: key=value" lines.
#include "bench_util.hpp"

#include "doc.hpp"
#include "search.hpp"
#include "state.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

constexpr uint64_t SIZE = 1ull << 30;
std::string dir, path;

// A GiB of lines like a service's log; "Needle" once in about 500 lines.
void write_big()
{
    char tmpl[] = "/var/tmp/textview-scale-XXXXXX";
    dir = mkdtemp(tmpl) ? tmpl : "/tmp";
    path = dir + "/big.log";
    std::string block;
    for (int i = 0; block.size() < (1 << 20); i++) {
        block += "2026-12-24 18:00:" + std::to_string(10 + i % 50) + " host service[" + std::to_string(i) +
                 "]: a message of a usual length";
        block += i % 500 == 7 ? " with a Needle in it\n" : "\n";
    }
    FILE *f = fopen(path.c_str(), "w");
    for (uint64_t at = 0; f && at < SIZE; at += block.size())
        fwrite(block.data(), 1, (size_t)std::min<uint64_t>(block.size(), SIZE - at), f);
    if (!f || fclose(f) != 0)
        abort();
}

void wait_counted(doc *d)
{
    while (!doc_counted(*d)) {
        doc_refresh(d);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

void set_bytes(benchmark::State &state) { state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)SIZE); }

void BM_scale_count(benchmark::State &state)
{
    size_t index = 0;
    long anon_kb = 0, file_kb = 0;
    for (auto _ : state) {
        doc d;
        if (doc_open(&d, path.c_str()) != DOC_OK)
            abort();
        wait_counted(&d);
        index = doc_index_bytes(d);
        anon_kb = bench_status_kb(0, "RssAnon"), file_kb = bench_status_kb(0, "RssFile");
        benchmark::DoNotOptimize(doc_lines(d));
    }
    set_bytes(state);
    fprintf(stderr, "view_scale: index_bytes_per_gib=%zu counted_anon_kb=%ld counted_file_kb=%ld\n", index, anon_kb,
            file_kb);
}
BENCHMARK(BM_scale_count)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor: the same file mapped afresh, every line feed found by memchr.
template <class F>
void over_mapping(F f)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const char *b = (const char *)mmap(nullptr, SIZE, PROT_READ, MAP_SHARED, fd, 0);
    if (b == MAP_FAILED)
        abort();
    f(b);
    munmap((void *)b, SIZE);
    close(fd);
}

void BM_scale_count_memchr(benchmark::State &state)
{
    for (auto _ : state)
        over_mapping([](const char *b) {
            uint64_t n = 0;
            for (const char *p = b, *end = b + SIZE; (p = (const char *)memchr(p, '\n', (size_t)(end - p))); p++)
                n++;
            benchmark::DoNotOptimize(n);
        });
    set_bytes(state);
}
BENCHMARK(BM_scale_count_memchr)->Unit(benchmark::kMillisecond)->UseRealTime();

doc &open_doc()
{
    static doc d;
    if (!d.store) {
        doc_open(&d, path.c_str());
        wait_counted(&d);
    }
    return d;
}

void run_search(benchmark::State &state, const char *pattern, bool fold, const char *tag = "")
{
    doc &d = open_doc();
    uint64_t matches = 0;
    for (auto _ : state) {
        search s;
        search_start(&s, d, pattern, fold, nullptr, nullptr);
        while (!search_get(&s).finished)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        matches = search_get(&s).matches;
    }
    set_bytes(state);
    fprintf(stderr, "view_scale: search_%s%s matches=%llu\n", fold ? "fold" : "exact", tag, (unsigned long long)matches);
}

void BM_scale_search_exact(benchmark::State &state) { run_search(state, "Needle", false); }
BENCHMARK(BM_scale_search_exact)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_scale_search_fold(benchmark::State &state) { run_search(state, "needle", true); }
BENCHMARK(BM_scale_search_fold)->Unit(benchmark::kMillisecond)->UseRealTime();

// Either case against exact case on the same pattern, once a block of the file: neither its 's'
// nor any of its letters is ever a capital in the text, so a scan for the capital form of a
// letter finds none and reads to the file's end.
constexpr char RARE[] = "service[7777]";

void BM_scale_search_exact_rare(benchmark::State &state) { run_search(state, RARE, false, "_rare"); }
BENCHMARK(BM_scale_search_exact_rare)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_scale_search_fold_rare(benchmark::State &state) { run_search(state, RARE, true, "_rare"); }
BENCHMARK(BM_scale_search_fold_rare)->Unit(benchmark::kMillisecond)->UseRealTime();

// The peer: GNU grep counting the lines that hold it in either case, a fixed string, in the C
// locale (ASCII case, as the viewer's), the file read from the page cache as ours is.
void BM_scale_grep_ic(benchmark::State &state)
{
    open_doc();
    const std::string cmd = "LC_ALL=C grep -Fic '" + std::string(RARE) + "' '" + path + "'";
    unsigned long long lines = 0;
    for (auto _ : state) {
        FILE *p = popen(cmd.c_str(), "r");
        if (!p || fscanf(p, "%llu", &lines) != 1 || pclose(p) != 0)
            abort();
    }
    set_bytes(state);
    fprintf(stderr, "view_scale: grep_ic lines=%llu\n", lines);
}
BENCHMARK(BM_scale_grep_ic)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_scale_search_memmem(benchmark::State &state)
{
    open_doc();
    for (auto _ : state)
        over_mapping([](const char *b) {
            uint64_t n = 0;
            for (const char *p = b, *end = b + SIZE; (p = (const char *)memmem(p, (size_t)(end - p), "Needle", 6)); p += 6)
                n++;
            benchmark::DoNotOptimize(n);
        });
    set_bytes(state);
}
BENCHMARK(BM_scale_search_memmem)->Unit(benchmark::kMillisecond)->UseRealTime();

// Open, then the last page as G shows it: read back from the end, each of its lines found.
void BM_scale_end(benchmark::State &state)
{
    for (auto _ : state) {
        doc d;
        doc_open(&d, path.c_str());
        state_view v;
        v.line_h = 15, v.text_h = 1080, v.text_w = 1920;
        state_goto_end(&v, d);
        uint64_t pos = state_top_pos(v, d), next = 0, bytes = 0;
        for (int i = 0; i < 72 && pos < doc_size(d); i++, pos = next)
            bytes += doc_line_at(d, pos, &next).len;
        benchmark::DoNotOptimize(bytes);
        state.PauseTiming();
        doc_close(&d);  // stops the count, which is not the jump's
        state.ResumeTiming();
    }
}
BENCHMARK(BM_scale_end)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char **argv)
{
    write_big();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    fprintf(stderr, "view_scale: file_bytes=%llu peak_rss_kb=%ld\n", (unsigned long long)SIZE, bench_peak_rss_kb());
    doc_close(&open_doc());
    unlink(path.c_str());
    rmdir(dir.c_str());
    return 0;
}
