/*
 * Turns a key press into an action by a linear search of one constant table, whose rows also carry
 * the text for the list of keys. Modifiers are first reduced to a single kind, then a row with the
 * same key and kind decides. A shifted key with no row of its own falls back to its plain row.
 * Nothing here changes at run time, so a look-up depends on its arguments alone.
 */
#include "keys.hpp"

// Row order matters for the labels: a null label belongs to the entry above, so a pair such as Up
// and Down has to stay together when rows are moved or inserted. SDL names a key by its unshifted
// symbol, hence '?' is listed both as Shift with slash and as a key of its own, for layouts that
// have one. Each key and modifier pair appears once; of two equal rows the later would never be
// reached.
const keys_entry keys_table[] = {
    {SDLK_UP, KEYS_PLAIN, KEYS_LINE_UP, "Up / Down", "scroll one line"},
    {SDLK_DOWN, KEYS_PLAIN, KEYS_LINE_DOWN, nullptr, nullptr},
    {SDLK_LEFT, KEYS_PLAIN, KEYS_LEFT, "Left / Right", "scroll sideways"},
    {SDLK_RIGHT, KEYS_PLAIN, KEYS_RIGHT, nullptr, nullptr},
    {SDLK_PAGEUP, KEYS_PLAIN, KEYS_PAGE_UP, "PageUp / PageDown", "scroll one page"},
    {SDLK_PAGEDOWN, KEYS_PLAIN, KEYS_PAGE_DOWN, nullptr, nullptr},
    {SDLK_SPACE, KEYS_PLAIN, KEYS_PAGE_DOWN, nullptr, nullptr},
    {SDLK_HOME, KEYS_PLAIN, KEYS_HOME, "Home / End", "left end / right end of the lines shown"},
    {SDLK_END, KEYS_PLAIN, KEYS_END, nullptr, nullptr},
    {SDLK_HOME, KEYS_CTRL, KEYS_TOP, "Ctrl+Home / Ctrl+End", "first / last line"},
    {SDLK_END, KEYS_CTRL, KEYS_BOTTOM, nullptr, nullptr},
    {SDLK_g, KEYS_PLAIN, KEYS_TOP, "g / G", "first line / last page"},
    {SDLK_g, KEYS_SHIFT, KEYS_BOTTOM, nullptr, nullptr},
    {SDLK_g, KEYS_CTRL, KEYS_GOTO, "Ctrl+G", "go to line (type it, Enter)"},
    {SDLK_f, KEYS_CTRL, KEYS_SEARCH, "Ctrl+F or /", "search, a regular expression (type it, Enter)"},
    {SDLK_SLASH, KEYS_PLAIN, KEYS_SEARCH, nullptr, nullptr},
    {SDLK_SLASH, KEYS_SHIFT, KEYS_SEARCH_BACK, "?", "search backward"},
    {SDLK_QUESTION, KEYS_PLAIN, KEYS_SEARCH_BACK, nullptr, nullptr},
    {SDLK_n, KEYS_PLAIN, KEYS_NEXT, "n / N", "next / previous match, in the search's direction"},
    {SDLK_n, KEYS_SHIFT, KEYS_PREVIOUS, nullptr, nullptr},
    {SDLK_i, KEYS_CTRL, KEYS_CASE, "Ctrl+I", "search case: smart / exact"},
    {SDLK_r, KEYS_CTRL, KEYS_LITERAL, "Ctrl+R", "patterns: regular expressions / plain text"},
    {SDLK_7, KEYS_SHIFT, KEYS_FILTER, "&", "filter: only the lines that match (&!: hide them)"},
    {SDLK_AMPERSAND, KEYS_PLAIN, KEYS_FILTER, nullptr, nullptr},
    {SDLK_TAB, KEYS_PLAIN, KEYS_FILTER_VIEW, "Tab", "filter view / the whole text"},
    {SDLK_RETURN, KEYS_PLAIN, KEYS_OPEN_ROW, "Enter", "filter view: the picked line in the whole text"},
    {SDLK_KP_ENTER, KEYS_PLAIN, KEYS_OPEN_ROW, nullptr, nullptr},
    {SDLK_ESCAPE, KEYS_PLAIN, KEYS_CANCEL, "Escape", "stop a search or filter still running"},
    {SDLK_f, KEYS_SHIFT, KEYS_FOLLOW, "F", "follow a growing file"},
    {SDLK_n, KEYS_CTRL, KEYS_LINE_NUMBERS, "Ctrl+N", "line numbers on / off"},
    {SDLK_m, KEYS_PLAIN, KEYS_MARK, "m / ' and a letter", "mark the top line / go to the marked line ('': back)"},
    {SDLK_QUOTE, KEYS_PLAIN, KEYS_JUMP, nullptr, nullptr},
    {SDLK_m, KEYS_SHIFT, KEYS_SHOW_MARKS, "M", "show / hide the marks"},
    {SDLK_w, KEYS_PLAIN, KEYS_WRAP, "w or S", "wrap long lines on / off (S: as less's chop toggle)"},
    {SDLK_s, KEYS_SHIFT, KEYS_WRAP, nullptr, nullptr},
    {SDLK_w, KEYS_SHIFT, KEYS_WRAP_WORDS, "W", "wrap long lines at words on / off"},
    {SDLK_r, KEYS_SHIFT, KEYS_RELOAD, "R", "reload the file"},
    {SDLK_SEMICOLON, KEYS_SHIFT, KEYS_COLON, ":n / :p", "next / previous file"},
    {SDLK_COLON, KEYS_PLAIN, KEYS_COLON, nullptr, nullptr},
    {SDLK_F3, KEYS_PLAIN, KEYS_SHOW_FILES, ":l or F3", "the list of files (Enter or a click opens one)"},
    {SDLK_o, KEYS_CTRL, KEYS_OPEN_FILE, ":e or Ctrl+O", "open a file (type its path; Tab completes)"},
    {SDLK_h, KEYS_PLAIN, KEYS_HIGHLIGHT, "h / H", "highlight the selected (or clicked) word in the next colour / clear them"},
    {SDLK_h, KEYS_SHIFT, KEYS_HIGHLIGHT_CLEAR, nullptr, nullptr},
    {SDLK_PLUS, KEYS_CTRL, KEYS_ZOOM_IN, "Ctrl+plus / Ctrl+minus", "larger / smaller text"},
    {SDLK_EQUALS, KEYS_CTRL, KEYS_ZOOM_IN, nullptr, nullptr},
    {SDLK_KP_PLUS, KEYS_CTRL, KEYS_ZOOM_IN, nullptr, nullptr},
    {SDLK_MINUS, KEYS_CTRL, KEYS_ZOOM_OUT, nullptr, nullptr},
    {SDLK_KP_MINUS, KEYS_CTRL, KEYS_ZOOM_OUT, nullptr, nullptr},
    {SDLK_0, KEYS_CTRL, KEYS_ZOOM_RESET, "Ctrl+0", "the size given at start"},
    {SDLK_KP_0, KEYS_CTRL, KEYS_ZOOM_RESET, nullptr, nullptr},
    {SDLK_a, KEYS_CTRL, KEYS_SELECT_ALL, "Ctrl+A", "select everything"},
    {SDLK_c, KEYS_CTRL, KEYS_COPY, "Ctrl+C", "copy the selection"},
    {SDLK_F1, KEYS_PLAIN, KEYS_SHOW_KEYS, "F1", "show / hide this list"},
    {SDLK_F2, KEYS_PLAIN, KEYS_SHOW_ATLAS, "F2", "show / hide the glyph atlas (the moves scroll it)"},
    {SDLK_q, KEYS_CTRL, KEYS_QUIT, "Ctrl+Q", "quit"},
};
// Computed here because the header declares the array without a bound, so sizeof cannot be applied
// to it elsewhere.
const int keys_count = (int)(sizeof keys_table / sizeof keys_table[0]);

int keys_find(SDL_Keycode key, SDL_Keymod mods)
{
    // Ctrl is tested before Shift, so Ctrl+Shift+'=' counts as Ctrl and still zooms in. Both masks
    // cover the left and right keys; Alt and the lock keys drop out.
    const int mod = (mods & KMOD_CTRL) ? KEYS_CTRL : (mods & KMOD_SHIFT) ? KEYS_SHIFT : KEYS_PLAIN;
    int plain = KEYS_NONE;
    for (int i = 0; i < keys_count; i++) {
        if (keys_table[i].key != key)
            continue;
        if (keys_table[i].mod == mod)
            return keys_table[i].action;
        // Only remembered, not returned: the shifted row may come later, as for g, where the plain
        // row stands before the one for G.
        if (mod == KEYS_SHIFT && keys_table[i].mod == KEYS_PLAIN)
            plain = keys_table[i].action;
    }
    // Shift+Tab ends here with Tab's action, while Ctrl+Up gives KEYS_NONE, since Ctrl has no
    // fallback.
    return plain;
}
