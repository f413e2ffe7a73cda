// highlight — colour rules over the lines in sight: sets of rules, each chosen for a file by its
// name, and the words picked with h, each in a colour of its own.
//
// The user's sets are in "highlight" beside the settings ($XDG_CONFIG_HOME/textview/, see
// settings.hpp); textview reads that file and never writes it. Its format: plain text, one item
// a line; a line starting with '#' is a comment; blank lines are skipped.
//   [set NAME]                 starts a set; the lines below, up to the next set, are its own
//   files = GLOB GLOB ...      the file names the set is for, shell patterns (fnmatch) against
//                              the file's last part; "-" stands for standard input
//   fg COLOUR PATTERN          the matches' glyphs in COLOUR
//   bg COLOUR PATTERN          a band of COLOUR behind the matches
//   line COLOUR PATTERN        a band of COLOUR behind every line that matches, the whole width
// COLOUR is #rrggbb or a name (red, green, yellow, blue, magenta, cyan, orange, grey, white);
// PATTERN is the rest of the line, a Perl-compatible regular expression as the search takes it,
// in exact case ((?i) at its start folds it). A file takes the first of the user's sets whose
// files match its name, else the first ready set that matches: "compiler" (error:, warning:,
// note:) and "syslog" (the levels, emerg to debug). A user's set named as a ready one replaces
// it; "[set syslog]" with no rules turns that one off. Where rules overlap, the first one's
// colour is shown; the picked words come before every set.
//
// A line that cannot be read (an unknown colour, a pattern that does not compile, a rule outside
// a set) is said in one line, "textview: FILE:LINE: why", and the rest still apply; the file
// is read up to SETTINGS_FILE_MAX bytes and HIGHLIGHT_RULES_MAX rules.
//
// Matching is per line in sight, on the bytes as they are drawn, each call bounded by the
// engine's limit for drawing; a line's result is kept until the rules or the line change, so a
// page drawn again costs a look-up a line.
#pragma once

#include "doc.hpp"
#include "search.hpp"
#include "settings.hpp"

#include <textrender.hpp>

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

inline constexpr size_t HIGHLIGHT_RULES_MAX = 256;   // rules read from the user's file
inline constexpr size_t HIGHLIGHT_SPANS_MAX = 512;   // coloured stretches kept per line and kind
inline constexpr size_t HIGHLIGHT_CACHE_LINES = 1024;

// The picked words' bands, in turn: dark enough under the light text, and none of them the
// search's, the selection's or the filter's colour.
inline constexpr tr_color HIGHLIGHT_WORD_COLORS[] = {
    {130, 40, 40, 255}, {40, 110, 50, 255}, {100, 50, 130, 255}, {20, 100, 110, 255}, {140, 70, 20, 255}, {90, 90, 30, 255},
};

enum HIGHLIGHT_KIND { HIGHLIGHT_FG, HIGHLIGHT_BG, HIGHLIGHT_LINE };

struct highlight_rule {
    int kind;  // HIGHLIGHT_KIND
    tr_color color;
    search_compiled re;
    std::shared_ptr<search_matcher> mt;
};

struct highlight_set {
    std::string name;
    std::vector<std::string> files;
    std::vector<highlight_rule> rules;
};

struct highlight_span {
    uint64_t from, to;  // bytes of the doc
    tr_color color;
};

// What a line shows: its band (when has_line), the bands behind matches, the glyphs' colours;
// fg and bg do not overlap within their kind, and are in order.
struct highlight_result {
    bool has_line = false;
    tr_color line{};
    std::vector<highlight_span> fg, bg;
};

struct highlight {
    std::vector<highlight_set> sets;   // the user's, then the ready ones left
    const highlight_set *chosen = nullptr;
    std::vector<std::string> words;    // picked, in order; each its colour from the palette
    std::vector<highlight_rule> word_rules;
    // Results by the first byte asked (a line's, or a wrapped row's); each valid for its line's bytes
    // (where and how long) and bounds.
    struct cached {
        const char *bytes;
        uint64_t len, from, to;
        highlight_result r;
    };
    std::unordered_map<uint64_t, cached> cache;
    std::vector<search_match> found;  // a rule's matches on a line, reused
};

// A colour by name or #rrggbb; false for neither.
bool highlight_color(const std::string &s, tr_color *out);
// The sets of a highlight file's text (appended to *sets), its faults in *r.
void highlight_parse(const std::string &text, std::vector<highlight_set> *sets, settings_report *r);
// The ready sets, and the text they are read from (in the format above).
const char *highlight_ready_text();
// The user's sets from dir/highlight (dir "": none), then the ready ones they do not replace.
void highlight_load(highlight *h, const std::string &dir, settings_report *r);
// The set for a file of that name ("-" for standard input): its last part against the sets' files.
void highlight_choose(highlight *h, const std::string &name);
// The picked words: set anew (the saved ones), one more in the next colour (false when it is one
// already, or empty, or the list is full), or none.
void highlight_set_words(highlight *h, const std::vector<std::string> &words);
bool highlight_add_word(highlight *h, const std::string &word);
void highlight_clear_words(highlight *h);
tr_color highlight_word_color(size_t i);
// Whether anything is highlighted at all (a frame skips the look-ups when not).
bool highlight_any(const highlight &h);
// The colours of the line [line, line_end) for its part [from, to), as search_between bounds it.
const highlight_result &highlight_line(highlight *h, const doc &d, uint64_t line, uint64_t line_end, uint64_t from,
                                       uint64_t to);
void highlight_forget(highlight *h);  // after the text under the results has changed
