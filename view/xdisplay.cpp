#include "xdisplay.hpp"

#include <cstdint>
#include <cstdio>

#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <unistd.h>

static Display *display_of(SDL_Window *window)
{
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!window || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11)
        return nullptr;
    return info.info.x11.display;
}

size_t xdisplay_clipboard_limit(SDL_Window *window)
{
    Display *d = display_of(window);
    if (!d)
        return SIZE_MAX;
    // In 4-byte units: the BIG-REQUESTS size when the server has it, else the plain one. The
    // text goes in a ChangeProperty request, whose header is 24 bytes, and 4 more when big.
    long units = XExtendedMaxRequestSize(d);
    if (units <= 0)
        units = XMaxRequestSize(d);
    return units > 8 ? (size_t)(units - 8) * 4 : 0;
}

static int lost(Display *d)
{
    const char *name = DisplayString(d);
    fprintf(stderr, "textview: X connection to %s broken (the X server ended or closed it)\n", name ? name : "?");
    _exit(1);
}

void xdisplay_exit_when_lost(SDL_Window *window)
{
    if (display_of(window))
        XSetIOErrorHandler(lost);
}
