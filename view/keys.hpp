// keys — the key map: one table, read both to act on a key and to show the keys (F1) and the
// man page's list. keys_find gives the action for a key and its modifiers, KEYS_NONE for none.
#pragma once

#include <SDL_keycode.h>

enum KEYS_ACTION {
    KEYS_NONE,
    KEYS_LINE_UP, KEYS_LINE_DOWN, KEYS_LEFT, KEYS_RIGHT,
    KEYS_PAGE_UP, KEYS_PAGE_DOWN, KEYS_HOME, KEYS_END, KEYS_TOP, KEYS_BOTTOM,
    KEYS_ZOOM_IN, KEYS_ZOOM_OUT, KEYS_ZOOM_RESET,
    KEYS_COPY, KEYS_SELECT_ALL, KEYS_GOTO, KEYS_SHOW_KEYS, KEYS_SHOW_ATLAS,
    KEYS_SEARCH, KEYS_SEARCH_BACK, KEYS_NEXT, KEYS_PREVIOUS, KEYS_CASE, KEYS_LITERAL, KEYS_FILTER, KEYS_FILTER_VIEW,
    KEYS_OPEN_ROW, KEYS_CANCEL, KEYS_FOLLOW, KEYS_RELOAD, KEYS_LINE_NUMBERS,
    KEYS_MARK, KEYS_JUMP, KEYS_SHOW_MARKS, KEYS_WRAP, KEYS_WRAP_WORDS, KEYS_COLON, KEYS_SHOW_FILES,
    KEYS_OPEN_FILE, KEYS_HIGHLIGHT, KEYS_HIGHLIGHT_CLEAR, KEYS_QUIT,
};

// Ctrl must match; Shift counts only for the keys listed with it (n and N, / and ?, 7 and &, m and M, w and W, ; and :,
// h and H),
// else it is ignored like Alt.
enum KEYS_MOD { KEYS_PLAIN, KEYS_CTRL, KEYS_SHIFT };

struct keys_entry {
    SDL_Keycode key;
    int mod;              // KEYS_MOD
    int action;           // KEYS_ACTION
    const char *label;    // how the F1 list names the key; null: listed with the entry before
    const char *what;
};

extern const keys_entry keys_table[];
extern const int keys_count;

int keys_find(SDL_Keycode key, SDL_Keymod mods);
