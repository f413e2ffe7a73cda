// bench_startup — the program's start-up, stopped after its first frame.
//
// The same steps as the program's entry, in the same order, with the same window and text: SDL
// start-up and hints, the window, ren_init, then the event loop until the first expose or size
// event, which draws the text and swaps. After that swap (and glFinish) it reports the time and
// its peak resident memory on the descriptor given as --report-fd=N (see bench_util.hpp) and shuts down.
// With --hold it goes on like the program until its window is closed. Run it from a folder that
// holds the program's three data files.
#include "bench_util.hpp"

#include "ren.hpp"
#include "util.hpp"

#include <SDL.h>

int main(int argc, char **argv)
{
    bool hold = bench_has_arg(argc, argv, "--hold");
    int report_fd = bench_report_fd(argc, argv);
    static const char text[] = "Ciao Mamma!\nprova: òçà°ù§|¬³¼$£ì";

    init_std_streams();
    SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
    SDL_SetHint("SDL_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR", "0");
    SDL_SetHint("SDL_MOUSE_FOCUS_CLICKTHROUGH", "1");
    SDL_Window *window = SDL_CreateWindow("test render", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                          500, 500, SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE);
    bench_stage_ns[0] = bench_now_ns();
    if (ren_init(window) != 0) {
        printf("renderer init error: %s\n", ren_strerror());
        return 1;
    }
    bench_stage_ns[1] = bench_now_ns();

    bool first = true;
    SDL_Event ev;
    while (SDL_WaitEvent(&ev) && ev.type != SDL_QUIT) {
        if (ev.type != SDL_WINDOWEVENT)
            continue;
        bool redraw = false;
        switch (ev.window.event) {
        case SDL_WINDOWEVENT_RESIZED:
        case SDL_WINDOWEVENT_SIZE_CHANGED:
            ren_update_viewport(ev.window.data1, ev.window.data2);
            redraw = true;
            break;
        case SDL_WINDOWEVENT_EXPOSED:
            redraw = true;
            break;
        default:
            break;
        }
        if (!redraw)
            continue;
        if (first)
            bench_stage_ns[2] = bench_now_ns();
        ren_render_text(text, 0, 0, 100, 100, 12);
        SDL_GL_SwapWindow(window);
        if (first) {
            glFinish();
            bench_report_frame(report_fd);
            first = false;
            if (!hold)
                break;
        }
    }

    ren_free();
    SDL_DestroyWindow(window);
    SDL_Quit();
    return 0;
}
