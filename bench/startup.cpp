// bench_startup — the program's start-up, stopped after its first frame.
//
// The program's own start-up and event loop (app.hpp), with hooks around the draw: SDL start-up
// and hints, the window, ren_init, then the loop until the first redraw, which draws the text and
// swaps. After that swap (and glFinish) it reports the time and its peak resident memory on the
// descriptor given as --report-fd=N (see bench_util.hpp) and shuts down. With --hold it goes on
// like the program until its window is closed. Run it from a folder that holds the program's
// three data files.
#include "bench_util.hpp"

#include "app.hpp"
#include "ren.hpp"
#include "util.hpp"

#include <SDL.h>

namespace {

struct startup {
    bool hold, first;
    int report_fd;
};

void before_draw(void *ctx)
{
    if (((startup *)ctx)->first)
        bench_stage_ns[2] = bench_now_ns();
}

bool after_swap(void *ctx)
{
    startup *s = (startup *)ctx;
    if (!s->first)
        return true;
    glFinish();
    bench_report_frame(s->report_fd);
    s->first = false;
    return s->hold;
}

}  // namespace

int main(int argc, char **argv)
{
    startup s = {bench_has_arg(argc, argv, "--hold"), true, bench_report_fd(argc, argv)};

    init_std_streams();
    SDL_Window *window = nullptr;
    if (!app_open(&window))
        return 1;
    bench_stage_ns[0] = bench_now_ns();
    if (ren_init(window) != 0) {
        printf("renderer init error: %s\n", ren_strerror());
        return 1;
    }
    bench_stage_ns[1] = bench_now_ns();

    const app_hooks hooks = {before_draw, after_swap, &s};
    app_loop(window, &hooks);
    app_close(window);
    return 0;
}
