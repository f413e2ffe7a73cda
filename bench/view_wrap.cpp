// bench_view_wrap — textview's soft wrap, as its window draws it (the frame module), in the
// hidden 1920 x 1080 window of the library's benchmarks, the delivered font at 12 px. Needs an X
// display. Counts go to standard error as "view_wrap_<name>: key=value" lines.
//
//   - a full-HD page of long lines of words, wrapped and scrolled a row every frame, in turn
//     with the same page unwrapped and scrolled a line every frame (bench_pair), at clusters and
//     at words: what wrapping adds to a frame;
//   - one line of 100 MB, wrapped, scrolled a row a frame 50 MB into it (down, then up again
//     from the checkpoints), in turn with the page of long lines wrapped: a huge line's frame
//     must cost no more; and once, the jump there (the first walk through the line's rows, a
//     budget's worth a frame): its time, its frames and the longest of them.
#include "bench_util.hpp"

#include "frame.hpp"
#include "state.hpp"
#include "wrap.hpp"

#include "lib_main.hpp"

#include <algorithm>
#include <string>

namespace {

constexpr int W = BENCH_LIB_W, H = BENCH_LIB_H;
const std::string status = "bench.txt  line 1/400  col 1  monospace.ttf 12 px  atlas 95/512  1.0 ms";

// 400 lines of words, each some 600 bytes: two or three rows of the window.
doc words_doc()
{
    std::string s;
    uint32_t seed = 12345;
    for (int r = 0; r < 400; r++) {
        std::string line;
        while (line.size() < 600) {
            seed = seed * 1103515245u + 12345u;
            const int len = 2 + (int)(seed >> 16) % 9;
            for (int i = 0; i < len; i++)
                line += (char)('a' + (seed >> (i % 16)) % 26);
            line += (seed >> 8) % 7 ? " " : ", ";
        }
        s += line + "\n";
    }
    doc d;
    doc_set_text(&d, s.data(), s.size(), "bench.txt");
    return d;
}

// One line of n bytes of words, the doc's only line.
doc one_line(size_t n)
{
    std::string s(n, ' ');
    for (size_t i = 0; i < n; i++)
        s[i] = i % 8 == 7 ? ' ' : (char)('a' + i % 26);
    doc d;
    doc_set_text(&d, s.data(), s.size(), "line.txt");
    return d;
}

frame_face bench_face;

struct scene {
    doc d;
    state_view v;
    frame_geometry g;
    wrap_cache cache;
};

void set_up(scene *s, int mode)
{
    bench_face = {bench_engine, bench_font, BENCH_LIB_SIZE};
    s->g = frame_layout(bench_face, W, H, 1);
    s->v.text_w = s->g.text.w, s->v.text_h = s->g.text.h;
    s->v.line_h = tr_line_height(bench_engine, bench_font, BENCH_LIB_SIZE);
    s->v.column = tr_advance(bench_engine, bench_font, BENCH_LIB_SIZE, ' ');
    s->v.wrap = mode;
    s->v.wrap_rows = &s->cache;
    wrap_forget(&s->cache);  // a doc made anew may sit where the last one's lines were
    frame_measure(s->g.face, &s->v, s->d);
}

// A row a frame when wrapped, else a line; back to the top past line 300.
void scroll(scene *s)
{
    if (wrap_on(s->v))
        wrap_scroll_rows(&s->v, s->d, frame_wrap(s->g, s->v), 1);
    else
        state_scroll_lines(&s->v, s->d, 1);
    if (state_top_line(s->v) >= 300)
        state_goto_line(&s->v, s->d, 1);
}

void draw(scene *s)
{
    frame_draw(s->v, s->d, s->g, W, H, status);
    glFinish();
}

void wrapped_beside_unwrapped(benchmark::State &state, int mode, const char *name)
{
    static scene plain, wrapped;
    plain.d = words_doc(), wrapped.d = words_doc();
    set_up(&plain, WRAP_OFF);
    set_up(&wrapped, mode);
    draw(&plain), draw(&wrapped);
    bench_pair(state, name, [&] { scroll(&wrapped), draw(&wrapped); }, [&] { scroll(&plain), draw(&plain); });
}

void BM_view_wrap_clusters(benchmark::State &state)
{
    wrapped_beside_unwrapped(state, WRAP_CLUSTERS, "view_wrap_clusters_pair");
}
BENCHMARK(BM_view_wrap_clusters)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_view_wrap_words(benchmark::State &state)
{
    wrapped_beside_unwrapped(state, WRAP_WORDS, "view_wrap_words_pair");
}
BENCHMARK(BM_view_wrap_words)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_view_wrap_long_line(benchmark::State &state)
{
    static scene huge, page;
    huge.d = one_line(100000000), page.d = words_doc();
    set_up(&huge, WRAP_WORDS);
    set_up(&page, WRAP_WORDS);
    // The jump: a step a frame, each step the walk's budget and a frame drawn, as the window does.
    const long long t0 = bench_now_ns();
    long long longest = 0;
    int steps = 0;
    for (bool there = false; !there; steps++) {
        const long long s0 = bench_now_ns();
        if (steps == 0)
            wrap_show_pos(&huge.v, huge.d, frame_wrap(huge.g, huge.v), 50000000);
        there = wrap_go_on(&huge.v, huge.d, frame_wrap(huge.g, huge.v));
        draw(&huge);
        longest = std::max(longest, bench_now_ns() - s0);
    }
    fprintf(stderr, "view_wrap_long_line: jump_ms=%.1f steps=%d longest_step_ms=%.1f row=%zu\n",
            (double)(bench_now_ns() - t0) / 1e6, steps, (double)longest / 1e6, huge.v.top_row);
    int64_t step = 0;
    bench_pair(state, "view_wrap_long_line_pair", [&] {
        wrap_scroll_rows(&huge.v, huge.d, frame_wrap(huge.g, huge.v), step++ % 400 < 200 ? 1 : -1);
        draw(&huge);
    }, [&] { scroll(&page), draw(&page); });
}
BENCHMARK(BM_view_wrap_long_line)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace

int main(int argc, char **argv)
{
    return bench_lib_main(argc, argv, "bench_view_wrap", frame_keep_heap, nullptr);
}
