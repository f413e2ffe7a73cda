#include "viewer.hpp"


#include "fontpick.hpp"
#include "keys.hpp"
#include "unpack.hpp"
#include "xdisplay.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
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

// Opens file into *d: standard input for "-" or "" (none given), else the file, decoded from
// enc ("": none). Returns DOC_OK, or the code with the reason in *why and the exit status a
// start-up would end with in *status (1: the file, 2: a terminal as standard input).
static int open_text(doc *d, const std::string &file, int when, const char *enc, std::string *why, int *status)
{
    int code;
    struct stat st;
    *status = 1;
    if (file.empty() || file == "-") {
        if (file.empty() && isatty(0)) {
            *why = "no FILE given and standard input is a terminal (see --help)";
            *status = 2;
            return DOC_UNREADABLE;
        }
        // A file given as standard input is mapped like any file, when it is read from its
        // start (opened anew, it would be); anything else is read as it comes, from where it
        // stands, on a thread started once the window is made.
        if (fstat(0, &st) == 0 && S_ISREG(st.st_mode) && lseek(0, 0, SEEK_CUR) == 0 &&
            doc_open(d, "/proc/self/fd/0", when, enc) == DOC_OK)
            code = DOC_OK, d->name = "standard input";
        else
            code = doc_stream_fd(d, 0, "standard input", when, enc);
    } else {
        code = doc_open(d, file.c_str(), when, enc);
    }
    if (code != DOC_OK)
        *why = files_why(file.empty() ? std::string("-") : file, doc_strerror(code));
    return code;
}

// The first of the files that opens; the ones before it are marked with their reasons, said in
// the status line once the window shows. One file that does not open ends the start with its
// line, as do several of which none opens.
static int load_text(viewer *a, bool none_given)
{
    const char *enc = a->encoding.c_str();
    if (!a->encoding.empty() && !unpack_encoding_known(enc))
        return fail("--encoding '" + a->encoding + "': not an encoding iconv knows (iconv --list shows them)", 2);
    files_list &l = a->list;
    std::string why;
    int status = 1;
    for (size_t i = 0; i < l.entries.size(); i++) {
        files_entry &e = l.entries[i];
        e.error = open_text(&a->text, none_given ? "" : e.name, DOC_COUNT_LATER, enc, &why, &status);
        e.why = why;
        if (e.error == DOC_OK) {
            l.current = i;
            if (i == 1)
                a->view.note = "skipped " + l.entries[0].why;
            else if (i > 1)
                a->view.note = "skipped " + std::to_string(i) + " FILEs that do not open (:l lists them)";
            return 0;
        }
    }
    if (l.entries.size() == 1)
        return fail(why, status);
    return fail("none of the " + std::to_string(l.entries.size()) + " FILEs opens: " + l.entries[0].why, 1);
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
                drivers.append(drivers.empty() ? "" : ",").append(SDL_GetVideoDriver(i));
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
        wrap_forget(&a->wrap_rows);
        highlight_forget(&a->hl);
        state_marks_refit(&v, a->text);  // those past the new end go (a replaced file waits for R)
    }
    // A growing file's new lines, filtered as they come (once the filter has reached its end, so
    // lines written while it ran are taken too).
    search_extend(&a->filt, a->text);
    take_rows(a);
    state_untail(&v, a->text);
    state_goto_pending(&v, a->text);
    if (v.follow && change != DOC_SAME)
        wrap_on(v) ? wrap_goto_end(&v, a->text, frame_wrap(a->geo, v)) : state_goto_end(&v, a->text);
    if (a->go_pending)
        go_on(a);
    if (wrap_on(v) && v.wrap_goal != UINT64_MAX)
        wrap_go_on(&v, a->text, frame_wrap(a->geo, v));  // a walk through a huge line's rows, a step a frame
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
    if (const files_entry &e = a->list.entries[a->list.current]; e.error > DOC_OK)
        out += "  " + e.why;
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
    wrap_on(v) ? wrap_show_pos(&v, a->text, frame_wrap(a->geo, v), at) : state_show_pos(&v, a->text, at);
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

static void show_file(viewer *a, size_t k, doc *opened = nullptr);

static void reload(viewer *a)
{
    if (a->list.entries[a->list.current].error != DOC_OK) {  // a name that did not open: tried again
        show_file(a, a->list.current);
        return;
    }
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
    wrap_forget(&a->wrap_rows);
    highlight_forget(&a->hl);
    state_marks_refit(&a->view, a->text);  // on the new text's lines, or gone past its end
    start_watch(a);
    if (!pattern.empty())
        start_search(a, pattern);
    if (!a->filter.empty())
        start_filter(a, "");
    state_clamp(&a->view, a->text);
}

// ---- [files] -----------------------------------------------------------------------------

// The shown file's place, kept in its entry while another is shown. The filter view is left
// first, so the place kept is the whole text's.
static void keep_place(viewer *a)
{
    state_view &v = a->view;
    files_place &p = a->list.entries[a->list.current].place;
    p.filter_shown = v.rows != nullptr;
    if (v.rows)
        state_show_rows(&v, a->text, nullptr);
    p.kept = true;
    p.top_line = state_top_line(v), p.tail = v.tail, p.tail_back = v.tail_back;
    if (v.goto_pending)
        p.top_line = v.goto_pending - 1, p.tail = false;
    p.left_px = v.left_px;
    p.sel_from = v.sel_from, p.sel_to = v.sel_to;
    p.follow = v.follow;
    p.marks = v.marks;
    p.search = search_active(a->find) ? a->find.pattern : "";
    p.backward = v.backward, p.match_at = v.match_at;
    p.filter = a->filter;
}

// The shown file's threads stopped and its text closed; standard input is parked instead, as
// it cannot be read again.
static void close_shown(viewer *a)
{
    state_view &v = a->view;
    search_stop(&a->find);
    search_stop(&a->filt);
    watch_stop(&a->files);
    a->filter.clear();
    a->rows.clear();
    if (a->list.entries[a->list.current].name == "-")
        a->parked = std::move(a->text);
    else
        doc_close(&a->text);
    a->text = doc{};
    a->replaced = a->go_pending = false;
    v.goto_pending = 0;
    frame_forget_lines();
}

// A kept place back, on the file as it is now (it may have changed meanwhile).
static void restore_place(viewer *a, const files_place &p)
{
    state_view &v = a->view;
    const doc &d = a->text;
    v.top_px = v.left_px = 0, v.widest = 0;
    v.tail = false, v.tail_back = 0;
    v.sel_from = v.sel_to = 0, v.follow = false;
    v.marks = state_marks_none();
    v.match_at = UINT64_MAX, v.matches = nullptr;
    if (!p.kept)
        return;
    v.tail = p.tail, v.tail_back = p.tail_back;
    if (!p.tail && (p.top_line < doc_lines(d) || doc_counted(d)))
        state_goto_line(&v, d, p.top_line + 1);
    else if (!p.tail)
        v.goto_pending = p.top_line + 1;
    v.sel_from = std::min<uint64_t>(p.sel_from, doc_size(d)), v.sel_to = std::min<uint64_t>(p.sel_to, doc_size(d));
    v.follow = p.follow;
    v.marks = p.marks;
    state_marks_refit(&v, d);
    v.backward = p.backward;
    if (!p.search.empty()) {
        start_search(a, p.search);
        v.match_at = p.match_at;
    }
    a->filter = p.filter;
    if (!a->filter.empty()) {
        start_filter(a, "");
        if (!p.filter_shown)
            state_show_rows(&v, d, nullptr);
        fit_gutter(a);
    }
    frame_measure(a->geo.face, &v, d);
    v.left_px = p.left_px;
    state_clamp(&v, d);
}

// The list of files as the overlay shows it, its pick on the shown file; names not tried yet
// are looked at (not opened) so the list says which will not open.
static void fill_list(viewer *a)
{
    files_probe_all(&a->list);
    a->list_lines = files_lines(a->list);
    state_view &v = a->view;
    v.list = &a->list_lines;
    v.list_pick = a->list.current;
    v.list_top = files_list_top(a->list_lines.size(), v.list_pick, frame_list_rows(a->geo), 0);
}

// The shown file has changed (at start, :n, :p, the list, a drop, the open prompt). One place for
// what follows the file: the title, the gutter's width, the list when it is shown.
static void on_file_shown(viewer *a)
{
    if (a->window)
        SDL_SetWindowTitle(a->window, a->text.name.c_str());
    if (a->view.list)
        fill_list(a);
    highlight_choose(&a->hl, a->list.entries.empty() ? a->text.name : a->list.entries[a->list.current].name);
    fit_view(a);
}

// The places kept between runs (with the settings, below).
static void remember_place(viewer *a);
static void go_to_kept_place(viewer *a, bool pattern_given);
static void find_real_path(viewer *a);

// Shows entry k of the list, opened from its name unless opened is given (it is then taken); a
// name that does not open shows as an empty text, with its reason in the status line.
static void show_file(viewer *a, size_t k, doc *opened)
{
    files_list &l = a->list;
    if (k >= l.entries.size() || (k == l.current && !opened && l.entries[k].error == DOC_OK))
        return;
    remember_place(a);
    keep_place(a);
    close_shown(a);
    l.current = k;
    files_entry &e = l.entries[k];
    int status = 0;
    if (opened)
        a->text = std::move(*opened), e.error = DOC_OK;
    else if (e.name == "-" && a->parked.store)
        a->text = std::move(a->parked), a->parked = doc{}, e.error = DOC_OK;
    else
        e.error = open_text(&a->text, e.name, DOC_COUNT_NOW, a->encoding.c_str(), &e.why, &status);
    if (e.error != DOC_OK) {
        const size_t slash = e.name.rfind('/');
        const std::string name = slash == std::string::npos ? e.name : e.name.substr(slash + 1);
        doc_set_text(&a->text, "", 0, name.c_str());
    }
    start_watch(a);
    const bool first = !e.place.kept;
    restore_place(a, e.place);
    on_file_shown(a);
    if (first)
        go_to_kept_place(a, false);
    else
        find_real_path(a);
}

// :n and :p: the next or previous file; at either end, said so.
static void step_file(viewer *a, int direction)
{
    size_t to = 0;
    if (!files_step(a->list, direction, &to)) {
        a->view.note = direction > 0 ? "no next file" : "no previous file";
        return;
    }
    show_file(a, to);
}

// A path dropped on the window or typed at the open prompt: opened first, and only then added
// to the list and shown; one that does not open is said in the status line, the list unchanged.
static void open_path(viewer *a, const std::string &path)
{
    if (path.empty())
        return;
    doc fresh;
    std::string why;
    int status = 0;
    if (path == "-" || open_text(&fresh, path, DOC_COUNT_NOW, a->encoding.c_str(), &why, &status) != DOC_OK) {
        a->view.note = path == "-" ? "standard input is given on the command line only" : why;
        return;
    }
    const size_t k = files_add(&a->list, path);
    if (k == SIZE_MAX) {
        a->view.note = "the list holds " + std::to_string(FILES_MAX) + " files at most: '" + path + "' not added";
        return;
    }
    show_file(a, k, k == a->list.current ? nullptr : &fresh);
}

// The list's keys while it is shown: the moves move its pick, Enter opens the picked file;
// true when the key was one of them.
static bool act_on_list(viewer *a, int action)
{
    state_view &v = a->view;
    const size_t n = a->list_lines.size(), rows = frame_list_rows(a->geo);
    int64_t to = (int64_t)v.list_pick;
    switch (action) {
    case KEYS_LINE_UP: to -= 1; break;
    case KEYS_LINE_DOWN: to += 1; break;
    case KEYS_PAGE_UP: to -= (int64_t)rows; break;
    case KEYS_PAGE_DOWN: to += (int64_t)rows; break;
    case KEYS_TOP: to = 0; break;
    case KEYS_BOTTOM: to = (int64_t)n - 1; break;
    case KEYS_OPEN_ROW: {
        const size_t k = v.list_pick;
        v.list = nullptr;
        show_file(a, k);
        return true;
    }
    default: return false;
    }
    v.list_pick = (size_t)std::clamp<int64_t>(to, 0, (int64_t)n - 1);
    v.list_top = files_list_top(n, v.list_pick, rows, v.list_top);
    return true;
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

// h: the selection (on one line, HIGHLIGHT_PICK_MAX bytes at most), or with none the word at the
// place clicked, highlighted in the next colour; said in the status line either way.
inline constexpr uint64_t HIGHLIGHT_PICK_MAX = 256;

static bool word_byte(unsigned char c) { return c == '_' || c >= 0x80 || isalnum(c); }

static void pick_word(viewer *a)
{
    state_view &v = a->view;
    uint64_t from, to;
    state_selection(v, &from, &to);
    const doc_span all = doc_bytes(a->text, 0, doc_size(a->text));
    to = std::min<uint64_t>(to, all.len), from = std::min(from, to);  // the file may have shrunk since
    if (from == to) {  // the word around the place clicked
        while (from > 0 && word_byte((unsigned char)all.s[from - 1]))
            from--;
        while (to < all.len && word_byte((unsigned char)all.s[to]))
            to++;
    }
    while (from < to && isspace((unsigned char)all.s[from]))  // a selection's edges, not its words
        from++;
    while (to > from && isspace((unsigned char)all.s[to - 1]))
        to--;
    const std::string word(all.s + from, (size_t)(to - from));
    if (word.empty() || to - from > HIGHLIGHT_PICK_MAX || word.find('\n') != std::string::npos) {
        v.note = "h: select a word on one line (up to " + std::to_string(HIGHLIGHT_PICK_MAX) + " bytes), or click on one";
        return;
    }
    if (!highlight_add_word(&a->hl, word)) {
        v.note = a->hl.words.size() >= SETTINGS_WORDS_MAX ? "h: " + std::to_string(SETTINGS_WORDS_MAX) + " words picked already (H clears them)"
                                                          : "'" + word + "' is highlighted already";
        return;
    }
    v.note = "'" + word + "' highlighted";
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

// Wrap on or off (mode: WRAP_CLUSTERS or WRAP_WORDS; the other mode's key switches to it).
static void toggle_wrap(viewer *a, int mode)
{
    state_view &v = a->view;
    if (v.wrap == WRAP_OFF)
        v.wrap_line = UINT64_MAX;  // from the top line's first row
    v.wrap = v.wrap == mode ? WRAP_OFF : mode;
    v.wrap_cut = 0;              // the top row found anew by its first byte
    v.left_px = 0;
    v.note = v.wrap == WRAP_OFF ? "wrap: off" : v.wrap == WRAP_WORDS ? "wrap: at words" : "wrap: on";
}

// The moves of a wrapped view, by rows (nothing sideways); true when action was one.
static bool act_wrapped(viewer *a, int action)
{
    state_view &v = a->view;
    if (action == KEYS_WRAP || action == KEYS_WRAP_WORDS) {
        toggle_wrap(a, action == KEYS_WRAP ? WRAP_CLUSTERS : WRAP_WORDS);
        return true;
    }
    if (!wrap_on(v))
        return false;
    const wrap_ctx c = frame_wrap(a->geo, v);
    const int64_t page = std::max(1, v.text_h / v.line_h - 1);  // a row of the last page stays
    switch (action) {
    case KEYS_LINE_UP: wrap_scroll_rows(&v, a->text, c, -1); break;
    case KEYS_LINE_DOWN: wrap_scroll_rows(&v, a->text, c, 1); break;
    case KEYS_PAGE_UP: wrap_scroll_rows(&v, a->text, c, -page); break;
    case KEYS_PAGE_DOWN: wrap_scroll_rows(&v, a->text, c, page); break;
    case KEYS_LEFT: case KEYS_RIGHT: case KEYS_HOME: case KEYS_END: break;
    case KEYS_BOTTOM: wrap_goto_end(&v, a->text, c); break;
    case KEYS_FOLLOW:
        v.follow = !v.follow;
        if (v.follow)
            wrap_goto_end(&v, a->text, c);
        break;
    default: return false;
    }
    return true;
}

// The list of files over the text, or not; the other overlays give way to it.
static void toggle_list(viewer *a)
{
    state_view &v = a->view;
    if (v.list) {
        v.list = nullptr;
        return;
    }
    v.show_keys = v.show_atlas = v.show_marks = false;
    fill_list(a);
}

static void open_prompt(viewer *a)
{
    a->completion = files_completion{};
    a->view.list = nullptr;
    state_prompt_start(&a->view, STATE_PROMPT_OPEN);
}

// Returns false for quit.
static bool act(viewer *a, int action)
{
    state_view &v = a->view;
    const doc &d = a->text;
    if (v.show_atlas && act_on_atlas(a, action))
        return true;
    if (act_wrapped(a, action))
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
    case KEYS_SHOW_KEYS: v.show_keys = !v.show_keys, v.show_atlas = v.show_marks = false, v.list = nullptr; break;
    case KEYS_SHOW_ATLAS: v.show_atlas = !v.show_atlas, v.show_keys = v.show_marks = false, v.list = nullptr; break;
    case KEYS_SHOW_MARKS: v.show_marks = !v.show_marks, v.show_keys = v.show_atlas = false, v.list = nullptr; break;
    case KEYS_SHOW_FILES: toggle_list(a); break;
    case KEYS_COLON: a->colon = true, v.note = ":"; break;
    case KEYS_OPEN_FILE: open_prompt(a); break;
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
    case KEYS_HIGHLIGHT: pick_word(a); break;
    case KEYS_HIGHLIGHT_CLEAR:
        highlight_clear_words(&a->hl);
        v.note = "picked words cleared";
        break;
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

// Tab at the open prompt: the path completed as far as its folder's names agree, then each in
// turn; the matches are named after what is typed.
static void complete_path(viewer *a)
{
    state_view &v = a->view;
    const size_t n = files_complete(&a->completion, &v.prompt);
    if (n == 0)
        v.note = "  no match";
    else if (n > 1)
        v.note = "  " + std::to_string(n) + " matches: " + files_match_names(a->completion);
}

// ':' and the letter after it, as in less: n the next file, p the previous, l the list, e the
// open prompt. Shift or Ctrl alone keep waiting; any other key drops the ':'.
static void on_colon_key(viewer *a, const SDL_KeyboardEvent &k)
{
    state_view &v = a->view;
    const SDL_Keycode sym = k.keysym.sym;
    if (sym == SDLK_LSHIFT || sym == SDLK_RSHIFT || sym == SDLK_LCTRL || sym == SDLK_RCTRL) {
        v.note = ":";
        return;
    }
    a->colon = false;
    const bool plain = !(k.keysym.mod & (KMOD_CTRL | KMOD_ALT | KMOD_SHIFT));
    if (sym == SDLK_ESCAPE)
        ;
    else if (plain && sym == SDLK_n)
        step_file(a, 1);
    else if (plain && sym == SDLK_p)
        step_file(a, -1);
    else if (plain && sym == SDLK_l)
        toggle_list(a);
    else if (plain && sym == SDLK_e)
        open_prompt(a), a->swallow = 'e';
    else
        v.note = "':' then n (next file), p (previous), l (the list) or e (open one)";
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
        } else if (go && kind == STATE_PROMPT_OPEN) {
            open_path(a, files_expand_home(typed));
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
    } else if (k.keysym.sym == SDLK_TAB && kind == STATE_PROMPT_OPEN) {
        complete_path(a);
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
    if (a->colon) {
        on_colon_key(a, k);
        return true;
    }
    if (k.keysym.sym == SDLK_ESCAPE && (v.show_keys || v.show_atlas || v.show_marks || v.list)) {
        v.show_keys = v.show_atlas = v.show_marks = false, v.list = nullptr;
        return true;
    }
    if (v.list && act_on_list(a, action))
        return true;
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
    if (wrap_on(a->view)) {  // by rows, the pixels short of one kept for the next event
        state_view &v = a->view;
        v.wrap_rest -= (int64_t)std::lround(lines * v.line_h);
        wrap_scroll_rows(&v, a->text, frame_wrap(a->geo, v), v.wrap_rest / v.line_h);
        v.wrap_rest %= v.line_h;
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
    if (ev.type == SDL_MOUSEBUTTONDOWN && ev.button.button == SDL_BUTTON_LEFT && v.list) {
        // The list of files: a click on a name opens it, one beside the list closes it.
        const size_t k = frame_list_hit(v, a->geo, x, y);
        v.list = nullptr;
        if (k < a->list.entries.size())
            show_file(a, k);
    } else if (ev.type == SDL_MOUSEBUTTONDOWN && ev.button.button == SDL_BUTTON_LEFT) {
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
            const int edge = my < a->geo.text.y ? -1 : my >= a->geo.text.y + a->geo.text.h ? 1 : 0;
            if (edge && wrap_on(v))
                wrap_scroll_rows(&v, a->text, frame_wrap(a->geo, v), edge);
            else if (edge)
                state_scroll_lines(&v, a->text, edge);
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
    if (wrap_on(a->view)) {  // a jump, a new width: the top row made good before it is drawn
        wrap_fit(&a->view, a->text, frame_wrap(a->geo, a->view));
        a->view.left_px = 0;
    }
    const size_t column = (size_t)(a->view.left_px / a->view.column);
    const tr_stats st = tr_get_stats(a->geo.face.engine);
    const std::string news = news_text(a), which = files_counter(a->list);
    state_status_in in = {a->font_label.c_str(), pixel_height(*a), st.glyphs_in_use,
                          a->frame_ms, column, news.c_str(), status_width(a),
                          a->geo.status.w - 2 * FRAME_STATUS_PAD};
    in.which = which.c_str();
    const std::string status = state_status(a->view, a->text, in);
    frame_draw(a->view, a->text, a->geo, a->dw, a->dh, status);
    if (status_log)
        fprintf(status_log, "%s\n", status.c_str()), fflush(status_log);
    SDL_GL_SwapWindow(a->window);
    doc_count_start(&a->text);  // after the first frame, whose start-up it would slow
    if (wrap_on(a->view) && a->view.wrap_goal != UINT64_MAX)
        wake(a);  // the walk to a wrapped move's goal goes on in the next round
    a->frame_ms = (double)(SDL_GetPerformanceCounter() - t0) * 1000.0 / (double)SDL_GetPerformanceFrequency();
    return !hooks || !hooks->after_swap || hooks->after_swap(hooks->ctx);
}

// A file dropped on the window: opened and shown, and added to the list (a folder or a file that
// does not open is said in the status line).
static void on_drop(viewer *a, char *path)
{
    if (!path)
        return;
    a->view.note.clear();
    a->view.prompting = false;
    open_path(a, path);
    SDL_free(path);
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
        } else if (ev.type == SDL_DROPFILE) {
            on_drop(a, ev.drop.file);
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

// ---- [settings] --------------------------------------------------------------------------

static void say_report(const settings_report &r)
{
    for (const std::string &line : settings_report_lines(r))
        fprintf(stderr, "textview: %s\n", line.c_str());
}

// The kept settings read (their faults said, a line each), and the command line with the kept
// settings where it gives none; the font given is the one kept next. A kept font file that is
// gone is passed over.
static args_result load_settings(viewer *a, const args_result &given)
{
    args_result args = given;
    a->settings_folder = settings_dir();
    settings_report r;
    a->settings_writable = settings_load(a->settings_folder, &a->kept, &r);
    say_report(r);
    struct stat st;
    if (a->kept.font && a->kept.font->find('/') != std::string::npos && stat(a->kept.font->c_str(), &st) != 0) {
        fprintf(stderr, "textview: kept font '%s' is gone: passed over\n", a->kept.font->c_str());
        a->kept.font.reset();
    }
    if (!given.font_given && a->kept.font)
        args.font = *a->kept.font, args.font_given = true;
    else if (given.font_given && given.font.find('\n') == std::string::npos) {
        // The last font asked for is the one kept; a file by its real path, for any folder.
        char real[PATH_MAX];
        const bool file = given.font.find('/') != std::string::npos && realpath(given.font.c_str(), real);
        a->kept.font = file ? std::string(real) : given.font;
    }
    if (!given.size_given && a->kept.size)
        args.size = *a->kept.size;
    args.line_numbers = given.line_numbers || a->kept.line_numbers.value_or(false);
    if (!given.wrap_given && a->kept.wrap)
        args.wrap = std::clamp(*a->kept.wrap, (int)WRAP_OFF, (int)WRAP_WORDS);
    return args;
}

// The highlighters read and compiled and the kept words picked again (each file's set is chosen
// as it is shown).
static void load_highlighters(viewer *a)
{
    settings_report r;
    highlight_load(&a->hl, a->settings_folder, &r);
    say_report(r);
    highlight_set_words(&a->hl, a->kept.words);
    a->view.hl = &a->hl;
}

// The shown file's real path, for its place ("" for standard input or a text without a path).
static void find_real_path(viewer *a)
{
    const char *path = doc_path(a->text);
    char real[PATH_MAX];
    a->real_path.clear();
    if (*path && strcmp(path, "/proc/self/fd/0") && realpath(path, real))
        a->real_path = real;
}

// The file's last place as an earlier run left it, unless a pattern asks for a place of its own.
static void go_to_kept_place(viewer *a, bool pattern_given)
{
    find_real_path(a);
    if (a->real_path.empty())
        return;
    const uint64_t line = settings_place_of(a->kept, a->real_path);
    if (line <= 1 || pattern_given)
        return;
    if (line <= doc_lines(a->text))
        state_goto_line(&a->view, a->text, (size_t)line);
    else
        a->view.goto_pending = (size_t)std::min<uint64_t>(line, SIZE_MAX);  // once the count gets there
}

// The whole text's top line, from 1; 0 when it is not known (the tail before the count).
static uint64_t top_line_now(const viewer &a)
{
    const state_view &v = a.view;
    if (v.goto_pending)
        return v.goto_pending;
    if (v.rows)
        return (uint64_t)(v.other_top_px / std::max(1, v.line_h)) + 1;
    if (v.tail)
        return doc_counted(a.text) ? doc_line_of(a.text, state_top_pos(v, a.text)) + 1 : 0;
    return state_top_line(v) + 1;
}

// The shown file's place, kept for the settings written at the end (each file shown in the run).
static void remember_place(viewer *a)
{
    if (!a->real_path.empty())
        settings_remember(&a->seen, a->real_path, top_line_now(*a));
}

// The settings as the run ends; the places of runs that ended meanwhile are read again and kept.
static void save_settings(viewer *a)
{
    if (!a->started || !a->settings_writable || a->settings_folder.empty())
        return;
    settings &k = a->kept, disk;
    settings_report ignored;
    if (settings_load(a->settings_folder, &disk, &ignored))
        k.places = disk.places;
    k.size = a->view.size;
    k.line_numbers = a->view.line_numbers;
    k.words = a->hl.words;
    k.wrap = a->view.wrap;
    remember_place(a);
    for (auto it = a->seen.places.rbegin(); it != a->seen.places.rend(); ++it)
        settings_remember(&k, it->path, it->line);
    std::string path;
    const int r = settings_save(a->settings_folder, k, &path);
    if (r != 0)
        fprintf(stderr, "textview: settings not kept: '%s': %s\n", path.c_str(), settings_strerror(r));
}

int viewer_start(viewer *a, const args_result &given)
{
    const args_result args = load_settings(a, given);
    // fontconfig's lookup takes milliseconds: it runs in a process of its own from the start,
    // while SDL, the window, the GL context and the library's GL part are made. No thread of ours
    // starts before the window: once a process has two, glibc takes its locks for good, which
    // slows SDL's start and the driver's loading by milliseconds. Mesa's drivers start threads of
    // their own while the window is made, so one started after that costs nothing more.
    fontpick_lookup lookup;
    fontpick_start(&lookup, args.font, !args.font_given);
    a->encoding = args.encoding;
    files_init(&a->list, args.files);
    int st = load_text(a, args.files.empty());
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
    if (st == 0)  // their expressions compiled while fontconfig's lookup runs
        load_highlighters(a);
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
    a->view.wrap = args.wrap;
    a->view.wrap_rows = &a->wrap_rows;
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
    on_file_shown(a);
    go_to_kept_place(a, !args.search.empty() || !args.filter.empty());
    if (const char *log = getenv("TEXTVIEW_STATUS_LOG"))
        status_log = fopen(log, "we");
    // Shown only now: a font the library refuses never flashes a window.
    SDL_ShowWindow(a->window);
    if (measure_window(a))
        apply_size(a, a->view.size);
    fit_view(a);
    a->started = true;
    return 0;
}

void viewer_close(viewer *a)
{
    save_settings(a);
    fontpick_fallbacks_free(&a->fallbacks);
    // The threads first: none may post once SDL has gone.
    search_stop(&a->find);
    search_stop(&a->filt);
    watch_stop(&a->files);
    doc_close(&a->text);
    doc_close(&a->parked);
    tr_destroy(a->geo.face.engine);
    a->geo.face = {};
    if (a->gl)
        SDL_GL_DeleteContext(a->gl);
    if (a->window)
        SDL_DestroyWindow(a->window);
    a->gl = nullptr, a->window = nullptr;
    SDL_Quit();
}
