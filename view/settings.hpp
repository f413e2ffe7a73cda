// settings — what textview keeps between runs, in "settings" under $XDG_CONFIG_HOME/textview/
// (~/.config/textview/ when that variable is unset or relative), read at start and written
// whole at the end of every run.
//
// The format: plain text, one setting a line, "name = value"; a line starting with '#' is a
// comment, blank lines are skipped, spaces around the name and the value are dropped.
//   font = DejaVu Sans Mono     the font (a file or a fontconfig pattern), as --font takes it
//   size = 18                   the text's pixel height, 1 to 512, as --size takes it
//   line-numbers = on           on or off, as -N and Ctrl+N set it
//   wrap = off                  soft wrap of long lines: off, on (at clusters) or words
//   word = ERROR                a word picked with h, highlighted in its own colour; in order
//   place = 120 /real/path      the top line (from 1) last shown of a file, by its real path;
//                               the most recent first, SETTINGS_PLACES_MAX files at most
// Options on the command line win over these. A line that cannot be read is said in one line on
// standard error, "textview: FILE:LINE: why" (SETTINGS_MESSAGES_MAX at most, then how many more),
// the rest still apply, and it is written back as it was, so nothing typed is lost. A file that
// is not text, is larger than SETTINGS_FILE_MAX, or is no regular file is said in one line, not
// read, and never written over. Writing goes through a hidden file renamed over the old one
// (tr_file_replace): a reader, or the next run after a crash, sees the old file or the new one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

inline constexpr size_t SETTINGS_FILE_MAX = 1 << 20;   // bytes of a settings or highlight file read
inline constexpr size_t SETTINGS_PLACES_MAX = 100;     // recent files whose place is kept
inline constexpr size_t SETTINGS_WORDS_MAX = 16;       // picked words kept
inline constexpr size_t SETTINGS_MESSAGES_MAX = 20;    // lines said about one file's bad lines

// What is said about one file: its lines' faults, the first SETTINGS_MESSAGES_MAX whole.
struct settings_report {
    std::string path;
    std::vector<std::string> lines;
    size_t bad = 0;  // faults found, said or not
};
void settings_report_add(settings_report *r, size_t line, const std::string &why);  // line from 1; 0: the file
// The lines to say, "PATH:LINE: why" each, and "PATH: N more lines not read" after the limit.
std::vector<std::string> settings_report_lines(const settings_report &r);

struct settings_place {
    std::string path;  // real path
    uint64_t line;     // from 1
};

struct settings {
    std::optional<std::string> font;
    std::optional<int> size;
    std::optional<bool> line_numbers;
    std::optional<int> wrap;  // 0 off, 1 at clusters, 2 at words, as --wrap takes them
    std::vector<std::string> words;
    std::vector<settings_place> places;  // the most recent first
    std::vector<std::string> kept;       // lines that could not be read, as they were
};

// The folder, "" when neither XDG_CONFIG_HOME nor HOME is an absolute path.
std::string settings_dir();

// A settings or highlight file's text: SETTINGS_READ, SETTINGS_MISSING (nothing at path), or
// SETTINGS_REFUSED with why (not a regular file, larger than max, a NUL byte: not text, unreadable).
enum SETTINGS_READ_RESULT { SETTINGS_READ, SETTINGS_MISSING, SETTINGS_REFUSED };
int settings_read_text(const std::string &path, size_t max, std::string *text, std::string *why);
// Calls f(line number from 1, the line without its ending and outer spaces) for each line that is
// neither blank nor a comment.
template <class F>
void settings_each_line(const std::string &text, F f);

void settings_parse(const std::string &text, settings *out, settings_report *r);
std::string settings_format(const settings &s);
// settings_dir()/settings read into *out: false when a file stands there that is not read (and
// so must not be written over); the faults go to *r.
bool settings_load(const std::string &dir, settings *out, settings_report *r);
// Writes s as dir/settings, making dir (private to the user) when missing, through the engine's
// whole-file replacement (tr_file_replace): 0, or the errno of the failed step,
// TR_FILE_NOT_REGULAR for a folder, FIFO, device or link standing at the name; *path is the file's.
int settings_save(const std::string &dir, const settings &s, std::string *path);
const char *settings_strerror(int result);  // for settings_save's results

// The file's place first in the list, which keeps SETTINGS_PLACES_MAX at most.
void settings_remember(settings *s, const std::string &real_path, uint64_t line);
uint64_t settings_place_of(const settings &s, const std::string &real_path);  // 0: none

template <class F>
void settings_each_line(const std::string &text, F f)
{
    size_t at = 0, n = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        n++;
        size_t a = at, b = end;
        while (a < b && (text[a] == ' ' || text[a] == '\t' || text[a] == '\r'))
            a++;
        while (b > a && (text[b - 1] == ' ' || text[b - 1] == '\t' || text[b - 1] == '\r'))
            b--;
        if (a < b && text[a] != '#')
            f(n, text.substr(a, b - a));
        at = end + 1;
    }
}
