// bench_view_utf16 — a 1 GiB UTF-16 file beside the UTF-8 file of the same lines, in one run. No
// window. Both files are written to a temporary folder first (so they are in the page cache, as
// a log being viewed is) and removed at the end.
//
//   - ours: doc_open, the text read to its end (the UTF-16 file decoded to UTF-8 as it is read,
//     kept in memory and then in the spill file) and its lines counted, then a literal counted by
//     the search's threads: the time until the file is open, counted and searched;
//   - beside it, ripgrep counting the same literal in each file (it decodes UTF-16 by its mark),
//     and iconv piped into grep -c, the command-line way to search UTF-16 with grep.
// The counts go to standard error as "view_utf16: case=NAME lines=N matches=N" lines, for
// checking they agree.
#include "bench_util.hpp"

#include "doc.hpp"
#include "search.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include <unistd.h>

namespace {

constexpr uint64_t SIZE16 = 1ull << 30;  // the UTF-16 file's size, its mark included
std::string dir, path8, path16;
const char NEEDLE[] = "Needle";

// Lines like a service's log, one in 20 with a word beyond ASCII (Latin, Cyrillic, CJK, an
// emoji: two, three and four bytes in UTF-8, one or two units in UTF-16); NEEDLE once in about
// 500 lines. The block as UTF-8 and as UTF-16LE, made by hand from code points.
void make_block(std::string *u8, std::string *u16)
{
    static const char32_t *words[] = {U" Gr\u00fc\u00dfe", U" \u041f\u0440\u0438\u0432\u0435\u0442", U" \u65e5\u672c\u8a9e",
                                      U" \U0001F600 ok"};
    std::u32string text;
    for (int i = 0; text.size() < (256 << 10); i++) {
        const std::string head = "2026-12-24 18:00:" + std::to_string(10 + i % 50) + " host service[" + std::to_string(i) +
                                 "]: a message of a usual length";
        text.append(head.begin(), head.end());
        if (i % 20 == 3)
            text += words[(i / 20) % 4];
        if (i % 500 == 7)
            text += U" with a Needle in it";
        text += U'\n';
    }
    for (char32_t c : text) {
        if (c < 0x80) {
            *u8 += (char)c;
        } else if (c < 0x800) {
            *u8 += (char)(0xC0 | c >> 6), *u8 += (char)(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            *u8 += (char)(0xE0 | c >> 12), *u8 += (char)(0x80 | (c >> 6 & 0x3F)), *u8 += (char)(0x80 | (c & 0x3F));
        } else {
            *u8 += (char)(0xF0 | c >> 18), *u8 += (char)(0x80 | (c >> 12 & 0x3F));
            *u8 += (char)(0x80 | (c >> 6 & 0x3F)), *u8 += (char)(0x80 | (c & 0x3F));
        }
        auto unit = [&](uint32_t u) { *u16 += (char)(u & 0xFF), *u16 += (char)(u >> 8); };
        if (c < 0x10000) {
            unit((uint32_t)c);
        } else {
            unit(0xD800 + ((uint32_t)(c - 0x10000) >> 10));
            unit(0xDC00 + ((uint32_t)(c - 0x10000) & 0x3FF));
        }
    }
}

// Whole blocks up to SIZE16 (the UTF-16 file is a few bytes short of it, the UTF-8 file holds
// the same lines).
void write_files()
{
    char tmpl[] = "/var/tmp/textview-utf16-XXXXXX";
    dir = mkdtemp(tmpl) ? tmpl : "/tmp";
    path8 = dir + "/big8.log", path16 = dir + "/big16.log";
    std::string u8, u16;
    make_block(&u8, &u16);
    FILE *f8 = fopen(path8.c_str(), "w"), *f16 = fopen(path16.c_str(), "w");
    if (!f8 || !f16)
        abort();
    fwrite("\xff\xfe", 1, 2, f16);
    for (uint64_t at = 2; at + u16.size() <= SIZE16; at += u16.size()) {
        fwrite(u16.data(), 1, u16.size(), f16);
        fwrite(u8.data(), 1, u8.size(), f8);
    }
    if (fclose(f8) != 0 || fclose(f16) != 0)
        abort();
}

void report(const char *name, uint64_t lines, uint64_t matches)
{
    fprintf(stderr, "view_utf16: case=%s lines=%llu matches=%llu\n", name, (unsigned long long)lines,
            (unsigned long long)matches);
}

// Open, read to the end and counted, then NEEDLE counted.
void open_count_search(benchmark::State &state, const std::string &path, const char *name)
{
    uint64_t lines = 0, matches = 0;
    for (auto _ : state) {
        doc d;
        if (doc_open(&d, path.c_str()) != DOC_OK)
            abort();
        for (;;) {
            const bool read = !doc_streaming(d);  // before the refresh, which then takes the last size
            doc_refresh(&d);
            if (read && doc_counted(d))
                break;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        search s;
        search_start(&s, d, NEEDLE, false, nullptr, nullptr);
        while (!search_get(&s).finished)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        lines = doc_lines(d), matches = search_get(&s).matches;
        state.PauseTiming();
        search_stop(&s);
        doc_close(&d);
        state.ResumeTiming();
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)SIZE16);
    report(name, lines, matches);
}

void BM_utf8_ours(benchmark::State &state) { open_count_search(state, path8, "utf8_ours"); }
BENCHMARK(BM_utf8_ours)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_utf16_ours(benchmark::State &state) { open_count_search(state, path16, "utf16_ours"); }
BENCHMARK(BM_utf16_ours)->Unit(benchmark::kMillisecond)->UseRealTime();

void run_peer(benchmark::State &state, const std::string &cmd, const char *name)
{
    uint64_t lines = 0;
    for (auto _ : state)
        lines = bench_count_of(cmd);
    report(name, 0, lines);
}

void BM_utf8_rg(benchmark::State &state) { run_peer(state, "rg -c " + std::string(NEEDLE) + " " + path8, "utf8_rg"); }
BENCHMARK(BM_utf8_rg)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_utf16_rg(benchmark::State &state) { run_peer(state, "rg -c " + std::string(NEEDLE) + " " + path16, "utf16_rg"); }
BENCHMARK(BM_utf16_rg)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_utf16_iconv_grep(benchmark::State &state)
{
    run_peer(state, "iconv -f UTF-16 -t UTF-8 " + path16 + " | LC_ALL=C grep -c " + NEEDLE, "utf16_iconv_grep");
}
BENCHMARK(BM_utf16_iconv_grep)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char **argv)
{
    write_files();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    unlink(path8.c_str());
    unlink(path16.c_str());
    rmdir(dir.c_str());
    return 0;
}
