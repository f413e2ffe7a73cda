// The program: one resizable window that shows a fixed two-line text, redrawn when the window is
// exposed or resized. Takes no arguments; exits 0 when the window is closed, 1 when there is no
// display or the renderer cannot start.
#include "app.hpp"
#include "ren.hpp"
#include "util.hpp"

#include <cstdio>

int main()
{
    init_std_streams();
    SDL_Window *window = nullptr;
    if (!app_open(&window))
        return 1;
    if (ren_init(window) != 0) {
        printf("renderer init error: %s\n", ren_strerror());
        return 1;
    }
    app_loop(window, nullptr);
    app_close(window);
    return 0;
}
