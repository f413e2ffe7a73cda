// The program: one resizable window that shows a fixed two-line text, redrawn when the window is
// exposed or resized. Takes no arguments; exits 0 when the window is closed, 1 when the renderer
// cannot start.
#include "ren.hpp"
#include "util.hpp"

#include <cstdio>

#include <SDL.h>

int main()
{
    init_std_streams();
    static const char text[] = "Ciao Mamma!\nprova: òçà°ù§|¬³¼$£ì";

    SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
    SDL_SetHint("SDL_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR", "0");
    SDL_SetHint("SDL_MOUSE_FOCUS_CLICKTHROUGH", "1");
    SDL_Window *window = SDL_CreateWindow("test render", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                          500, 500, SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE);
    // A null window is rejected by ren_init.
    if (ren_init(window) != 0) {
        printf("renderer init error: %s\n", ren_strerror());
        return 1;
    }

    // Block until something happens; draw only when the window shows new pixels or a new size.
    // A failed wait fills no event, so it ends the loop rather than re-handling the last one.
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
        if (redraw) {
            ren_render_text(text, 0, 0, 100, 100, 12);
            SDL_GL_SwapWindow(window);
        }
    }

    ren_free();
    SDL_DestroyWindow(window);
    SDL_Quit();
    return 0;
}
