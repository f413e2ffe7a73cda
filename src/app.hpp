// app — the program's fixed facts, its start-up and its event loop, in one place for the program
// and for the start-up benchmark that runs the same path.
//
// Order: app_open, then ren_init with the window it gave (null after a failed SDL start, which
// ren_init rejects and the caller reports as ever), then app_loop until the window is closed,
// then app_close.
#pragma once

#include <SDL.h>

// What the program shows, and its window.
inline constexpr char app_text[] = "Ciao Mamma!\nprova: òçà°ù§|¬³¼$£ì";
inline constexpr char app_title[] = "test render";
enum { APP_WIDTH = 500, APP_HEIGHT = 500 };

// With SDL's video started: true when no display was reached and no driver was asked for by
// name, so SDL fell back to one without a screen, where a window is seen by nobody.
bool app_display_missing();
// The line said then, and the two hints the program sets before it makes a window; shared with
// the other programs built on the core.
inline constexpr char app_no_display[] =
    "no display found: neither DISPLAY (X11) nor WAYLAND_DISPLAY (Wayland) leads to one";
void app_set_hints();

// Starts SDL's video and events, sets the program's two hints and makes its resizable window.
// False when there is no display (said on standard error): the caller exits 1. Otherwise true,
// with *window null when SDL could not start or make the window (SDL's reason said first).
bool app_open(SDL_Window **window);

// Called around each redraw; either may be null. after_swap returning false ends the loop.
struct app_hooks {
    void (*before_draw)(void *ctx);
    bool (*after_swap)(void *ctx);
    void *ctx;
};
// Waits for events and redraws the text when the window shows new pixels or a new size, until
// the window is closed (or a hook says stop). hooks may be null.
void app_loop(SDL_Window *window, const app_hooks *hooks);
// ren_free, the window destroyed, SDL shut down.
void app_close(SDL_Window *window);
