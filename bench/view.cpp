// bench_view — textview's frames, as its window draws them (the frame module), in a hidden
// 1920 x 1080 window with a core-profile 3.3 context, the delivered font at 12 px. Needs an X
// display. Every timed GL iteration ends with glFinish. Counts go to standard error as
// "view_<name>: key=value" lines.
//
//   - a full-HD page of a text file, scrolled by a line every frame, against its floor, the two
//     in turn (bench_pair): the frame's vertices sent to the library's buffer, cleared and drawn
//     in one call (its picture is checked against the frame's);
//   - the frame's build alone (the lines cut into pieces, their quads, the bars; no draw), per
//     glyph shown; and the same for a page of right-to-left lines (Hebrew with numbers and Latin,
//     ordered by the bidirectional algorithm, each cluster in its cells), beside the ASCII page;
//   - a page of 600 distinct glyphs (the library benchmark's, which the atlas holds after the
//     first frame), in turn with its required work (many_floor.hpp);
//   - one line of 100 MB scrolled sideways a column a frame, 50 MB into it, against one line of
//     4,000 glyphs scrolled the same way: the frame must not cost more for the long line;
//   - the frame's build with highlighters on (rules that match on every line), scrolled a line a
//     frame (one line new to the highlighters' cache a frame), a page drawn again unchanged, and
//     scrolled with the cache emptied every frame (every line matched anew), beside the same
//     build with none; and the settings and highlight files of a kept
//     session read and compiled (what a start adds);
//   - once, before the rest: tr_create's and tr_font_open's time with the context made, and the first two frames of a
//     40-line file, the first of which makes the software renderer build its machine code.
#include "bench_util.hpp"
#include "codes.hpp"

#include "frame.hpp"
#include "highlight.hpp"
#include "settings.hpp"
#include "state.hpp"

#include "lib_main.hpp"

#define STBTT_STATIC
#define STB_TRUETYPE_IMPLEMENTATION
#include <stb/stb_truetype.h>

#include "many_floor.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

constexpr int W = BENCH_LIB_W, H = BENCH_LIB_H;
const std::string status = "bench.txt  line 1/400  col 1  monospace.ttf 12 px  atlas 95/512  1.0 ms";

// 400 lines of printable ASCII in turn, each wider than the window.
doc wide_doc()
{
    std::string s;
    for (int r = 0, c = 0; r < 400; r++) {
        for (int i = 0; i < 300; i++, c++)
            s += (char)(33 + c % 94);
        s += '\n';
    }
    doc d;
    doc_set_text(&d, s.data(), s.size(), "bench.txt");
    return d;
}

// The face every scene draws with; set once the engine exists (bench_lib_main).
frame_face bench_face;

struct scene {
    doc d;
    state_view v;
    frame_geometry g;
};

scene make_scene(doc d)
{
    bench_face = {bench_engine, bench_font, BENCH_LIB_SIZE};
    scene s{std::move(d), {}, frame_layout(bench_face, W, H, 1)};
    s.v.text_w = s.g.text.w, s.v.text_h = s.g.text.h;
    s.v.line_h = tr_line_height(bench_engine, bench_font, BENCH_LIB_SIZE), s.v.column = tr_advance(bench_engine, bench_font, BENCH_LIB_SIZE, ' ');
    frame_measure(s.g.face, &s.v, s.d);
    return s;
}

// Glyphs a frame of s shows: the visible part of each line shown, and the status line.
int64_t glyphs_shown(const scene &s)
{
    const int64_t cols = s.g.text.w / s.v.column + 1, rows = s.g.text.h / s.v.line_h + 1;
    return cols * rows + (int64_t)status.size();
}

void scroll_a_line(scene *s)
{
    state_scroll_lines(&s->v, s->d, 1);
    if (state_top_line(s->v) >= 300)
        state_goto_line(&s->v, s->d, 1);
}

// The drawable's pixels as the last draw left them.
std::vector<unsigned char> read_back()
{
    std::vector<unsigned char> px((size_t)W * H * 4);
    glReadPixels(0, 0, W, H, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    return px;
}

// Every frame of the scrolled page has new vertices, so sending them is part of the floor: the
// first frame's, sent again to the library's buffer (bound by the frame) and drawn.
void BM_view_page_scrolled(benchmark::State &state)
{
    static scene s = make_scene(wide_doc());
    frame_draw(s.v, s.d, s.g, W, H, status);
    glFinish();
    const GLsizei count = bench_last_count;
    const std::vector<unsigned char> verts = bench_last_vertices(), want = read_back();
    glClear(GL_COLOR_BUFFER_BIT);
    glBufferSubData(GL_ARRAY_BUFFER, 0, (GLsizeiptr)verts.size(), verts.data());
    glDrawArrays(GL_POINTS, 0, count);
    glFinish();
    fprintf(stderr, "view_floor: same_picture=%d\n", read_back() == want ? 1 : 0);
    uint32_t draws = 0;
    bench_pair(state, "view_page_pair", [&] {
        scroll_a_line(&s);
        frame_draw(s.v, s.d, s.g, W, H, status);
        glFinish();
        draws = tr_get_stats(bench_engine).draws;
    }, [&] {
        glClear(GL_COLOR_BUFFER_BIT);
        glBufferSubData(GL_ARRAY_BUFFER, 0, (GLsizeiptr)verts.size(), verts.data());
        glDrawArrays(GL_POINTS, 0, count);
        glFinish();
    });
    state.SetItemsProcessed(state.iterations() * glyphs_shown(s));
    fprintf(stderr, "view_page: glyphs=%lld draws=%u vertices=%d\n", (long long)glyphs_shown(s),
            draws, (int)count);
}
BENCHMARK(BM_view_page_scrolled)->Unit(benchmark::kMillisecond)->UseManualTime();

// frame_build of s's page timed, the page scrolled a line first when asked, the colours of its
// lines forgotten first when cold is given (every line matched anew).
void time_builds(benchmark::State &state, scene &s, bool scrolled, highlight *cold = nullptr)
{
    for (auto _ : state) {
        if (scrolled)
            scroll_a_line(&s);
        if (cold)
            highlight_forget(cold);
        long long t0 = bench_now_ns();
        frame_build(s.v, s.d, s.g, W, H, status);
        state.SetIterationTime((double)(bench_now_ns() - t0) / 1e9);
        tr_begin(bench_engine, W, H, FRAME_BACKGROUND);  // drops the pending quads undrawn
    }
    tr_end(bench_engine);
    glFinish();
}

void BM_view_build(benchmark::State &state)
{
    static scene s = make_scene(wide_doc());
    time_builds(state, s, true);
    state.SetItemsProcessed(state.iterations() * glyphs_shown(s));
}
BENCHMARK(BM_view_build)->Unit(benchmark::kMicrosecond)->UseManualTime();

// A kept session's files: settings of 100 recent files and two picked words, and highlighters of
// four sets, the last for bench.txt with rules that match on every line of the wide page.
struct kept_files {
    std::string dir;
    kept_files()
    {
        char tmpl[] = "/tmp/textview-bench-config-XXXXXX";
        dir = mkdtemp(tmpl) ? std::string(tmpl) + "/textview" : "";
        mkdir(dir.c_str(), 0700);
        std::string settings = "font = monospace\nsize = 12\nline-numbers = off\nwrap = off\nword = ABC\nword = xyz\n";
        for (int i = 0; i < 100; i++)
            settings += "place = " + std::to_string(i + 1) + " /home/someone/logs/file-" + std::to_string(i) + ".log\n";
        std::string hl;
        for (int set = 0; set < 3; set++) {
            hl += "[set other" + std::to_string(set) + "]\nfiles = *.other" + std::to_string(set) + "\n";
            for (int i = 0; i < 8; i++)
                hl += "fg #ff4040 word" + std::to_string(i) + "|other\n";
        }
        hl += "[set bench]\nfiles = bench.txt\nfg red [0-9]+\nfg cyan (?i)klm\nbg #303000 QRS\nline #402020 ^[!-/]\n";
        for (const auto &[name, text] : {std::pair{"/settings", settings}, std::pair{"/highlight", hl}})
            if (FILE *f = fopen((dir + name).c_str(), "w"))
                fputs(text.c_str(), f), fclose(f);
    }
};

void load_kept(const kept_files &k, highlight *h, settings *s)
{
    settings_report r, hr;
    settings_load(k.dir, s, &r);
    highlight_load(h, k.dir, &hr);
    highlight_choose(h, "bench.txt");
    highlight_set_words(h, s->words);
}

void BM_settings_load(benchmark::State &state)
{
    static kept_files k;
    for (auto _ : state) {
        highlight h;
        settings s;
        load_kept(k, &h, &s);
        benchmark::DoNotOptimize(h.chosen);
    }
}
BENCHMARK(BM_settings_load)->Unit(benchmark::kMicrosecond);

// The build with the highlighters on or off, scrolled a line a frame or drawn again unchanged.
void view_build_with(benchmark::State &state, bool highlighted, bool scrolled, bool cold = false)
{
    static kept_files k;
    static highlight h;
    static settings kept;
    static bool loaded = (load_kept(k, &h, &kept), true);
    (void)loaded;
    static scene s = make_scene(wide_doc());
    s.v.hl = highlighted ? &h : nullptr;
    time_builds(state, s, scrolled, cold ? &h : nullptr);
    s.v.hl = nullptr;
}
void BM_view_build_highlighted(benchmark::State &state) { view_build_with(state, true, true); }
void BM_view_build_still(benchmark::State &state) { view_build_with(state, false, false); }
void BM_view_build_highlighted_still(benchmark::State &state) { view_build_with(state, true, false); }
void BM_view_build_highlighted_cold(benchmark::State &state) { view_build_with(state, true, true, true); }
BENCHMARK(BM_view_build_highlighted)->Unit(benchmark::kMicrosecond)->UseManualTime();
BENCHMARK(BM_view_build_still)->Unit(benchmark::kMicrosecond)->UseManualTime();
BENCHMARK(BM_view_build_highlighted_still)->Unit(benchmark::kMicrosecond)->UseManualTime();
BENCHMARK(BM_view_build_highlighted_cold)->Unit(benchmark::kMicrosecond)->UseManualTime();

// 400 right-to-left lines, each wider than the window: Hebrew words with a number and a Latin word
// among them, so every line is reordered (the delivered font has no Hebrew: its box is drawn,
// which the order's cost does not depend on).
doc rtl_doc()
{
    const std::string words[] = {"\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d", "\xd7\xa2\xd7\x95\xd7\x9c\xd7\x9d", "2027",
                                 "\xd7\x93\xd7\xa3", "text", "(\xd7\x90)"};
    std::string s;
    for (int r = 0; r < 400; r++) {
        for (int i = 0; i < 60; i++)
            s += words[(r + i) % 6] + " ";
        s += '\n';
    }
    doc d;
    doc_set_text(&d, s.data(), s.size(), "bench.txt");
    return d;
}

void BM_view_build_rtl(benchmark::State &state)
{
    static scene s = make_scene(rtl_doc());
    time_builds(state, s, true);
    state.SetItemsProcessed(state.iterations() * glyphs_shown(s));
}
BENCHMARK(BM_view_build_rtl)->Unit(benchmark::kMicrosecond)->UseManualTime();

// The library benchmark's page as a file: its six lines of 100 distinct glyphs.
doc many_doc()
{
    std::string s;
    for (const std::string &line : bench_many_page())
        s += line + "\n";
    doc d;
    doc_set_text(&d, s.data(), s.size(), "many.txt");
    return d;
}

// The distinct codepoints of s that have an outline, in order.
std::vector<uint32_t> drawn_codes(const std::string &s)
{
    std::vector<uint32_t> v;
    for (unsigned char c : s)
        if (c > ' ' && std::find(v.begin(), v.end(), c) == v.end())
            v.push_back(c);
    return v;
}

// The floor is the library benchmark's for this frame: its draws' very vertices, and the glyphs
// it misses in the steady state (none: the atlas holds the page and the status line).
void BM_view_many(benchmark::State &state)
{
    static scene s = make_scene(many_doc());
    for (int i = 0; i < 3; i++)  // to the steady state
        frame_draw(s.v, s.d, s.g, W, H, status);
    uint64_t misses = tr_get_stats(bench_engine).misses;
    for (int i = 0; i < 8; i++)
        frame_draw(s.v, s.d, s.g, W, H, status);
    const size_t per_frame = (size_t)std::lround((double)(tr_get_stats(bench_engine).misses - misses) / 8);
    std::vector<uint32_t> more = drawn_codes(status);
    more.resize(std::min(more.size(), per_frame));
    bench_many_floor floor(bench_record([&] {
        frame_draw(s.v, s.d, s.g, W, H, status);
        glFinish();
    }), more);
    misses = tr_get_stats(bench_engine).misses;
    uint32_t draws = 0;
    uint64_t frames = 0;
    bench_pair(state, "view_many_pair", [&] {
        frame_draw(s.v, s.d, s.g, W, H, status);
        glFinish();
        draws = tr_get_stats(bench_engine).draws;
        frames++;
    }, [&] { floor.run(); });
    fprintf(stderr, "view_many: misses=%.0f draws=%u floor_draws=%zu floor_glyphs=%zu\n",
            (double)(tr_get_stats(bench_engine).misses - misses) / (double)frames, draws, floor.counts.size(),
            floor.codes.size());
}
BENCHMARK(BM_view_many)->Unit(benchmark::kMillisecond)->UseManualTime();

// The set-up's cost in this process, and its first frames (a 40-line file): the first draw
// makes the software renderer build the program's machine code, from Mesa's cache when warm.
void first_frames(long long init_ns)
{
    std::string text;
    for (int i = 1; i <= 40; i++)
        text += "line " + std::to_string(i) + ": a small file\twith a tab and Latin \xc3\xb2\xc3\xa7\n";
    doc d;
    doc_set_text(&d, text.data(), text.size(), "small.txt");
    scene s = make_scene(std::move(d));
    double ms[2];
    for (double &m : ms) {
        const long long t = bench_now_ns();
        frame_draw(s.v, s.d, s.g, W, H, status);
        glFinish();
        m = (double)(bench_now_ns() - t) / 1e6;
    }
    fprintf(stderr, "view_setup: init_ms=%.2f first_draw_ms=%.2f second_draw_ms=%.2f\n",
            (double)init_ns / 1e6, ms[0], ms[1]);
}

// One line of n printable ASCII bytes in turn, the doc's only line.
doc one_line(size_t n)
{
    std::string s(n, ' ');
    for (size_t i = 0; i < n; i++)
        s[i] = (char)(33 + i % 94);
    doc d;
    doc_set_text(&d, s.data(), s.size(), "line.txt");
    return d;
}

// Sideways a column a frame over 200 columns from start_px, on and on.
void run_sideways(benchmark::State &state, scene *s, int64_t start_px)
{
    s->v.left_px = start_px;
    frame_draw(s->v, s->d, s->g, W, H, status);
    glFinish();
    int64_t step = 0;
    for (auto _ : state) {
        s->v.left_px = start_px + (step++ % 200) * s->v.column;
        frame_draw(s->v, s->d, s->g, W, H, status);
        glFinish();
    }
}

void BM_view_long_line(benchmark::State &state)
{
    static scene s = make_scene(one_line(100000000));
    frame_measure_whole(s.g.face, &s.v, s.d);
    run_sideways(state, &s, (int64_t)50000000 * s.v.column);
}
BENCHMARK(BM_view_long_line)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_view_short_line(benchmark::State &state)
{
    static scene s = make_scene(one_line(4000));
    frame_measure_whole(s.g.face, &s.v, s.d);
    run_sideways(state, &s, 1000 * s.v.column);
}
BENCHMARK(BM_view_short_line)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char **argv)
{
    // As textview sets it before its library.
    return bench_lib_main(argc, argv, "bench_view", frame_keep_heap, first_frames);
}
