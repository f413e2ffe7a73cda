// files — the files the viewer can show: the names given on the command line, dropped on the
// window or typed at the open prompt, in that order, and the one shown. Only the shown one is
// open; the others are names, each with the place it was left at (its top line, selection,
// marks, search and filter) and, once tried, why it could not be opened. So a thousand names
// cost a thousand strings, not a thousand open files or threads.
//
// Also the open prompt's path completion: a folder's names that start with what was typed.
// Nothing here opens a doc or draws: the viewer does, and these are tested without a window.
#pragma once

#include "search.hpp"
#include "state.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

inline constexpr size_t FILES_MAX = 1 << 16;          // names the list holds at most
inline constexpr size_t FILES_SCAN_MAX = 1 << 17;     // a folder's entries read for a completion
inline constexpr size_t FILES_SHOWN_MATCHES = 8;      // completions named in the status line
inline constexpr int FILES_UNTRIED = -1;              // the name has not been opened yet

// Where a file was left, restored when it is shown again.
struct files_place {
    bool kept = false;            // false: shown from its start
    size_t top_line = 0;          // 0-based
    bool tail = false;
    size_t tail_back = 0;
    int64_t left_px = 0;
    uint64_t sel_from = 0, sel_to = 0;
    bool follow = false;
    std::array<uint64_t, STATE_MARKS> marks = state_marks_none();
    std::string search;           // the search's pattern ("" none), its direction, where n went
    bool backward = false;
    uint64_t match_at = UINT64_MAX;
    std::vector<search_query> filter;  // the filter's patterns, and whether its view was shown
    bool filter_shown = false;
};

struct files_entry {
    std::string name;             // as given: a path, or "-" for standard input
    int error = FILES_UNTRIED;    // a DOC_ERR once tried (DOC_OK: it opened)
    std::string why;              // the line said when it did not open
    files_place place;
};

struct files_list {
    std::vector<files_entry> entries;
    std::unordered_map<std::string, size_t> index;  // a name's entry
    size_t current = 0;
};

// The list of names (at most FILES_MAX are kept; repeats are kept once, at their first place).
void files_init(files_list *l, const std::vector<std::string> &names);
// The index of name in the list, added at its end when new; SIZE_MAX when the list is full.
size_t files_add(files_list *l, const std::string &name);
// The index one step away (+1 next, -1 previous); false at either end, where there is none.
bool files_step(const files_list &l, int direction, size_t *to);
// "file 2/3" while there are several names, "" for one.
std::string files_counter(const files_list &l);
// The list's lines: the number, the name, and why it did not open for a name that did not;
// the shown one has "*" before its number.
std::vector<std::string> files_lines(const files_list &l);
// The first row a list of count rows shows, rows at a time, so that pick is in sight and the
// top moves as little as it can from top.
size_t files_list_top(size_t count, size_t pick, size_t rows, size_t top);
// Looks at (stat and access, never opens) each name not tried yet: the reason it will not open,
// as doc_open would give it, or DOC_OK. Standard input is taken as it is.
int files_probe(const std::string &name);
void files_probe_all(files_list *l);
// A line for a name that cannot be opened: "'b.log': no such file".
std::string files_why(const std::string &name, const std::string &reason);

// "~" and "~/..." as $HOME and under it, "~user/..." as that user's home; anything else as it is.
std::string files_expand_home(const std::string &typed);
// The completions of a typed path, sorted: the typed text up to its last '/' (kept as typed, "~"
// included), then each name in that folder that starts with the rest; a folder's with "/" after
// it. Names starting with '.' only when the rest does; "." and ".." never.
std::vector<std::string> files_matches(const std::string &typed);
std::string files_common_prefix(const std::vector<std::string> &names);

// Tab at the open prompt: one match is taken whole; several, their common prefix (the viewer
// names them), and then, Tab after Tab, each match in turn. shown is what the last Tab put in
// the prompt: a prompt still holding it goes on to the next match.
struct files_completion {
    std::vector<std::string> matches;
    size_t next = 0;
    std::string shown;
};
// Completes *typed; returns the number of matches (0: none, *typed unchanged).
size_t files_complete(files_completion *c, std::string *typed);
// The matches named for the status line: the last part of each, FILES_SHOWN_MATCHES at most.
std::string files_match_names(const files_completion &c);
