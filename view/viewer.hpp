// viewer — the textview window: start-up from the parsed command line, the event loop, the end.
// The program's main and the start-up benchmark run the same path.
//
// viewer_start reads the file (the first of several that opens), finds the font, opens the window and sets up the library; it
// returns 0, or the exit status after saying why on standard error in one line (1: the file,
// the font, the display or the renderer; 2: no FILE and standard input a terminal).
// viewer_run waits for events and redraws only when the window must show something new, until
// the window is closed, Ctrl+Q, or hooks->after_swap returns false. viewer_close ends the
// library, the window and SDL; it is safe after a failed start.
#pragma once

#include "args.hpp"
#include "doc.hpp"
#include "files.hpp"
#include "fontpick.hpp"
#include "frame.hpp"
#include "highlight.hpp"
#include "search.hpp"
#include "settings.hpp"
#include "state.hpp"
#include "watch.hpp"

#include <SDL.h>
#include <atomic>
#include <cstdint>
#include <string>

struct viewer {
    doc text;
    state_view view;
    std::string font_path, font_label;
    fontpick_fallbacks fallbacks;  // asked once a codepoint is missing
    SDL_Window *window = nullptr;
    SDL_GLContext gl = nullptr;
    double scale = 1;            // drawable pixels per window unit
    int dw = 1, dh = 1;          // the drawable
    frame_geometry geo{};
    double frame_ms = -1;        // the last frame's, shown in the next; none before the first
    bool thumb_drag = false;
    // The threads' news: the file on disk (watch), the count, standard input, the search; each
    // posts wake_event, at most one at a time (wake_pending), and the loop asks what changed.
    search find;
    watch files;
    // The filter: its patterns as entered, its threads, the rows they found so far (the main
    // thread's copy, which the filter view shows).
    std::vector<search_query> filter;
    search filt;
    std::vector<search_row> rows;
    // n, N or --search asked before the threads had found that far: where from, which way.
    bool go_pending = false, go_forward = true;
    uint64_t go_from = 0;
    std::string pattern_before;  // the search when its prompt opened, back on Escape
    Uint32 wake_event = (Uint32)-1;
    std::atomic<bool> wake_pending{false};
    bool replaced = false;       // another file has taken the name: R reloads
    char swallow = 0;            // the text input of the key that opened a prompt ('/', '?', '&')
    size_t clipboard_limit = SIZE_MAX;  // the most bytes a copy can hand the display at once
    wrap_cache wrap_rows;        // a wrapped view's long lines' rows (view.wrap_rows points here)
    // The files given, dropped or opened: only the shown one is open, in text. Standard input,
    // which cannot be read again, waits in parked while another file is shown.
    files_list list;
    doc parked;
    std::vector<std::string> list_lines;  // the list of files while it is shown (view.list)
    files_completion completion;          // the open prompt's Tab
    bool colon = false;                   // ':' pressed: n, p, l or e awaited
    // What is kept between runs: as read at start (wrap is written back as it was read until the
    // soft wrap is wired to it), written at the end when the start went through and the file
    // read is one that may be written over; and the highlighters.
    settings kept;
    std::string settings_folder;
    bool settings_writable = false, started = false;
    std::string real_path;       // the shown file's, for its place; "" for standard input
    settings seen;               // the places of the files shown in this run (only places)
    highlight hl;
    std::string encoding;        // --encoding's, kept for a reload ("" for none)
};

struct viewer_hooks {
    bool (*after_swap)(void *ctx);  // false: stop
    void *ctx;
};

int viewer_start(viewer *v, const args_result &args);
void viewer_run(viewer *v, const viewer_hooks *hooks);
void viewer_close(viewer *v);
