// The highlighters: their file, the ready sets and the colours of a line (the format is in
// highlight.hpp).
#include "highlight.hpp"

#include <algorithm>
#include <cstring>
#include <fnmatch.h>

// Turns highlighter text into named sets of colour rules and answers, for a stretch of a line,
// which spans get which colour. Loading parses the user's file and then the built-in text,
// choosing picks one set by file name, and the user's own words make a separate list of rules. A
// line query runs the word rules, then the chosen set's, and keeps its answer in a cache inside
// the highlight struct. What changes the rules must drop that cache, and matchers are made only
// once a rule vector has stopped growing.
struct named_color {
    const char *name;
    tr_color c;
};
static const named_color color_names[] = {
    {"red", {255, 95, 95, 255}},     {"green", {135, 215, 95, 255}}, {"yellow", {255, 215, 95, 255}},
    {"blue", {95, 135, 255, 255}},   {"magenta", {215, 95, 215, 255}}, {"cyan", {95, 215, 215, 255}},
    {"orange", {255, 175, 0, 255}},  {"grey", {140, 140, 140, 255}},   {"white", {255, 255, 255, 255}},
};

// Wraps round, so a word past the end of the palette shares its colour with an earlier one.
tr_color highlight_word_color(size_t i)
{
    return HIGHLIGHT_WORD_COLORS[i % (sizeof HIGHLIGHT_WORD_COLORS / sizeof HIGHLIGHT_WORD_COLORS[0])];
}

// The digit's value in either case, or -1, which highlight_color takes as a malformed colour.
static int hex(char c)
{
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

bool highlight_color(const std::string &s, tr_color *out)
{
    // Two digits make a channel: #ff8000 gives 15 15, 8 0, 0 0, so 255, 128, 0. On a bad digit
    // *out is left alone.
    if (s.size() == 7 && s[0] == '#') {
        int v[6];
        for (int i = 0; i < 6; i++)
            if ((v[i] = hex(s[(size_t)i + 1])) < 0)
                return false;
        *out = {(uint8_t)(v[0] * 16 + v[1]), (uint8_t)(v[2] * 16 + v[3]), (uint8_t)(v[4] * 16 + v[5]), 255};
        return true;
    }
    for (const named_color &n : color_names)
        if (s == n.name)
            return *out = n.c, true;
    return false;
}

// Goes through the same parser as the user's file. The order of the sets counts: build.log fits
// both build*.log and *.log, and compiler, being first, gets it.
const char *highlight_ready_text()
{
    return "[set compiler]\n"
           "files = - *.err build*.log make*.log compile*.log\n"
           "fg red \\berror:\n"
           "fg orange \\bwarning:\n"
           "fg cyan \\bnote:\n"
           "[set syslog]\n"
           "files = *.log syslog* messages* kern.log* auth.log* daemon.log* user.log*\n"
           "fg red (?i)\\b(emerg|emergency|alert|crit|critical|err|error|fatal|panic)\\b\n"
           "fg orange (?i)\\b(warn|warning)\\b\n"
           "fg green (?i)\\bnotice\\b\n"
           "fg grey (?i)\\bdebug\\b\n";
}

// The first word of s (up to a space or tab) and the rest after the spaces that follow.
static std::string first_word(const std::string &s, std::string *rest)
{
    // The finds return npos when nothing is left, which min turns into the size, so substr stays
    // in range. "fg  red x" gives "fg" and the rest "red x".
    const size_t end = std::min(s.size(), s.find_first_of(" \t"));
    const size_t next = std::min(s.size(), s.find_first_not_of(" \t", end));
    std::string word = s.substr(0, end);
    *rest = s.substr(next);  // rest may be s itself
    return word;
}

static bool make_rule(int kind, tr_color c, const search_query &q, highlight_rule *out, std::string *why)
{
    out->kind = kind, out->color = c;
    return search_compile(q, &out->re, why);  // its matcher once it stays put (arm)
}

// Each rule's matcher, which holds its compiled query by address: made once the rules stay put.
static void arm(std::vector<highlight_rule> *rules)
{
    for (highlight_rule &r : *rules)
        r.mt = search_matcher_new(&r.re, SEARCH_DRAW_LIMIT);
}

// A rule line, "fg|bg|line COLOUR PATTERN", into set; the reason when it is none.
static std::string parse_rule(const std::string &kind_word, const std::string &rest, highlight_set *set)
{
    const int kind = kind_word == "fg" ? HIGHLIGHT_FG : kind_word == "bg" ? HIGHLIGHT_BG : HIGHLIGHT_LINE;
    std::string pattern;
    // Only the colour is cut off, so spaces inside the pattern survive: "red foo bar" looks for
    // "foo bar".
    const std::string colour = first_word(rest, &pattern);
    tr_color c;
    if (!highlight_color(colour, &c))
        return "colour '" + colour + "': not #rrggbb nor a name (red, green, yellow, blue, magenta, cyan, orange, grey, white)";
    if (pattern.empty())
        return "a rule needs a pattern after its colour";
    search_query q;
    q.pattern = pattern;
    highlight_rule r;
    std::string why;
    if (!make_rule(kind, c, q, &r, &why))
        return why;
    // Reached only once the colour and the pattern have both been accepted, so a bad line adds
    // nothing to the set.
    set->rules.push_back(std::move(r));
    return "";
}

// Appends to sets. A bad line is reported with its number and skipped, and the lines after it are
// still read.
void highlight_parse(const std::string &text, std::vector<highlight_set> *sets, settings_report *r)
{
    // Points into *sets, whose push_back may move the elements, so it is taken anew after each
    // one.
    highlight_set *set = nullptr;
    // Counts over the whole text, not per set, and includes rules that then fail to compile.
    size_t rules = 0;
    bool full = false;
    settings_each_line(text, [&](size_t n, const std::string &line) {
        std::string rest, why;
        const std::string word = first_word(line, &rest);
        if (line[0] == '[') {
            // "[set a]" is 7 long, so one character is taken from index 5: "a". "[set ]" is 6 long
            // and counts as having no name.
            const std::string name = line.size() > 6 && line.rfind("[set ", 0) == 0 && line.back() == ']'
                                         ? line.substr(5, line.size() - 6) : "";
            if (name.empty() || name.find_first_not_of(" \t") == std::string::npos)
                why = "a set starts with [set NAME]";
            else
                sets->push_back({name, {}, {}}), set = &sets->back();
        } else if (word == "files" || line.rfind("files=", 0) == 0) {
            // The second test is for "files=*.log", where no space ends the word before the '='.
            const size_t eq = line.find('=');
            if (eq == std::string::npos)
                why = "files needs '=' and the names' patterns";
            else if (!set)
                why = "files before any [set NAME]";
            else
                for (std::string globs = line.substr(eq + 1), g; !globs.empty();) {
                    globs.erase(0, std::min(globs.size(), globs.find_first_not_of(" \t")));
                    // globs is both the source and the rest, so each pass eats one pattern;
                    // trailing blanks give an empty word and end the loop.
                    if (!(g = first_word(globs, &globs)).empty())
                        set->files.push_back(g);
                }
        } else if (word == "fg" || word == "bg" || word == "line") {
            if (!set)
                why = "a rule before any [set NAME]";
            else if (full)
                return;  // said once
            else if (++rules > HIGHLIGHT_RULES_MAX)
                why = "more than " + std::to_string(HIGHLIGHT_RULES_MAX) + " rules: the rest are not read", full = true;
            else
                why = parse_rule(word, rest, set);
        } else {
            why = "not a set, a files line or a rule (fg, bg, line)";
        }
        if (!why.empty())
            settings_report_add(r, n, why);
    });
}

void highlight_load(highlight *h, const std::string &dir, settings_report *r)
{
    h->sets.clear();
    // It pointed into the sets just cleared. No set is in use again until highlight_choose is
    // called.
    h->chosen = nullptr;
    highlight_forget(h);
    if (!dir.empty()) {
        r->path = dir + "/highlight";
        std::string text, why;
        const int got = settings_read_text(r->path, SETTINGS_FILE_MAX, &text, &why);
        if (got == SETTINGS_REFUSED)
            settings_report_add(r, 0, why + ": not read");
        else if (got == SETTINGS_READ)
            highlight_parse(text, &h->sets, r);
    }
    std::vector<highlight_set> ready;
    settings_report ignored;
    highlight_parse(highlight_ready_text(), &ready, &ignored);
    // A user's set replaces the ready one of the same name. The others go after the user's, which
    // therefore get the first try at a file name.
    for (highlight_set &s : ready)
        if (std::none_of(h->sets.begin(), h->sets.end(), [&](const highlight_set &u) { return u.name == s.name; }))
            h->sets.push_back(std::move(s));
    // Only now, with the sets all in place: a matcher keeps the address of its rule's query, and
    // adding rules later could move it.
    for (highlight_set &s : h->sets)
        arm(&s.rules);
}

// Matches the last part of the path only, so /var/log/syslog is tried as "syslog". The first set
// with a fitting pattern wins; with none, no set is in use.
void highlight_choose(highlight *h, const std::string &name)
{
    const size_t slash = name.rfind('/');
    const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
    h->chosen = nullptr;
    for (const highlight_set &s : h->sets)
        for (const std::string &g : s.files)
            if (fnmatch(g.c_str(), base.c_str(), 0) == 0) {
                // A pointer into h->sets, so it holds only while that vector is unchanged.
                h->chosen = &s;
                highlight_forget(h);
                return;
            }
    highlight_forget(h);
}

static void remake_word_rules(highlight *h)
{
    h->word_rules.clear();
    for (size_t i = 0; i < h->words.size(); i++) {
        search_query q;
        q.pattern = h->words[i], q.literal = true;
        std::string why;
        // Compiled in place and taken out again on failure. The colour goes by the word's index,
        // so a dropped word doesn't shift the colours of those after it.
        h->word_rules.push_back({});
        if (!make_rule(HIGHLIGHT_BG, highlight_word_color(i), q, &h->word_rules.back(), &why))
            h->word_rules.pop_back();
    }
    arm(&h->word_rules);
    highlight_forget(h);
}

// Empty, overlong and repeated words, and those past the limit, are dropped silently; the order of
// the rest decides their colours.
void highlight_set_words(highlight *h, const std::vector<std::string> &words)
{
    h->words.clear();
    for (const std::string &w : words)
        if (!w.empty() && w.size() <= SEARCH_PATTERN_MAX && h->words.size() < SETTINGS_WORDS_MAX &&
            std::find(h->words.begin(), h->words.end(), w) == h->words.end())
            h->words.push_back(w);
    remake_word_rules(h);
}

bool highlight_add_word(highlight *h, const std::string &word)
{
    if (word.empty() || h->words.size() >= SETTINGS_WORDS_MAX ||
        std::find(h->words.begin(), h->words.end(), word) != h->words.end())
        return false;
    // A copy, because highlight_set_words empties h->words before it reads the list it was given.
    std::vector<std::string> w = h->words;
    w.push_back(word);
    highlight_set_words(h, w);
    return true;
}

void highlight_clear_words(highlight *h) { highlight_set_words(h, {}); }

bool highlight_any(const highlight &h) { return !h.word_rules.empty() || (h.chosen && !h.chosen->rules.empty()); }

void highlight_forget(highlight *h) { h->cache.clear(); }

// Adds [from, to) to spans (sorted, apart) where no span is yet: the first rule's colour stays.
static void add_uncovered(std::vector<highlight_span> *spans, uint64_t from, uint64_t to, tr_color c)
{
    // Walks the gaps between spans. With [5,10) and [12,15) there, adding [3,14) inserts [3,5) and
    // [10,12). The pass at i == size covers what lies after the last span; at the span limit the
    // remainder is dropped.
    for (size_t i = 0; i <= spans->size() && from < to && spans->size() < HIGHLIGHT_SPANS_MAX; i++) {
        const uint64_t next = i < spans->size() ? (*spans)[i].from : UINT64_MAX;
        if (from < next) {
            const uint64_t end = std::min(to, next);
            spans->insert(spans->begin() + (ptrdiff_t)i, {from, end, c});
            from = end;
            continue;  // the span at i + 1 is the one that was at i
        }
        from = std::max(from, (*spans)[i].to);
    }
}

static void apply_rule(highlight *h, const highlight_rule &rule, const doc &d, uint64_t line, uint64_t line_end, uint64_t from,
                       uint64_t to, highlight_result *out)
{
    // The first line rule to match decides the line's colour, so later ones needn't search.
    if (rule.kind == HIGHLIGHT_LINE && out->has_line)
        return;
    search_line_matches(rule.mt.get(), d, line, line_end, from, to, &h->found);
    for (const search_match &m : h->found) {
        if (rule.kind == HIGHLIGHT_LINE) {
            out->has_line = true, out->line = rule.color;
            return;
        }
        // An empty match, as x* can give, has nothing to paint, though it is enough for a line
        // rule above.
        if (m.to > m.from)
            add_uncovered(rule.kind == HIGHLIGHT_FG ? &out->fg : &out->bg, m.from, m.to, rule.color);
    }
}

// The result lives in the cache: use it before the next call or highlight_forget, either of which
// may clear or refill it.
const highlight_result &highlight_line(highlight *h, const doc &d, uint64_t line, uint64_t line_end, uint64_t from,
                                       uint64_t to)
{
    const char *bytes = doc_bytes(d, 0, 0).s + line;
    // An entry counts only if the address, length and range all agree. Text changed in place can
    // pass this test, so such a change needs highlight_forget.
    auto it = h->cache.find(from);
    if (it != h->cache.end() && it->second.bytes == bytes && it->second.len == line_end - line &&
        it->second.from == from && it->second.to == to)
        return it->second.r;
    // Emptied whole when full, and before the reference below is taken, which clearing would leave
    // dangling.
    if (h->cache.size() >= HIGHLIGHT_CACHE_LINES)
        h->cache.clear();
    highlight::cached &c = h->cache[from];
    c = {bytes, line_end - line, from, to, {}};
    // Words go first: add_uncovered keeps the earlier colour, so a word's background wins over the
    // set's.
    for (const highlight_rule &r : h->word_rules)
        apply_rule(h, r, d, line, line_end, from, to, &c.r);
    if (h->chosen)
        for (const highlight_rule &r : h->chosen->rules)
            apply_rule(h, r, d, line, line_end, from, to, &c.r);
    return c.r;
}
