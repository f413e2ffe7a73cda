// bench_font — the font atlas's share of the work, without a GL context: loading (95 glyph
// rasterisations), the 11 glyphs the first redraw adds, one miss and its parts (the glyph
// check, the stb_truetype rasterisation alone, the cache insert) and one PNG write of the atlas.
// The glyph check and the rasterisation are also timed for a CFF font.
//
// The glyph cache is one per process, so the order matters: the benchmarks that load and free
// their own atlas run first, then one atlas stays loaded for the rest, and the cache-only
// benchmark, which recycles cells under that atlas, runs last.
#include "bench_util.hpp"
#include "codes.hpp"

#include "cache.hpp"
#include "font.hpp"
#include "sfnt.hpp"

#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#define STBTT_STATIC
#define STB_TRUETYPE_IMPLEMENTATION
#include <stb/stb_truetype.h>

namespace {

const char *const FONT = "./monospace.ttf";

// What the renderer's start-up asks of the atlas: load, then the program text's 11 new glyphs.
void BM_startup_glyphs(benchmark::State &state)
{
    for (auto _ : state) {
        font_atlas *a = font_init();
        font_load(a, FONT, 20);
        for (uint32_t c : bench_text_codes)
            benchmark::DoNotOptimize(font_get_glyph_texture(a, c, nullptr));
        font_free(a);
    }
    state.SetItemsProcessed(state.iterations() * 106);
}
BENCHMARK(BM_startup_glyphs)->Unit(benchmark::kMillisecond);

void BM_font_load(benchmark::State &state)
{
    for (auto _ : state) {
        font_atlas *a = font_init();
        font_load(a, FONT, 20);
        font_free(a);
    }
    state.SetItemsProcessed(state.iterations() * 95);
}
BENCHMARK(BM_font_load)->Unit(benchmark::kMillisecond);

// The atlas the remaining benchmarks share, as the program has it after its first redraw.
font_atlas *loaded()
{
    static font_atlas *a = [] {
        font_atlas *n = font_init();
        if (font_load(n, FONT, 20) != 0)
            abort();
        for (uint32_t c : bench_text_codes)
            font_get_glyph_texture(n, c, nullptr);
        return n;
    }();
    return a;
}

// One of the twelve start-up writes of "./atlas.png", with stb_image_write's default settings.
void BM_png_write(benchmark::State &state)
{
    font_atlas *a = loaded();
    for (auto _ : state)
        font_dump(a, "./atlas.png");
    state.SetLabel(std::to_string(std::filesystem::file_size("./atlas.png")) + " bytes");
}
BENCHMARK(BM_png_write)->Unit(benchmark::kMillisecond);

// A font file as stb_truetype reads it, with the cell size the atlas gives it at 20 pixels and
// the glyphs of start-up: printable ASCII first, then the program text's 11 others.
struct bench_glyphs {
    std::vector<unsigned char> bytes;
    stbtt_fontinfo info;
    float scale;
    int cell_w, cell_h;
    std::vector<int> glyphs;
};

bool read_glyphs(const char *path, bench_glyphs *f);

// Each font read once, kept for every run of the benchmarks that use it; null, and the benchmark
// skipped, when it cannot be read.
const bench_glyphs *glyphs_of(const char *path, benchmark::State &state)
{
    static std::map<std::string, bench_glyphs> fonts;
    auto it = fonts.find(path);
    if (it == fonts.end()) {
        it = fonts.emplace(path, bench_glyphs{}).first;
        if (!read_glyphs(path, &it->second))
            it->second.bytes.clear();
    }
    if (it->second.bytes.empty()) {
        state.SkipWithError("cannot read the font");
        return nullptr;
    }
    return &it->second;
}

bool read_glyphs(const char *path, bench_glyphs *f)
{
    std::ifstream in(path, std::ios::binary);
    f->bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (f->bytes.empty() || !stbtt_InitFont(&f->info, f->bytes.data(), 0))
        return false;
    f->scale = stbtt_ScaleForPixelHeight(&f->info, 20.0f);
    int x0, y0, x1, y1;
    stbtt_GetFontBoundingBox(&f->info, &x0, &y0, &x1, &y1);
    int d = (int)((float)(-y0) * f->scale);
    f->cell_w = (int)((float)x1 * f->scale - (float)x0 * f->scale);
    f->cell_h = (int)(((float)y1 * f->scale + (float)d) - ((float)y0 * f->scale + (float)d));
    for (int c = 32; c <= 126; c++)
        f->glyphs.push_back(stbtt_FindGlyphIndex(&f->info, c));
    for (uint32_t c : bench_text_codes)
        f->glyphs.push_back(stbtt_FindGlyphIndex(&f->info, (int)c));
    return true;
}

// The stb_truetype calls of one miss, alone, over the 106 glyphs of start-up.
void rasterise(benchmark::State &state, const char *path)
{
    const bench_glyphs *fp = glyphs_of(path, state);
    if (!fp)
        return;
    const bench_glyphs &f = *fp;
    std::vector<uint8_t> bitmap((size_t)f.cell_w * f.cell_h);
    size_t i = 0;
    for (auto _ : state) {
        int g = f.glyphs[i++ % f.glyphs.size()];
        int x0, y0, x1, y1, adv, lsb;
        stbtt_GetGlyphBitmapBoxSubpixel(&f.info, g, f.scale, f.scale, 0, 0, &x0, &y0, &x1, &y1);
        stbtt_GetGlyphHMetrics(&f.info, g, &adv, &lsb);
        stbtt_MakeGlyphBitmapSubpixel(&f.info, bitmap.data(), f.cell_w, f.cell_h, f.cell_w, f.scale,
                                      f.scale, 0, 0, g);
        benchmark::DoNotOptimize(bitmap.data());
    }
}

// The font module's safety check of one glyph's outline, run before each rasterisation, over
// printable ASCII.
void glyph_check(benchmark::State &state, const char *path)
{
    const bench_glyphs *fp = glyphs_of(path, state);
    if (!fp)
        return;
    const bench_glyphs &f = *fp;
    size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(sfnt_glyph_ok(f.bytes.data(), f.bytes.size(), f.glyphs[i++ % 95], f.scale));
}

// The delivered TrueType font, and a CFF one: Inconsolata, whose glyphs stb draws from Type 2
// charstrings.
const char *const CFF_FONT = "/usr/share/fonts/truetype/inconsolata/Inconsolata.otf";
void BM_rasterise(benchmark::State &state) { rasterise(state, FONT); }
void BM_glyph_check(benchmark::State &state) { glyph_check(state, FONT); }
void BM_rasterise_cff(benchmark::State &state) { rasterise(state, CFF_FONT); }
void BM_glyph_check_cff(benchmark::State &state) { glyph_check(state, CFF_FONT); }
BENCHMARK(BM_rasterise)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_glyph_check)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_rasterise_cff)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_glyph_check_cff)->Unit(benchmark::kMicrosecond);

void BM_glyph_hit(benchmark::State &state)
{
    font_atlas *a = loaded();
    uint32_t c = 32;
    for (auto _ : state) {
        benchmark::DoNotOptimize(font_get_glyph_texture(a, c, nullptr));
        c = c == 126 ? 32 : c + 1;
    }
}
BENCHMARK(BM_glyph_hit)->Unit(benchmark::kMicrosecond);

// A whole miss in the atlas: check, rasterise, copy into the cell, insert into the cache.
void BM_glyph_miss(benchmark::State &state)
{
    font_atlas *a = loaded();
    static const std::vector<uint32_t> codes = bench_new_codes();
    static size_t i = 0;
    int updated = 0, misses = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(font_get_glyph_texture(a, codes[i++ % codes.size()], &updated));
        misses += updated;
    }
    char label[48];
    snprintf(label, sizeof label, "miss rate %.3f", state.iterations() ? (double)misses / (double)state.iterations() : 0.0);
    state.SetLabel(label);  // a label, since the CSV report wants the same counters in every row
}
BENCHMARK(BM_glyph_miss)->Unit(benchmark::kMicrosecond);

// The cache's part of a miss alone: a free slot, then the insert.
void BM_cache_insert(benchmark::State &state)
{
    loaded();
    font_glyph g = {};
    uint32_t code = 0x10000;
    for (auto _ : state) {
        g.codepoint = code;
        code = code == 0x10FFF ? 0x10000 : code + 1;
        benchmark::DoNotOptimize(cache_insert(&g, cache_get()));
    }
}
BENCHMARK(BM_cache_insert)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    std::string dir = bench_run_folder(TEXTRENDER_RUN_DIR);
    if (dir.empty())
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    bench_run_folder_remove(dir);
    return 0;
}
