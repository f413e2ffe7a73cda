// bench_font — the font atlas's share of the work, without a GL context: loading (95 glyph
// rasterisations), the 11 glyphs the first redraw adds, one miss and its parts (the glyph
// check, the stb_truetype rasterisation alone, the cache insert) and one PNG write of the atlas.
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

// The stb_truetype calls of one miss, alone, over the 106 glyphs of start-up.
void BM_rasterise(benchmark::State &state)
{
    font_atlas *a = loaded();
    stbtt_fontinfo info;
    if (!stbtt_InitFont(&info, (const unsigned char *)a->file, 0)) {
        state.SkipWithError("stbtt_InitFont failed");
        return;
    }
    float scale = stbtt_ScaleForPixelHeight(&info, 20.0f);
    std::vector<uint8_t> bitmap((size_t)a->glyph_max_w * a->glyph_max_h);
    std::vector<int> glyphs;
    for (int c = 32; c <= 126; c++)
        glyphs.push_back(stbtt_FindGlyphIndex(&info, c));
    for (uint32_t c : bench_text_codes)
        glyphs.push_back(stbtt_FindGlyphIndex(&info, (int)c));
    size_t i = 0;
    for (auto _ : state) {
        int g = glyphs[i++ % glyphs.size()];
        int x0, y0, x1, y1, adv, lsb;
        stbtt_GetGlyphBitmapBoxSubpixel(&info, g, scale, scale, 0, 0, &x0, &y0, &x1, &y1);
        stbtt_GetGlyphHMetrics(&info, g, &adv, &lsb);
        stbtt_MakeGlyphBitmapSubpixel(&info, bitmap.data(), (int)a->glyph_max_w, (int)a->glyph_max_h,
                                      (int)a->glyph_max_w, scale, scale, 0, 0, g);
        benchmark::DoNotOptimize(bitmap.data());
    }
}
BENCHMARK(BM_rasterise)->Unit(benchmark::kMicrosecond);

// The font module's safety check of one glyph's outline, run before each rasterisation.
void BM_glyph_check(benchmark::State &state)
{
    font_atlas *a = loaded();
    stbtt_fontinfo info;
    stbtt_InitFont(&info, (const unsigned char *)a->file, 0);
    float scale = stbtt_ScaleForPixelHeight(&info, 20.0f);
    std::vector<int> glyphs;
    for (int c = 32; c <= 126; c++)
        glyphs.push_back(stbtt_FindGlyphIndex(&info, c));
    size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(sfnt_glyph_ok((const unsigned char *)a->file, (size_t)a->file_size,
                                               glyphs[i++ % glyphs.size()], scale));
}
BENCHMARK(BM_glyph_check)->Unit(benchmark::kMicrosecond);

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
