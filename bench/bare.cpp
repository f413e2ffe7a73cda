// bench_bare — the floor under the program's start-up and memory: SDL start-up with the same
// hints, the same window, a GL context, GLEW, one clear and one swap, and nothing else.
//
// After the swap (and glFinish, so the software renderer's work is done) it reports the time and
// its peak resident memory on the descriptor given as --report-fd=N (see bench_util.hpp) and exits.
// With --hold it stays, handling events, until its window is closed. With --like-textview it
// makes textview's window instead: 900 x 600, high-DPI aware, with the 3.3 context it asks for,
// so that the clear and the swap cover as many pixels as textview's first frame does.
#include "bench_util.hpp"

#include <GL/glew.h>
#include <SDL.h>

int main(int argc, char **argv)
{
    bool hold = bench_has_arg(argc, argv, "--hold");
    bool like_view = bench_has_arg(argc, argv, "--like-textview");
    int report_fd = bench_report_fd(argc, argv);
    SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
    SDL_SetHint("SDL_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR", "0");
    SDL_SetHint("SDL_MOUSE_FOCUS_CLICKTHROUGH", "1");
    Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE;
    if (like_view) {
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
        flags |= SDL_WINDOW_ALLOW_HIGHDPI;
    }
    SDL_Window *window = SDL_CreateWindow("bare", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                          like_view ? 900 : 500, like_view ? 600 : 500, flags);
    bench_stage_ns[0] = bench_now_ns();
    SDL_GLContext gl = window ? SDL_GL_CreateContext(window) : nullptr;
    if (!gl || glewInit() != GLEW_OK) {
        fprintf(stderr, "bench_bare: no GL context: %s\n", SDL_GetError());
        return 1;
    }
    bench_stage_ns[1] = bench_now_ns();
    glClearColor(0.3f, 0.3f, 0.3f, 0.f);
    glClear(GL_COLOR_BUFFER_BIT);
    SDL_GL_SwapWindow(window);
    glFinish();
    bench_report_frame(report_fd);

    SDL_Event ev;
    while (hold && SDL_WaitEvent(&ev) && ev.type != SDL_QUIT) {
    }
    SDL_GL_DeleteContext(gl);
    SDL_DestroyWindow(window);
    SDL_Quit();
    return 0;
}
