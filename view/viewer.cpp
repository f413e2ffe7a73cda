#include "viewer.hpp"


#include "fontpick.hpp"
#include "keys.hpp"
#include "unpack.hpp"
#include "xdisplay.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include <SDL.h>
#include <sys/stat.h>
#include <unistd.h>

// Section index: [start-up] [sizes] [news] [actions] [events] [set-up and end]

// ---- [start-up] --------------------------------------------------------------------------

inline constexpr int WINDOW_W = 900, WINDOW_H = 600;  // the first size, in window units

static int fail(const std::string &line, int status)
{
    fprintf(stderr, "textview: %s\n", line.c_str());
    return status;
}

static int load_text(viewer *a, const std::string &file)
{
    int code;
    struct stat st;
    const char *enc = a->encoding.c_str();
    if (!a->encoding.empty() && !unpack_encoding_known(enc))
        return fail("--encoding '" + a->encoding + "': not an encoding iconv knows (iconv --list shows them)", 2);
    if (file.empty() || file == "-") {
        if (file.empty() && isatty(0))
            return fail("no FILE given and standard input is a terminal (see --help)", 2);
        // A file given as standard input is mapped like any file, when it is read from its
        // start (opened anew, it would be); anything else is read as it comes, from where it
        // stands, on a thread started once the window is made.
        if (fstat(0, &st) == 0 && S_ISREG(st.st_mode) && lseek(0, 0, SEEK_CUR) == 0 &&
            doc_open(&a->text, "/proc/self/fd/0", DOC_COUNT_LATER, enc) == DOC_OK)
            code = DOC_OK, a->text.name = "standard input";
        else
            code = doc_stream_fd(&a->text, 0, "standard input", DOC_COUNT_LATER, enc);
    } else {
        code = doc_open(&a->text, file.c_str(), DOC_COUNT_LATER, enc);
    }
    if (code != DOC_OK)
        return fail("'" + (file.empty() ? std::string("-") : file) + "': " + doc_strerror(code), 1);
    return 0;
}

// The line said when no display is in reach.
static const char no_display[] =
    "no display found: neither DISPLAY (X11) nor WAYLAND_DISPLAY (Wayland) leads to one";

// With SDL's video started: true when no display was reached and no driver was asked for by
// name, so SDL fell back to one without a screen, where a window is seen by nobody.
static bool display_missing()
{
    const char *asked = SDL_GetHint(SDL_HINT_VIDEODRIVER);
    const char *driver = SDL_GetCurrentVideoDriver();
    const bool screenless = driver && (!strcmp(driver, "offscreen") || !strcmp(driver, "dummy"));
    return (!asked || !*asked) && screenless;
}

// Whether the Wayland client library can find no compositor: no socket handed over, and no
// absolute socket path nor an absolute runtime folder to look in. It then prints a line of its
// own ("error: XDG_RUNTIME_DIR is invalid or not set ...") when SDL probes it.
static bool wayland_unreachable()
{
    auto absolute = [](const char *name) {
        const char *v = getenv(name);
        return v && v[0] == '/';
    };
    const char *socket = getenv("WAYLAND_SOCKET");
    return !(socket && *socket) && !absolute("WAYLAND_DISPLAY") && !absolute("XDG_RUNTIME_DIR");
}

// SDL's video with its drivers tried in their own order, but for Wayland's when Wayland is out
// of reach, so that the only line said without a display is our own. The list is a hint for
// SDL_Init alone (SDL takes a comma-separated list): afterwards no driver counts as asked for.
static int start_sdl()
{
    const char *asked = getenv("SDL_VIDEODRIVER");
    std::string drivers;
    if (!(asked && *asked) && wayland_unreachable())
        for (int i = 0; i < SDL_GetNumVideoDrivers(); i++)
            if (strcmp(SDL_GetVideoDriver(i), "wayland") != 0)
                drivers += (drivers.empty() ? "" : ",") + std::string(SDL_GetVideoDriver(i));
    if (!drivers.empty())
        SDL_SetHint(SDL_HINT_VIDEODRIVER, drivers.c_str());
    const int r = SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
    if (!drivers.empty())
        SDL_ResetHint(SDL_HINT_VIDEODRIVER);
    return r;
}

// SDL, its hints and the hidden window; refused when no display is in reach.
static int open_window(viewer *a)
{
    if (start_sdl() != 0)
        return fail(std::string("SDL could not start: ") + SDL_GetError(), 1);
    if (display_missing())
        return fail(no_display, 1);
    // No request to bypass a compositor; a click that focuses the window is a click too.
    SDL_SetHint("SDL_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR", "0");
    SDL_SetHint("SDL_MOUSE_FOCUS_CLICKTHROUGH", "1");
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    // The window's size, within nine tenths of a small screen.
    int w = WINDOW_W, h = WINDOW_H;
    SDL_Rect usable;
    if (SDL_GetDisplayUsableBounds(0, &usable) == 0 && usable.w > 0 && usable.h > 0)
        w = std::min(w, usable.w * 9 / 10), h = std::min(h, usable.h * 9 / 10);
    a->window = SDL_CreateWindow(a->text.name.c_str(), SDL_WINDOWPOS_UNDEFINED,
                                 SDL_WINDOWPOS_UNDEFINED, w, h,
                                 SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI |
                                     SDL_WINDOW_HIDDEN);
    if (!a->window)
        return fail(std::string("SDL could not create the window: ") + SDL_GetError(), 1);
    xdisplay_exit_when_lost(a->window);
    a->clipboard_limit = xdisplay_clipboard_limit(a->window);
    return 0;
}

static int make_context(viewer *a)
{
    a->gl = SDL_GL_CreateContext(a->window);
    if (!a->gl)
        return fail(std::string("no OpenGL 3.3 context: ") + SDL_GetError(), 1);
    return 0;
}

// The file that keeps the built shader program between starts, so that a start needs no
// shader compiler: "textview/program.bin" in $XDG_CACHE_HOME, or else in ~/.cache; the folders
// are made, private to the user, as the XDG layout asks. Relative bases are ignored, as that
// layout says. Empty when there is none to be had: the program is then built at every start.
static std::string program_cache_path()
{
    const char *xdg = getenv("XDG_CACHE_HOME"), *home = getenv("HOME");
    std::string base;
    if (xdg && xdg[0] == '/')
        base = xdg;
    else if (home && home[0] == '/')
        base = std::string(home) + "/.cache";
    else
        return "";
    const std::string dir = base + "/textview";
    for (const std::string &d : {base, dir})
        if (mkdir(d.c_str(), 0700) != 0 && errno != EEXIST)
            return "";
    return dir + "/program.bin";
}

// ---- [sizes] -----------------------------------------------------------------------------

static int pixel_height(const viewer &a) { return std::max(1, (int)std::lround(a.view.size * a.scale)); }

// The drawable, its scale and the frame's parts, after a new window size or scale.
static bool measure_window(viewer *a)
{
    int ww, wh;
    SDL_GetWindowSize(a->window, &ww, &wh);
    SDL_GL_GetDrawableSize(a->window, &a->dw, &a->dh);
    const double scale = ww > 0 ? (double)a->dw / ww : 1;
    const bool rescaled = scale != a->scale;
    a->scale = scale;
    return rescaled;
}

static void fit_view(viewer *a)
{
    a->geo = frame_layout(a->geo.face, a->dw, a->dh, a->scale, frame_gutter_width(a->geo.face, a->view, a->text));
    a->view.text_w = a->geo.text.w;
    a->view.text_h = a->geo.text.h;
    state_rescale(&a->view, a->text, frame_line_height(a->geo.face), frame_advance(a->geo.face, ' '));
    frame_measure(a->geo.face, &a->view, a->text);
    state_clamp(&a->view, a->text);
    state_atlas_scroll(&a->view, 0, 0, tr_atlas_width(a->geo.face.engine), tr_atlas_height(a->geo.face.engine));  // a new atlas or area
}

// A new size or scale draws at its pixel height; a height the engine cannot draw at keeps the
// old one.
static void apply_size(viewer *a, int size)
{
    const int old = a->view.size;
    a->view.size = size;
    const int px = pixel_height(*a);
    if (px > TR_MAX_PIXEL_HEIGHT || tr_line_height(a->geo.face.engine, a->geo.face.font, px) == 0) {
        // Said whole over the text as well: the status line, at a size this large, holds a few
        // words at most.
        a->view.note = std::to_string(px) + " px: " + tr_strerror(TR_FONT_SIZE);
        a->view.note_panel = true;
        a->view.size = old;
    }
    a->geo.face.px = pixel_height(*a);
    fit_view(a);
}

// ---- [news] ------------------------------------------------------------------------------

// Any thread: one wake event in the queue at a time.
static void wake(void *ctx)
{
    viewer *a = (viewer *)ctx;
    if (a->wake_pending.exchange(true))
        return;
    SDL_Event ev{};
    ev.type = a->wake_event;
    if (SDL_PushEvent(&ev) != 1)
        a->wake_pending = false;
}

static void take_rows(viewer *a);
static void go_on(viewer *a);

// What the threads have to say: the file's size or name, the count, the search's progress.
static void on_news(viewer *a)
{
    a->wake_pending = false;
    watch_taken(&a->files);
    state_view &v = a->view;
    const int change = doc_refresh(&a->text);
    if (change == DOC_REPLACED)
        a->replaced = true;
    if (change == DOC_SHRANK) {
        frame_forget_lines();
        state_marks_refit(&v, a->text);  // those past the new end go (a replaced file waits for R)
    }
    // A growing file's new lines, filtered as they come (once the filter has reached its end, so
    // lines written while it ran are taken too).
    search_extend(&a->filt, a->text);
    take_rows(a);
    state_untail(&v, a->text);
    state_goto_pending(&v, a->text);
    if (v.follow && change != DOC_SAME)
        state_goto_end(&v, a->text);
    if (a->go_pending)
        go_on(a);
    state_clamp(&v, a->text);
    frame_measure(a->geo.face, &v, a->text);
    if (a->geo.gutter.w != frame_gutter_width(a->geo.face, v, a->text))
        fit_view(a);  // the count has grown by a digit, or the file shrunk by one
}

static void start_watch(viewer *a)
{
    if (*doc_path(a->text) && strcmp(doc_path(a->text), "/proc/self/fd/0") != 0)
        watch_start(&a->files, doc_path(a->text), wake, a);
    doc_set_wake(&a->text, wake, a);
    // What the threads found before they could wake us: a fast pipe may be read to its end by now.
    on_news(a);
}

// The status line's end: the file's news and the search's (standard input still arriving says
// so by its line count).
static std::string news_text(viewer *a)
{
    std::string out;
    const state_view &v = a->view;
    if (v.follow)
        out += "  following";
    if (doc_rewritten(a->text))
        out += "  file rewritten while open: shown anew";
    else if (doc_truncated(a->text))
        out += "  file truncated: shows its " + std::to_string(doc_size(a->text)) + " bytes";
    if (a->replaced)
        out += "  replaced on disk: R reloads";
    if (const std::string stream = doc_stream_news(a->text); !stream.empty())
        out += "  " + stream;
    if (!a->find.error.empty())
        out += "  /" + a->find.error;
    if (search_active(a->find)) {
        const search_progress p = search_get(&a->find);
        char buf[160];
        snprintf(buf, sizeof buf, "  %s%s: %llu in %llu lines", a->view.backward ? "?" : "/",
                 a->find.fold ? "any case" : "exact", (unsigned long long)p.matches, (unsigned long long)p.lines);
        out += buf;
        if (!p.finished)
            out += std::string(a->find.stop ? " (stopped at " : " (") + std::to_string(p.done * 100 / std::max<uint64_t>(1, p.total)) + "%)";
        if (p.skipped)
            out += "  " + std::to_string(p.skipped) + " lines too costly for the pattern (match limit), left out";
    }
    if (!a->filt.error.empty())
        out += "  &" + a->filt.error;
    if (search_active(a->filt)) {
        const search_progress p = search_get(&a->filt);
        out += "  &" + std::to_string(a->filter.size() + (a->view.prompting && a->view.prompt_kind == STATE_PROMPT_FILTER)) +
               " patterns: " + std::to_string(p.lines) + " lines";
        if (!p.finished)
            out += std::string(a->filt.stop ? " (stopped at " : " (") + std::to_string(p.done * 100 / std::max<uint64_t>(1, p.total)) + "%)";
        if (p.skipped)
            out += "  " + std::to_string(p.skipped) + " lines too costly (match limit), left out";
    }
    return out;
}

// ---- [actions] ---------------------------------------------------------------------------

// A pattern as the prompts and the command line give it: the case by the smart rule unless exact
// case was asked, plain text when asked.
static search_query query_of(const state_view &v, const std::string &pattern)
{
    search_query q;
    q.pattern = pattern, q.literal = v.literal;
    q.fold = !v.exact_case && (v.literal ? search_smart_fold(pattern) : search_smart_fold_regex(pattern));
    return q;
}

// A new search (none for an empty pattern); the one before is stopped first, wherever it was.
static void start_search(viewer *a, const std::string &pattern)
{
    state_view &v = a->view;
    a->go_pending = false;
    v.match_at = UINT64_MAX;
    v.matches = &a->find;
    if (pattern.empty())
        search_stop(&a->find);
    else
        search_start_queries(&a->find, a->text, {query_of(v, pattern)}, false, wake, a);
}

// The gutter of the filter view: room for the largest line number, and a column.
static void fit_gutter(viewer *a)
{
    state_view &v = a->view;
    const uint64_t most = std::max<uint64_t>(doc_lines(a->text), a->rows.empty() ? 1 : a->rows.back().line + 1);
    v.gutter_px = v.rows ? (int)(std::to_string(most).size() + 1) * v.column : 0;
}

static void take_rows(viewer *a)
{
    search_take_rows(&a->filt, &a->rows);
    fit_gutter(a);
}

// The filter of the patterns entered and the one being typed (typed: none when empty); the
// filter view is shown while there is one. Its places: the view's pick and top start anew.
static void start_filter(viewer *a, const std::string &typed)
{
    state_view &v = a->view;
    std::vector<search_query> qs = a->filter;
    if (!typed.empty() && typed != "!") {
        const bool hide = typed[0] == '!';
        search_query q = query_of(v, hide ? typed.substr(1) : typed);
        q.negate = hide;
        qs.push_back(q);
    }
    a->rows.clear();
    v.pick = 0;
    if (qs.empty()) {
        search_stop(&a->filt);
        state_show_rows(&v, a->text, nullptr);
    } else if (search_start_queries(&a->filt, a->text, qs, true, wake, a)) {
        state_show_rows(&v, a->text, &a->rows);
        v.top_px = 0;
    } else {
        // A pattern that does not compile: the patterns entered before go on, the reason is said.
        const std::string why = a->filt.error;
        if (a->filter.empty() || !search_start_queries(&a->filt, a->text, a->filter, true, wake, a))
            state_show_rows(&v, a->text, nullptr);
        a->filt.error = why;
    }
    take_rows(a);
}

// Goes to the match found from go_from, or says there is none; waits for the threads while they
// have not got that far (on_news asks again).
static void go_on(viewer *a)
{
    state_view &v = a->view;
    uint64_t at = 0;
    int r = search_next_known(&a->find, a->go_from, a->go_forward, &at);
    if (r == SEARCH_READ)
        r = search_next(&a->find, a->text, a->go_from, a->go_forward, &at) ? SEARCH_FOUND : SEARCH_NONE;
    if (r == SEARCH_NOT_YET && a->find.stop)
        r = SEARCH_NONE;  // stopped before it got there
    a->go_pending = r == SEARCH_NOT_YET;
    if (r == SEARCH_NONE)
        v.note = "no more matches " + std::string(a->go_forward ? "below" : "above");
    if (r != SEARCH_FOUND)
        return;
    v.match_at = at;
    state_show_pos(&v, a->text, at);
}

static void go_to_match(viewer *a, bool forward)
{
    state_view &v = a->view;
    if (!search_active(a->find))
        return;
    const uint64_t top = state_top_pos(v, a->text);
    a->go_from = v.match_at == UINT64_MAX ? top : forward ? v.match_at + 1 : v.match_at;
    a->go_forward = forward;
    go_on(a);
}

// The filter view's picked line, in the whole text (its number known, counted or not yet).
static void open_row(viewer *a)
{
    state_view &v = a->view;
    if (!v.rows || a->rows.empty())
        return;
    const search_row row = a->rows[std::min(v.pick, a->rows.size() - 1)];
    state_show_rows(&v, a->text, nullptr);
    v.tail = false;
    if (row.line < doc_lines(a->text) || doc_counted(a->text))
        state_goto_line(&v, a->text, (size_t)row.line + 1);
    else
        v.goto_pending = (size_t)row.line + 1;
    fit_gutter(a);
}

static void toggle_rows(viewer *a)
{
    state_view &v = a->view;
    if (!search_active(a->filt) && a->filter.empty()) {
        v.note = "no filter: & and a pattern make one";
        return;
    }
    state_show_rows(&v, a->text, v.rows ? nullptr : &a->rows);
    fit_gutter(a);
}

// Escape: a search or filter still running stops where it is.
static void cancel(viewer *a)
{
    bool stopped = false;
    for (search *s : {&a->find, &a->filt})
        if (search_active(*s) && !search_get(s).finished) {
            s->stop = true;
            stopped = true;
        }
    if (stopped)
        a->view.note = "stopped";
}

static void reload(viewer *a)
{
    doc fresh;
    const std::string path = doc_path(a->text);
    if (path.empty() || doc_open(&fresh, path.c_str(), DOC_COUNT_NOW, a->encoding.c_str()) != DOC_OK) {
        a->view.note = "cannot reload '" + path + "'";
        return;
    }
    const std::string pattern = a->find.pattern;
    search_stop(&a->find);
    search_stop(&a->filt);
    watch_stop(&a->files);
    a->text = std::move(fresh);
    a->replaced = false;
    frame_forget_lines();
    state_marks_refit(&a->view, a->text);  // on the new text's lines, or gone past its end
    start_watch(a);
    if (!pattern.empty())
        start_search(a, pattern);
    if (!a->filter.empty())
        start_filter(a, "");
    state_clamp(&a->view, a->text);
}

static std::string mib(uint64_t bytes)
{
    char buf[32];
    snprintf(buf, sizeof buf, "%.1f MiB", (double)bytes / (1 << 20));
    return buf;
}

// A selection the display cannot take in one piece is refused, and said so: handed over, it
// would be an X error, which ends the process. The copied text is never shorter than the
// selected bytes (an invalid byte becomes three), so those are weighed before the text is made.
static void copy_selection(viewer *a)
{
    if (!state_has_selection(a->view))
        return;
    uint64_t from, to;
    state_selection(a->view, &from, &to);
    std::string text;
    if (to - from <= a->clipboard_limit)
        text = state_selected_text(a->view, a->text);
    if (to - from > a->clipboard_limit || text.size() > a->clipboard_limit) {
        a->view.note = "copy refused: " + mib(std::max<uint64_t>(to - from, text.size())) +
                       " selected, the display takes at most " + std::to_string(a->clipboard_limit) +
                       " bytes (" + mib(a->clipboard_limit) + ") at once";
        return;
    }
    SDL_SetClipboardText(text.c_str());
}

// The selection as the X PRIMARY selection, for a middle-click paste elsewhere; set when a
// selection is made (a drag ends, a Shift+click, Ctrl+A). Only up to STATE_PRIMARY_MAX bytes:
// beyond that a paste would need the X server's incremental transfer, and nothing is offered.
static void offer_primary(viewer *a)
{
#if SDL_VERSION_ATLEAST(2, 26, 0)
    uint64_t from, to;
    state_selection(a->view, &from, &to);
    if (state_has_selection(a->view) && to - from <= STATE_PRIMARY_MAX)
        SDL_SetPrimarySelectionText(state_selected_text(a->view, a->text).c_str());
#else
    (void)a;
#endif
}

// Left or right end of the lines shown.
static void scroll_to_end(viewer *a, bool right)
{
    if (right)
        frame_measure_whole(a->geo.face, &a->view, a->text);
    a->view.left_px = right ? a->view.widest - a->view.text_w + a->view.column : 0;
    state_clamp(&a->view, a->text);
}

// The moves while the atlas is shown scroll it instead of the text; true when action was one.
static bool act_on_atlas(viewer *a, int action)
{
    state_view &v = a->view;
    const int64_t col = STATE_ARROW_COLUMNS * v.column, line = v.line_h, page = std::max(1, v.text_h - v.line_h);
    const int64_t far = INT32_MAX;
    int64_t dx = 0, dy = 0;
    switch (action) {
    case KEYS_LINE_UP: dy = -line; break;
    case KEYS_LINE_DOWN: dy = line; break;
    case KEYS_LEFT: dx = -col; break;
    case KEYS_RIGHT: dx = col; break;
    case KEYS_PAGE_UP: dy = -page; break;
    case KEYS_PAGE_DOWN: dy = page; break;
    case KEYS_HOME: dx = -far; break;
    case KEYS_END: dx = far; break;
    case KEYS_TOP: dx = dy = -far; break;
    case KEYS_BOTTOM: dy = far; break;
    default: return false;
    }
    state_atlas_scroll(&v, dx, dy, tr_atlas_width(a->geo.face.engine), tr_atlas_height(a->geo.face.engine));
    return true;
}

// Returns false for quit.
static bool act(viewer *a, int action)
{
    state_view &v = a->view;
    const doc &d = a->text;
    if (v.show_atlas && act_on_atlas(a, action))
        return true;
    switch (action) {
    case KEYS_LINE_UP: v.rows ? state_move_pick(&v, d, -1) : state_scroll_lines(&v, d, -1); break;
    case KEYS_LINE_DOWN: v.rows ? state_move_pick(&v, d, 1) : state_scroll_lines(&v, d, 1); break;
    case KEYS_LEFT: state_scroll(&v, d, -STATE_ARROW_COLUMNS * v.column, 0); break;
    case KEYS_RIGHT: state_scroll(&v, d, STATE_ARROW_COLUMNS * v.column, 0); break;
    case KEYS_PAGE_UP: state_page(&v, d, -1); break;
    case KEYS_PAGE_DOWN: state_page(&v, d, 1); break;
    case KEYS_HOME: scroll_to_end(a, false); break;
    case KEYS_END: scroll_to_end(a, true); break;
    case KEYS_TOP: v.tail = false, state_goto_line(&v, d, 1); break;
    case KEYS_BOTTOM: state_goto_end(&v, d); break;
    case KEYS_ZOOM_IN: apply_size(a, state_zoom_size(v.size, 1)); break;
    case KEYS_ZOOM_OUT: apply_size(a, state_zoom_size(v.size, -1)); break;
    case KEYS_ZOOM_RESET: apply_size(a, v.size_start); break;
    case KEYS_COPY: copy_selection(a); break;
    case KEYS_SELECT_ALL: v.sel_from = 0, v.sel_to = doc_size(d), offer_primary(a); break;
    case KEYS_GOTO: state_prompt_start(&v); break;
    case KEYS_SHOW_KEYS: v.show_keys = !v.show_keys, v.show_atlas = v.show_marks = false; break;
    case KEYS_SHOW_ATLAS: v.show_atlas = !v.show_atlas, v.show_keys = v.show_marks = false; break;
    case KEYS_SHOW_MARKS: v.show_marks = !v.show_marks, v.show_keys = v.show_atlas = false; break;
    case KEYS_MARK: v.mark_key = 'm', v.note = "mark: "; break;
    case KEYS_JUMP: v.mark_key = '\'', v.note = "go to mark: "; break;
    case KEYS_SEARCH:
    case KEYS_SEARCH_BACK:
        a->pattern_before = a->find.pattern;
        v.backward = action == KEYS_SEARCH_BACK;
        state_prompt_start(&v, STATE_PROMPT_SEARCH);
        break;
    case KEYS_FILTER: state_prompt_start(&v, STATE_PROMPT_FILTER); break;
    case KEYS_NEXT: go_to_match(a, !v.backward); break;
    case KEYS_PREVIOUS: go_to_match(a, v.backward); break;
    case KEYS_CASE:
    case KEYS_LITERAL:
        if (action == KEYS_CASE)
            v.exact_case = !v.exact_case;
        else
            v.literal = !v.literal;
        v.note = action == KEYS_CASE ? (v.exact_case ? "search case: exact" : "search case: smart")
                                     : (v.literal ? "patterns: plain text" : "patterns: regular expressions");
        if (search_active(a->find))
            start_search(a, std::string(a->find.pattern));
        break;
    case KEYS_FILTER_VIEW: toggle_rows(a); break;
    case KEYS_OPEN_ROW: open_row(a); break;
    case KEYS_CANCEL: cancel(a); break;
    case KEYS_FOLLOW:
        v.follow = !v.follow;
        if (v.follow)
            state_goto_end(&v, d);
        break;
    case KEYS_RELOAD: reload(a); break;
    case KEYS_LINE_NUMBERS: v.line_numbers = !v.line_numbers, fit_view(a); break;
    case KEYS_QUIT: return false;
    default: break;
    }
    frame_measure(a->geo.face, &v, d);
    return true;
}

// ---- [events] ----------------------------------------------------------------------------

// The pattern being typed is searched for (or filtered by) at each change: its matches light up
// as it is typed; one that does not compile says why at the prompt's end.
static void on_typed(viewer *a)
{
    state_view &v = a->view;
    if (v.prompt_kind == STATE_PROMPT_SEARCH) {
        start_search(a, v.prompt);
        v.note = a->find.error.empty() ? "" : "  " + a->find.error;
    } else if (v.prompt_kind == STATE_PROMPT_FILTER) {
        start_filter(a, v.prompt);
        v.note = a->filt.error.empty() ? "" : "  " + a->filt.error;
    }
    frame_measure(a->geo.face, &v, a->text);
}

// A key while a prompt is open. Enter goes (the search to its first match that way; the filter
// keeps its pattern, an empty one clears every pattern); Escape closes the prompt and leaves
// things as they were before it; Ctrl+R switches plain text and expressions.
static bool on_prompt_key(viewer *a, const SDL_KeyboardEvent &k, int action)
{
    state_view &v = a->view;
    const int kind = v.prompt_kind;
    if (k.keysym.sym == SDLK_RETURN || k.keysym.sym == SDLK_KP_ENTER) {
        const std::string typed = v.prompt;
        const bool go = state_prompt_enter(&v, a->text);
        v.note.clear();
        if (go && kind == STATE_PROMPT_SEARCH) {
            if (a->find.pattern != typed || !search_active(a->find))
                start_search(a, typed);
            go_to_match(a, !v.backward);
        } else if (go && kind == STATE_PROMPT_FILTER) {
            if (typed.empty() || typed == "!") {
                a->filter.clear();
                start_filter(a, "");
            } else {
                start_filter(a, typed);
                if (a->filt.error.empty())  // kept, and the next & adds to it
                    a->filter.push_back(a->filt.queries.back().q);
            }
        }
        frame_measure(a->geo.face, &v, a->text);
    } else if (k.keysym.sym == SDLK_ESCAPE) {
        v.prompting = false;
        v.note.clear();
        if (kind == STATE_PROMPT_SEARCH && a->find.pattern != a->pattern_before)
            start_search(a, a->pattern_before);
        else if (kind == STATE_PROMPT_FILTER && !v.prompt.empty())
            start_filter(a, "");
    } else if (k.keysym.sym == SDLK_BACKSPACE) {
        state_prompt_back(&v);
        on_typed(a);
    } else if (action == KEYS_LITERAL && kind != STATE_PROMPT_LINE) {
        v.literal = !v.literal;
        on_typed(a);
    }
    return true;
}

// The letter after m or ': the key's letter, a capital with Shift (or Caps Lock); ' after ' too.
// Shift or Ctrl alone keep waiting; any other key drops the m or '.
static void on_mark_key(viewer *a, const SDL_KeyboardEvent &k)
{
    state_view &v = a->view;
    const SDL_Keycode sym = k.keysym.sym;
    if (sym == SDLK_LSHIFT || sym == SDLK_RSHIFT || sym == SDLK_CAPSLOCK || sym == SDLK_LCTRL || sym == SDLK_RCTRL) {
        v.note = v.mark_key == 'm' ? "mark: " : "go to mark: ";  // still waiting
        return;
    }
    const char key = v.mark_key;
    v.mark_key = 0;
    char name = 0;
    if (sym >= SDLK_a && sym <= SDLK_z && !(k.keysym.mod & (KMOD_CTRL | KMOD_ALT)))
        name = (char)(!(k.keysym.mod & KMOD_SHIFT) != !(k.keysym.mod & KMOD_CAPS) ? 'A' + (sym - SDLK_a) : sym);
    else if (sym == SDLK_QUOTE && key == '\'')
        name = '\'';
    if (!name) {
        if (sym != SDLK_ESCAPE)
            v.note = "a mark is a letter, a-z or A-Z";
        return;
    }
    if (key == 'm') {
        const bool had = state_any_mark(v);
        state_mark_set(&v, a->text, name);
        v.note = std::string("mark ") + name + " set";
        if (!had)
            fit_view(a);  // the gutter's letter column appears
        return;
    }
    const int slot = state_mark_slot(name);
    if (v.rows && v.marks[(size_t)slot] != STATE_NO_MARK) {  // marks go to the whole text's lines
        state_show_rows(&v, a->text, nullptr);
        fit_gutter(a);
    }
    state_mark_jump(&v, a->text, name);
    frame_measure(a->geo.face, &v, a->text);
}

// Returns false for quit; *redraw when the window must show something new.
static bool on_key(viewer *a, const SDL_KeyboardEvent &k, bool *redraw)
{
    state_view &v = a->view;
    *redraw = true;
    v.note.clear();
    const int action = keys_find(k.keysym.sym, (SDL_Keymod)k.keysym.mod);
    if (action == KEYS_QUIT)  // from a prompt too: quitting never waits for its answer
        return false;
    v.note_panel = false;
    if (v.prompting)
        return on_prompt_key(a, k, action);
    if (v.mark_key) {
        on_mark_key(a, k);
        return true;
    }
    if (k.keysym.sym == SDLK_ESCAPE && (v.show_keys || v.show_atlas || v.show_marks)) {
        v.show_keys = v.show_atlas = v.show_marks = false;
        return true;
    }
    *redraw = action != KEYS_NONE && action != KEYS_COPY;
    // The text input of the key that opens a prompt is not typed into it.
    a->swallow = action == KEYS_SEARCH && k.keysym.sym == SDLK_SLASH ? '/'
                 : action == KEYS_SEARCH_BACK                        ? '?'
                 : action == KEYS_FILTER                             ? '&'
                                                                     : 0;
    const bool go_on = act(a, action);
    *redraw |= !v.note.empty();  // a copy refused says so
    return go_on;
}

static void on_wheel(viewer *a, const SDL_MouseWheelEvent &w)
{
    const float flip = w.direction == SDL_MOUSEWHEEL_FLIPPED ? -1.0f : 1.0f;
    if (SDL_GetModState() & KMOD_CTRL) {
        if (w.y != 0)
            apply_size(a, state_zoom_size(a->view.size, w.y * (int)flip > 0 ? 1 : -1));
        return;
    }
    // Precise deltas: a touchpad sends fractions of a notch.
    const double lines = w.preciseY * flip * STATE_WHEEL_LINES, cols = w.preciseX * flip * STATE_WHEEL_LINES;
    if (a->view.show_atlas) {
        state_atlas_scroll(&a->view, std::lround(cols * a->view.column), -std::lround(lines * a->view.line_h),
                           tr_atlas_width(a->geo.face.engine), tr_atlas_height(a->geo.face.engine));
        return;
    }
    state_scroll(&a->view, a->text, (int64_t)std::lround(cols * a->view.column),
                 -(int64_t)std::lround(lines * a->view.line_h));
    frame_measure(a->geo.face, &a->view, a->text);
}

static bool in_rect(tr_rect r, int x, int y) { return x >= r.x && y >= r.y && x < r.x + r.w && y < r.y + r.h; }

static void on_mouse(viewer *a, const SDL_Event &ev)
{
    state_view &v = a->view;
    const int x = (int)(ev.button.x * a->scale), y = (int)(ev.button.y * a->scale);
    if (ev.type == SDL_MOUSEBUTTONDOWN && ev.button.button == SDL_BUTTON_LEFT) {
        if (in_rect(a->geo.scrollbar, x, y)) {
            a->thumb_drag = true;
            v.tail = false;
            v.top_px = frame_thumb_to_top(v, a->text, a->geo, y);
        } else if (in_rect({0, a->geo.text.y, a->geo.text.x + a->geo.text.w, a->geo.text.h}, x, y) && v.rows) {
            // The filter view: the line clicked opens in the whole text.
            const int64_t row = (v.top_px + (y - a->geo.text.y)) / v.line_h;
            if (row >= 0 && (size_t)row < a->rows.size()) {
                v.pick = (size_t)row;
                open_row(a);
            }
        } else if (in_rect({0, a->geo.text.y, a->geo.text.x + a->geo.text.w, a->geo.text.h}, x, y)) {
            const uint64_t at = frame_hit(v, a->text, a->geo, x, y);
            if (!(SDL_GetModState() & KMOD_SHIFT))
                v.sel_from = at;
            v.sel_to = at;
            v.dragging = true;
        }
    } else if (ev.type == SDL_MOUSEBUTTONUP && ev.button.button == SDL_BUTTON_LEFT) {
        if (v.dragging)
            offer_primary(a);
        v.dragging = a->thumb_drag = false;
    } else if (ev.type == SDL_MOUSEMOTION) {
        const int mx = (int)(ev.motion.x * a->scale), my = (int)(ev.motion.y * a->scale);
        if (a->thumb_drag)
            v.top_px = frame_thumb_to_top(v, a->text, a->geo, my);
        if (v.dragging) {
            // Dragging past the top or bottom edge scrolls a line per move.
            if (my < a->geo.text.y)
                state_scroll_lines(&v, a->text, -1);
            else if (my >= a->geo.text.y + a->geo.text.h)
                state_scroll_lines(&v, a->text, 1);
            v.sel_to = frame_hit(v, a->text, a->geo, mx, std::min(my, a->geo.text.y + a->geo.text.h - 1));
        }
    }
    state_clamp(&v, a->text);
    frame_measure(a->geo.face, &v, a->text);
}

// The status line's text measured as it is drawn.
static std::function<int(const char *, size_t)> status_width(const viewer *a)
{
    const frame_face f = a->geo.face;
    return [f](const char *s, size_t n) { return tr_text_width(f.engine, f.font, f.px, s, n); };
}

// TEXTVIEW_STATUS_LOG names a file that gets each frame's status line: how tests read the
// viewer's state without a picture.
static FILE *status_log;

static bool draw(viewer *a, const viewer_hooks *hooks)
{
    const Uint64 t0 = SDL_GetPerformanceCounter();
    const size_t column = (size_t)(a->view.left_px / a->view.column);
    const tr_stats st = tr_get_stats(a->geo.face.engine);
    const std::string news = news_text(a);
    const state_status_in in = {a->font_label.c_str(), pixel_height(*a), st.glyphs_in_use,
                                a->frame_ms, column, news.c_str(), status_width(a),
                                a->geo.status.w - 2 * FRAME_STATUS_PAD};
    const std::string status = state_status(a->view, a->text, in);
    frame_draw(a->view, a->text, a->geo, a->dw, a->dh, status);
    if (status_log)
        fprintf(status_log, "%s\n", status.c_str()), fflush(status_log);
    SDL_GL_SwapWindow(a->window);
    doc_count_start(&a->text);  // after the first frame, whose start-up it would slow
    a->frame_ms = (double)(SDL_GetPerformanceCounter() - t0) * 1000.0 / (double)SDL_GetPerformanceFrequency();
    return !hooks || !hooks->after_swap || hooks->after_swap(hooks->ctx);
}

void viewer_run(viewer *a, const viewer_hooks *hooks)
{
    SDL_StartTextInput();
    // An X server sends an expose event for the first frame; Wayland and the offscreen driver
    // send none, only that the window was shown.
    const bool draw_when_shown = strcmp(SDL_GetCurrentVideoDriver(), "x11") != 0;
    SDL_Event ev;
    while (SDL_WaitEvent(&ev) && ev.type != SDL_QUIT) {
        bool redraw = false;
        if (ev.type == SDL_WINDOWEVENT) {
            const int e = ev.window.event;
            if (e == SDL_WINDOWEVENT_SIZE_CHANGED || e == SDL_WINDOWEVENT_RESIZED) {
                if (measure_window(a))
                    apply_size(a, a->view.size);
                fit_view(a);
                redraw = true;
            }
            redraw |= e == SDL_WINDOWEVENT_EXPOSED || (e == SDL_WINDOWEVENT_SHOWN && draw_when_shown);
        } else if (ev.type == SDL_KEYDOWN) {
            if (!on_key(a, ev.key, &redraw))
                return;
        } else if (ev.type == SDL_TEXTINPUT && a->view.prompting) {
            if (a->swallow && ev.text.text[0] == a->swallow && !ev.text.text[1])
                a->swallow = 0;
            else
                state_prompt_type(&a->view, ev.text.text), on_typed(a);
            redraw = true;
        } else if (ev.type == a->wake_event) {
            on_news(a);
            redraw = true;
        } else if (ev.type == SDL_MOUSEWHEEL) {
            on_wheel(a, ev.wheel);
            redraw = true;
        } else if (ev.type == SDL_MOUSEBUTTONDOWN || ev.type == SDL_MOUSEBUTTONUP ||
                   (ev.type == SDL_MOUSEMOTION && (a->view.dragging || a->thumb_drag))) {
            on_mouse(a, ev);
            redraw = true;
        }
        if (redraw && !draw(a, hooks))
            return;
    }
}

// ---- [set-up and end] --------------------------------------------------------------------

// A codepoint none of the fonts in use has: the next font of fontconfig's sorted list whose
// character set has it is added; one the engine refuses is said in one line and skipped.
static void add_fallback(void *ctx, tr_font *f, uint32_t cp)
{
    viewer *a = (viewer *)ctx;
    fontpick_face ff;
    while (fontpick_covering(&a->fallbacks, cp, &ff)) {
        const int r = tr_font_add_fallback(f, ff.file.c_str(), ff.index);
        if (r == TR_OK)
            return;
        fprintf(stderr, "textview: fallback font '%s' skipped: %s\n", ff.file.c_str(), tr_strerror(r));
    }
}

// --search and --filter: the search goes to its first match once found; the filter view shows
// from the start. A pattern that does not compile says why in the status line.
static void start_patterns(viewer *a, const args_result &args)
{
    if (!args.filter.empty()) {
        start_filter(a, args.filter);
        if (a->filt.error.empty())
            a->filter.push_back(a->filt.queries.back().q);
    }
    if (!args.search.empty()) {
        start_search(a, args.search);
        a->go_from = 0, a->go_forward = true;
        go_on(a);
    }
}

int viewer_start(viewer *a, const args_result &args)
{
    // fontconfig's lookup takes milliseconds: it runs in a process of its own from the start,
    // while SDL, the window, the GL context and the library's GL part are made. No thread of ours
    // starts before the window: once a process has two, glibc takes its locks for good, which
    // slows SDL's start and the driver's loading by milliseconds. Mesa's drivers start threads of
    // their own while the window is made, so one started after that costs nothing more.
    fontpick_lookup lookup;
    fontpick_start(&lookup, args.font, !args.font_given);
    a->encoding = args.encoding;
    int st = load_text(a, args.file);
    if (st == 0)
        st = open_window(a);
    if (st == 0)
        doc_stream_start(&a->text);  // standard input, read as it comes
    const std::string cache = st ? "" : program_cache_path();
    tr_options opt{};
    opt.program_cache = cache.empty() ? nullptr : cache.c_str();
    if (st == 0)
        st = make_context(a);
    int prepared = TR_OK;
    if (st == 0)
        a->geo.face.engine = tr_create(&opt, &prepared);
    const bool found = fontpick_finish(&lookup, &a->font_path);
    if (st)
        return st;
    if (prepared != TR_OK)
        return fail(std::string("renderer init error: ") + tr_strerror(prepared), 1);
    if (!found)
        return fail("font '" + args.font + "': fontconfig finds no font file for it", 1);
    if (args.font_given && lookup.substituted)  // still shown, in the font fontconfig chose
        fprintf(stderr, "textview: no font '%s'; using '%s'\n", args.font.c_str(), lookup.family.c_str());
    // Fallbacks come from fontconfig's sorted list for the font asked for (a file stands for
    // "monospace"), asked only once a codepoint is missing; the font itself is never offered.
    a->fallbacks.spec = a->font_path == args.font ? "monospace" : args.font;
    a->fallbacks.tried = {a->font_path + "#0"};
    const size_t slash = a->font_path.rfind('/');
    a->font_label = slash == std::string::npos ? a->font_path : a->font_path.substr(slash + 1);
    measure_window(a);
    a->view.size = a->view.size_start = args.size;
    a->view.line_numbers = args.line_numbers;
    frame_keep_heap();
    tr_font_options fo = {};
    fo.path = a->font_path.c_str();
    fo.missing = add_fallback;
    fo.missing_ctx = a;
    int code = TR_OK;
    a->geo.face.font = tr_font_open(a->geo.face.engine, &fo, &code);
    a->geo.face.px = pixel_height(*a);
    if (code == TR_OK && tr_line_height(a->geo.face.engine, a->geo.face.font, a->geo.face.px) == 0)
        code = a->geo.face.px > TR_MAX_PIXEL_HEIGHT ? TR_FONT_SIZE : TR_FONT_DAMAGED;
    if (code >= TR_FONT_FILE && code <= TR_FONT_SIZE)
        return fail("font '" + a->font_path + "': " + tr_strerror(code), 1);
    if (code != TR_OK)
        return fail(std::string("renderer init error: ") + tr_strerror(code), 1);
    fit_view(a);
    a->wake_event = SDL_RegisterEvents(1);
    start_watch(a);
    a->view.literal = args.literal;
    start_patterns(a, args);
    if (const char *log = getenv("TEXTVIEW_STATUS_LOG"))
        status_log = fopen(log, "we");
    // Shown only now: a font the library refuses never flashes a window.
    SDL_ShowWindow(a->window);
    if (measure_window(a))
        apply_size(a, a->view.size);
    fit_view(a);
    return 0;
}

void viewer_close(viewer *a)
{
    fontpick_fallbacks_free(&a->fallbacks);
    // The threads first: none may post once SDL has gone.
    search_stop(&a->find);
    search_stop(&a->filt);
    watch_stop(&a->files);
    doc_close(&a->text);
    tr_destroy(a->geo.face.engine);
    a->geo.face = {};
    if (a->gl)
        SDL_GL_DeleteContext(a->gl);
    if (a->window)
        SDL_DestroyWindow(a->window);
    a->gl = nullptr, a->window = nullptr;
    SDL_Quit();
}
