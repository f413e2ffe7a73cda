// The settings file: its reading, its lines and its writing (the format is in settings.hpp).
#include "settings.hpp"

#include "args.hpp"

#include <textrender.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Turns a settings file into a settings struct and back, gathering the reasons for refused lines
// on the way. A load resets the struct, reads the text under a size cap and hands each line to
// parse_line, which returns an empty string on success and otherwise the reason. The reason goes
// to the report and the line itself to kept, from where settings_format writes it out again.
// settings_save doesn't look at what stands in the file, so a caller must heed a false from
// settings_load before saving.
void settings_report_add(settings_report *r, size_t line, const std::string &why)
{
    // Counts before it compares: with a limit of 20, the 20th fault sees 19 and is stored, the
    // 21st sees 20 and is only counted.
    if (r->bad++ >= SETTINGS_MESSAGES_MAX)
        return;
    std::string said = r->path;
    if (line)
        said.append(":").append(std::to_string(line));
    r->lines.push_back(said.append(": ").append(why));
}

std::vector<std::string> settings_report_lines(const settings_report &r)
{
    std::vector<std::string> out = r.lines;
    // 25 faults give the 20 stored lines and then "5 more lines not read".
    if (r.bad > r.lines.size())
        out.push_back(r.path + ": " + std::to_string(r.bad - r.lines.size()) + " more lines not read");
    return out;
}

std::string settings_dir()
{
    const char *xdg = getenv("XDG_CONFIG_HOME"), *home = getenv("HOME");
    if (xdg && xdg[0] == '/')
        return std::string(xdg) + "/textview";
    if (home && home[0] == '/')
        return std::string(home) + "/.config/textview";
    return "";
}

// Opened without waiting (a FIFO swapped in after the look is not waited on), checked again
// as opened, and read up to one byte past max.
int settings_read_text(const std::string &path, size_t max, std::string *text, std::string *why)
{
    text->clear();
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        // Only a name that isn't there counts as missing; any other failure, such as no
        // permission, is a refusal, so settings_load returns false for it.
        if (errno == ENOENT)
            return SETTINGS_MISSING;
        *why = strerror(errno);
        return SETTINGS_REFUSED;
    }
    struct stat st;
    int result = SETTINGS_READ;
    if (fstat(fd, &st) != 0)
        *why = strerror(errno), result = SETTINGS_REFUSED;
    else if (!S_ISREG(st.st_mode))
        *why = "not a regular file", result = SETTINGS_REFUSED;
    else if ((uint64_t)st.st_size > max)
        *why = std::to_string(st.st_size) + " bytes, more than " + std::to_string(max), result = SETTINGS_REFUSED;
    // Goes on while the text is at most max, so a file that grew after fstat ends up longer than
    // max and is caught below, while one of exactly max bytes still gets the read that returns 0.
    for (char buf[1 << 16]; result == SETTINGS_READ && text->size() <= max;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            *why = strerror(errno), result = SETTINGS_REFUSED;
        if (n <= 0)
            break;
        text->append(buf, (size_t)n);
    }
    close(fd);
    const size_t nul = text->find('\0');
    if (result == SETTINGS_READ && (nul != std::string::npos || text->size() > max)) {
        *why = nul != std::string::npos ? "not text (a NUL byte at " + std::to_string(nul) + ")"
                                        : "grew past " + std::to_string(max) + " bytes";
        result = SETTINGS_REFUSED;
    }
    // A refusal leaves no partial text with the caller, even when some reads succeeded.
    if (result != SETTINGS_READ)
        text->clear();
    return result;
}

// on / off (and the usual spellings of each); false for anything else.
static bool switch_value(const std::string &v, bool *out)
{
    // The comparison is exact, so "On" is refused; *out is set only when the result is true.
    for (const char *on : {"on", "yes", "true", "1"})
        if (v == on)
            return *out = true, true;
    for (const char *off : {"off", "no", "false", "0"})
        if (v == off)
            return *out = false, true;
    return false;
}

static bool whole_number(const std::string &v, uint64_t max, uint64_t *out)
{
    // 19 digits at most: 9999999999999999999 is still below 2^64, so strtoull cannot overflow.
    // Leading zeros count towards the 19.
    if (v.empty() || v.size() > 19 || !std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    *out = strtoull(v.c_str(), nullptr, 10);
    // *out is already written when the range check fails, so callers may use it only after true.
    // Zero is refused, which lets settings_place_of return 0 for no place.
    return *out >= 1 && *out <= max;
}

// One "name = value" line into s; the reason when it is not one.
static std::string parse_line(const std::string &line, settings *s)
{
    // Splits at the first '=' only, so "word = a=b" gives the value "a=b".
    const size_t eq = line.find('=');
    if (eq == std::string::npos)
        return "not \"name = value\"";
    std::string name = line.substr(0, eq), value = line.substr(eq + 1);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t'))
        name.pop_back();
    // For a value that is all blanks the search gives npos, and the min turns that into erasing
    // the whole value. Trailing blanks were already cut by settings_each_line.
    value.erase(0, std::min(value.size(), value.find_first_not_of(" \t")));
    uint64_t n = 0;
    bool b = false;
    if (name == "font") {
        if (value.empty())
            return "font needs a font file or a fontconfig name";
        s->font = value;
    } else if (name == "size") {
        if (!whole_number(value, ARGS_SIZE_MAX, &n))
            return "size '" + value + "': not a pixel height from 1 to " + std::to_string(ARGS_SIZE_MAX);
        s->size = (int)n;
    } else if (name == "line-numbers") {
        if (!switch_value(value, &b))
            return name + " '" + value + "': not on or off";
        s->line_numbers = b;
    } else if (name == "wrap") {
        // The stored 2 is reached by name only: "1" passes as a switch, but "2" is refused.
        if (value == "words" || value == "word")
            s->wrap = 2;
        else if (switch_value(value, &b))
            s->wrap = b ? 1 : 0;
        else
            return "wrap '" + value + "': not on, words or off";
    } else if (name == "word") {
        if (value.empty())
            return "word needs the word";
        // A word over the limit is a refused line, so it lands in kept and is written back rather
        // than dropped.
        if (s->words.size() >= SETTINGS_WORDS_MAX)
            return "more than " + std::to_string(SETTINGS_WORDS_MAX) + " words";
        s->words.push_back(value);
    } else if (name == "place") {
        // Only the first space separates, so a path may hold spaces: "120 /a b/c" gives 120 and
        // "/a b/c".
        const size_t sp = value.find(' ');
        const std::string count = value.substr(0, sp), path = sp == std::string::npos ? "" : value.substr(sp + 1);
        if (!whole_number(count, UINT64_MAX / 2, &n) || path.empty() || path[0] != '/')
            return "place needs a line number and an absolute path";
        // A repeated path or one past the limit is dropped without a reason, so it is neither
        // reported nor kept. The earlier line wins, being the more recent.
        if (s->places.size() < SETTINGS_PLACES_MAX && !settings_place_of(*s, path))
            s->places.push_back({path, n});
    } else {
        return "unknown setting '" + name + "' (font, size, line-numbers, wrap, word, place)";
    }
    return "";
}

void settings_parse(const std::string &text, settings *out, settings_report *r)
{
    settings_each_line(text, [&](size_t n, const std::string &line) {
        const std::string why = parse_line(line, out);
        if (!why.empty()) {
            settings_report_add(r, n, why);
            out->kept.push_back(line);
        }
    });
}

static const char *on_off(bool b) { return b ? "on" : "off"; }

std::string settings_format(const settings &s)
{
    std::string out = "# textview's settings, written at the end of each run; options on the command\n"
                      "# line win over them. One \"name = value\" a line; '#' starts a comment.\n";
    // Only options that hold a value are written, so one never set stays unset in the next run.
    if (s.font)
        out += "font = " + *s.font + "\n";
    if (s.size)
        out += "size = " + std::to_string(*s.size) + "\n";
    if (s.line_numbers)
        out += std::string("line-numbers = ") + on_off(*s.line_numbers) + "\n";
    // 2 is tested first because on_off would write it as "on", which reads back as 1.
    if (s.wrap)
        out += std::string("wrap = ") + (*s.wrap == 2 ? "words" : on_off(*s.wrap != 0)) + "\n";
    for (const std::string &w : s.words)
        out += "word = " + w + "\n";
    for (const settings_place &p : s.places)
        out += "place = " + std::to_string(p.line) + " " + p.path + "\n";
    for (const std::string &k : s.kept)
        out += k + "\n";
    return out;
}

bool settings_load(const std::string &dir, settings *out, settings_report *r)
{
    *out = settings{};
    // With no folder the defaults stand and nothing is reported; r->path stays as it was.
    if (dir.empty())
        return true;
    r->path = dir + "/settings";
    std::string text, why;
    const int got = settings_read_text(r->path, SETTINGS_FILE_MAX, &text, &why);
    if (got == SETTINGS_REFUSED) {
        settings_report_add(r, 0, why + ": not read, and not written over");
        return false;
    }
    // A missing file arrives here with empty text, so it gives the defaults and true.
    settings_parse(text, out, r);
    return true;
}

int settings_save(const std::string &dir, const settings &s, std::string *path)
{
    *path = dir + "/settings";
    // The folder and its parent, as the XDG layout asks: private to the user.
    const size_t slash = dir.rfind('/');
    // The parent comes first, since mkdir makes one level only; a missing grandparent returns
    // ENOENT. For "/x" the slash is at 0 and the parent is "/", as an empty name would fail.
    for (const std::string &d : {slash ? dir.substr(0, slash) : std::string("/"), dir})
        if (mkdir(d.c_str(), 0700) != 0 && errno != EEXIST)
            return errno;
    const std::string text = settings_format(s);
    return tr_file_replace(path->c_str(), text.data(), text.size());
}

const char *settings_strerror(int result) { return tr_file_strerror(result); }

void settings_remember(settings *s, const std::string &real_path, uint64_t line)
{
    // A path with a line feed cannot be written as one line: such a file keeps no place.
    if (real_path.empty() || real_path[0] != '/' || real_path.find('\n') != std::string::npos || !line)
        return;
    auto &p = s->places;
    // Taking out the old entry before the insert keeps each remembered path in the list once and
    // moves it to the front.
    p.erase(std::remove_if(p.begin(), p.end(), [&](const settings_place &q) { return q.path == real_path; }), p.end());
    p.insert(p.begin(), {real_path, line});
    // The new entry is at the front, so the cut falls on the oldest.
    if (p.size() > SETTINGS_PLACES_MAX)
        p.resize(SETTINGS_PLACES_MAX);
}

uint64_t settings_place_of(const settings &s, const std::string &real_path)
{
    for (const settings_place &p : s.places)
        if (p.path == real_path)
            return p.line;
    return 0;
}
