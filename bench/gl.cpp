// bench_gl — the renderer's per-frame figures, on one renderer started with ren_init in a
// 500 x 500 window like the program's. Needs an X display (DISPLAY). Every timed iteration that
// makes GL calls ends with glFinish, so the software renderer's work is inside the figure.
//
//   - a bare frame (viewport, scissor, clear) against one ren_render_text of the program's text;
//   - 4,452 cached ASCII glyphs (42 lines of 106) per call, whole, layout only, upload + draw;
//   - the atlas's GL work: the texture's creation, one whole-atlas re-upload, the shader build
//     (alone, and with the first draw that makes the software renderer compile it);
//   - a one-glyph draw that hits the cache against one that misses (rasterise, insert,
//     whole-atlas upload, PNG rewrite). The misses recycle the cache's cells, so they run last;
//   - a long text that outruns the atlas, with its misses and draws counted per call.
#include "gl_main.hpp"

#include "font.hpp"
#include "ren_private.hpp"

#include <dlfcn.h>

namespace {

long long gl_draws, gl_uploads;  // glDrawArrays and glTexSubImage2D calls so far

}  // namespace

// These definitions take the place of the GL library's for this program: each counts its call
// and hands it on.
extern "C" void GLAPIENTRY glDrawArrays(GLenum mode, GLint first, GLsizei count)
{
    using fn = void(GLAPIENTRY *)(GLenum, GLint, GLsizei);
    static const fn real = (fn)dlsym(RTLD_NEXT, "glDrawArrays");
    gl_draws++;
    real(mode, first, count);
}

extern "C" void GLAPIENTRY glTexSubImage2D(GLenum target, GLint level, GLint x, GLint y, GLsizei w,
                                           GLsizei h, GLenum format, GLenum type, const void *pixels)
{
    using fn = void(GLAPIENTRY *)(GLenum, GLint, GLint, GLint, GLsizei, GLsizei, GLenum, GLenum,
                                  const void *);
    static const fn real = (fn)dlsym(RTLD_NEXT, "glTexSubImage2D");
    gl_uploads++;
    real(target, level, x, y, w, h, format, type, pixels);
}

namespace {

const char *const TEXT = bench_program_text;
constexpr int LINES = BENCH_LINES, COLUMNS = BENCH_COLUMNS;
std::string big_text() { return bench_big_text(); }

void BM_bare_frame(benchmark::State &state)
{
    for (auto _ : state) {
        glViewport(0, 0, ren.width, ren.height);
        glScissor(0, 0, ren.width, ren.height);
        glClear(GL_COLOR_BUFFER_BIT);
        glFinish();
    }
}
BENCHMARK(BM_bare_frame)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_redraw(benchmark::State &state)
{
    for (auto _ : state) {
        ren_render_text(TEXT, 0, 0, 100, 100, 12);
        glFinish();
    }
    state.SetItemsProcessed(state.iterations() * 31);
}
BENCHMARK(BM_redraw)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_text_draw(benchmark::State &state)
{
    static const std::string text = big_text();
    for (auto _ : state) {
        ren_render_text(text.c_str(), 0, 0, 100, 100, 12);
        glFinish();
    }
    state.SetItemsProcessed(state.iterations() * LINES * COLUMNS);
}
BENCHMARK(BM_text_draw)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Pushing the vertices only: no GL call is made while every glyph is cached.
void BM_text_layout(benchmark::State &state)
{
    static const std::string text = big_text();
    for (auto _ : state) {
        ren_layout_text(text.c_str(), 0, 0);
        vtstack_clear(&ren.font_stack);
    }
    state.SetItemsProcessed(state.iterations() * LINES * COLUMNS);
}
BENCHMARK(BM_text_layout)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_text_upload_draw(benchmark::State &state)
{
    static const std::string text = big_text();
    ren_layout_text(text.c_str(), 0, 0);
    if (ren.font_stack.idx != 6 * LINES * COLUMNS)
        state.SkipWithError("layout pushed an unexpected number of vertices");
    for (auto _ : state) {
        ren_draw_font_stack(true);
        glFinish();
    }
    vtstack_clear(&ren.font_stack);
    state.SetItemsProcessed(state.iterations() * LINES * COLUMNS);
}
BENCHMARK(BM_text_upload_draw)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The start-up's first upload: creating the atlas texture from the pixels.
void BM_atlas_create(benchmark::State &state)
{
    for (auto _ : state) {
        GLuint t = ren_texturer_rect((const char *)ren.font->atlas, (int)ren.font->width,
                                     (int)ren.font->height, GL_LINEAR, GL_LINEAR);
        glFinish();
        state.PauseTiming();
        glDeleteTextures(1, &t);
        state.ResumeTiming();
    }
    glBindTexture(GL_TEXTURE_RECTANGLE, ren.font_texture);
}
BENCHMARK(BM_atlas_create)->Unit(benchmark::kMicrosecond)->UseRealTime();

// One whole-atlas re-upload, the GL half of update_font_texture.
void BM_atlas_upload(benchmark::State &state)
{
    for (auto _ : state) {
        glTexSubImage2D(GL_TEXTURE_RECTANGLE, 0, 0, 0, (GLsizei)ren.font->width,
                        (GLsizei)ren.font->height, GL_RED, GL_UNSIGNED_BYTE, ren.font->atlas);
        glFinish();
    }
    state.SetBytesProcessed(state.iterations() * (int64_t)ren.font->width * ren.font->height);
}
BENCHMARK(BM_atlas_upload)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_shader_build(benchmark::State &state)
{
    for (auto _ : state) {
        GLuint p = ren_compile_program("./font_vertshader.glsl", "./font_fragshader.glsl");
        glFinish();
        state.PauseTiming();
        glDeleteProgram(p);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_shader_build)->Unit(benchmark::kMillisecond)->UseRealTime();

// The software renderer compiles a program's machine code at its first draw, not at the link:
// a new program of the same sources, then the program's text drawn once with it.
void BM_shader_build_first_draw(benchmark::State &state)
{
    const GLuint own = ren.font_prog;
    for (auto _ : state) {
        ren.font_prog = ren_compile_program("./font_vertshader.glsl", "./font_fragshader.glsl");
        ren_render_text(TEXT, 0, 0, 100, 100, 12);
        glFinish();
        state.PauseTiming();
        glDeleteProgram(ren.font_prog);
        ren.font_prog = own;
        state.ResumeTiming();
    }
}
BENCHMARK(BM_shader_build_first_draw)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_glyph_hit_draw(benchmark::State &state)
{
    for (auto _ : state) {
        ren_render_text("A", 0, 0, 100, 100, 12);
        glFinish();
    }
}
BENCHMARK(BM_glyph_hit_draw)->Unit(benchmark::kMicrosecond)->UseRealTime();

// One glyph the atlas does not hold, drawn: every iteration is a miss.
void BM_glyph_miss_draw(benchmark::State &state)
{
    static std::vector<std::string> texts;
    if (texts.empty())
        for (uint32_t c : bench_new_codes())
            texts.push_back(bench_utf8(c));
    static size_t i = 0;
    for (auto _ : state) {
        ren_render_text(texts[i++ % texts.size()].c_str(), 0, 0, 100, 100, 12);
        glFinish();
    }
}
BENCHMARK(BM_glyph_miss_draw)->Unit(benchmark::kMicrosecond)->UseRealTime();

// 2,000 glyphs (50 lines of 40) from 300 codepoints, four of each in a row, more than the cache
// holds at once: the call misses often, and draws again whenever a new glyph takes a cell that
// its quads not yet drawn sample. The timed figure is the call. Right after each call its
// mandated work is run alone and timed apart: the same lookups in the same order, so the cache
// makes the same kind of misses, and for each miss the rasterisation, the whole-atlas upload and
// the PNG rewrite, but no layout and no draw. The pairing keeps the machine's load alike for
// both. Misses, draws and the mandated time per call go to main's report.
constexpr int CHURN_GLYPHS = 2000, CHURN_CODES = 300, CHURN_RUN = 4;
struct churn_totals {
    long long calls, misses, draws, mandated_ns;
};
churn_totals churn;

void BM_churn_draw(benchmark::State &state)
{
    static std::vector<uint32_t> codes;
    static std::string text;
    if (codes.empty()) {
        const std::vector<uint32_t> all = bench_new_codes();
        for (int i = 0; i < CHURN_GLYPHS; i++) {
            codes.push_back(all[(size_t)(i / CHURN_RUN) % CHURN_CODES]);
            if (i > 0 && i % 40 == 0)
                text += '\n';
            text += bench_utf8(codes.back());
        }
    }
    for (auto _ : state) {
        const long long draws = gl_draws, uploads = gl_uploads;
        const long long t0 = bench_now_ns();
        ren_render_text(text.c_str(), 0, 0, 100, 100, 12);
        glFinish();
        const long long t1 = bench_now_ns();
        churn.draws += gl_draws - draws;
        churn.misses += gl_uploads - uploads;
        for (uint32_t c : codes) {
            int updated = 0;
            font_get_glyph_texture(ren.font, c, &updated);
            if (updated)
                update_font_texture();
        }
        glFinish();
        churn.mandated_ns += bench_now_ns() - t1;
        churn.calls++;
        state.SetIterationTime((double)(t1 - t0) / 1e9);
    }
    state.SetItemsProcessed(state.iterations() * CHURN_GLYPHS);
}
BENCHMARK(BM_churn_draw)->Unit(benchmark::kMillisecond)->UseManualTime()->Repetitions(3);

// The long text's counts, averaged per call, after the benchmarks' report.
void report_churn()
{
    if (!churn.calls)
        return;
    const double n = (double)churn.calls;
    fprintf(stderr, "churn_per_call: misses=%.1f draws=%.1f mandated_ms=%.1f\n",
            (double)churn.misses / n, (double)churn.draws / n, (double)churn.mandated_ns / 1e6 / n);
}

}  // namespace

int main(int argc, char **argv)
{
    return bench_gl_main(argc, argv, "bench_gl", 500, 500, report_churn);
}
