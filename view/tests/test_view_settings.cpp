// The settings kept between runs and the highlighters: their files' lines, good and bad, the
// colours a line gets against grep's own matches, and the settings file's writing, which must
// never leave it lost or half-written.
#include "highlight.hpp"
#include "settings.hpp"
#include "support.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <map>
#include <fstream>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

// A path that can't be opened gives an empty string, not an error, so a comparison against
// expected non-empty text fails instead of passing unnoticed.
std::string read_all(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// The temporary stream is closed at the end of the statement, so the bytes are there for whatever
// loads the path next. It replaces old contents but makes no folder, which is why tests call mkdir
// first.
void write_all(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// What a shell command prints.
std::string shell_out(const std::string &cmd)
{
    std::string out;
    if (FILE *p = popen(cmd.c_str(), "r")) {
        char buf[4096];
        // fread returns 0 at the end of the output or on an error, and either ends the loop. The
        // count is passed to append, so NUL bytes in the output are kept.
        for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;)
            out.append(buf, n);
        pclose(p);
    }
    return out;
}

// XDG_CONFIG_HOME for one test, put back after.
struct ConfigHome {
    test::TempDir dir;
    std::string old;
    // Tells a variable that was unset from one set to nothing; the destructor must unset the first
    // and set the second.
    bool had;
    ConfigHome()
    {
        const char *o = getenv("XDG_CONFIG_HOME");
        // The old value is copied before setenv runs, since the pointer from getenv may no longer
        // be good after the variable changes.
        had = o != nullptr, old = o ? o : "";
        setenv("XDG_CONFIG_HOME", dir.path.c_str(), 1);
    }
    ~ConfigHome() { had ? setenv("XDG_CONFIG_HOME", old.c_str(), 1) : unsetenv("XDG_CONFIG_HOME"); }
    // Only builds the name. Tests that write into the folder themselves create it first; others
    // leave that to settings_save.
    std::string folder() const { return dir.path + "/textview"; }
};

// ---- the highlight file's lines ----------------------------------------------------------

TEST(ViewHighlight, RuleLinesAreReadOrSaidInOneLineNamingFileLineAndWhy)
{
    struct Case {
        std::string line;
        std::string said;  // "" for a good line
        int kind = -1;     // the rule's kind when good
    };
    // A bad pattern's position counts from the start of the pattern, not of the line: "(unclosed"
    // is 9 bytes long, so the missing parenthesis is reported at byte 9, its end.
    const std::vector<Case> cases = {
        {"fg red ERROR|FATAL", "", HIGHLIGHT_FG},
        {"bg #303000 WARN", "", HIGHLIGHT_BG},
        {"line #402020 panic", "", HIGHLIGHT_LINE},
        {"fg   cyan    a # is part of the pattern", "", HIGHLIGHT_FG},
        {"fg purple X", "colour 'purple': not #rrggbb nor a name"},
        {"bg #30300 X", "colour '#30300': not #rrggbb"},
        {"bg #30300g X", "colour '#30300g'"},
        {"fg red", "a rule needs a pattern after its colour"},
        {"fg red (unclosed", "bad pattern: missing closing parenthesis (at byte 9)"},
        {"fg red a{2,1}", "bad pattern: numbers out of order"},
        {"colour red X", "not a set, a files line or a rule (fg, bg, line)"},
        {"[sett x]", "a set starts with [set NAME]"},
        {"[set ]", "a set starts with [set NAME]"},
        {"files *.log", "files needs '=' and the names' patterns"},
    };
    for (const Case &c : cases) {
        std::vector<highlight_set> sets;
        settings_report r{"hl", {}, 0};
        highlight_parse("# a comment\n[set t]\n\n" + c.line + "\n", &sets, &r);
        // A bad line neither loses the set it stands in nor opens another, not even one that looks
        // like a heading, such as "[sett x]".
        ASSERT_EQ(sets.size(), 1u) << c.line;
        if (c.said.empty()) {
            EXPECT_EQ(r.bad, 0u) << c.line << ": " << (r.lines.empty() ? "" : r.lines[0]);
            ASSERT_EQ(sets[0].rules.size(), 1u) << c.line;
            EXPECT_EQ(sets[0].rules[0].kind, c.kind) << c.line;
            continue;
        }
        ASSERT_EQ(r.lines.size(), 1u) << c.line;
        // rfind with position 0 looks only at the start, so this asks whether the message begins
        // with the name and line number.
        EXPECT_EQ(r.lines[0].rfind("hl:4: ", 0), 0u) << r.lines[0];
        EXPECT_NE(r.lines[0].find(c.said), std::string::npos) << r.lines[0];
        EXPECT_TRUE(sets[0].rules.empty()) << c.line;
    }
    // Before any set, a rule and a files line are said; the rest of the file still applies.
    std::vector<highlight_set> sets;
    settings_report r{"hl", {}, 0};
    highlight_parse("fg red X\nfiles = *\n[set a]\nfiles = *.log  *.txt\nfg bogus Y\nfg red Z\n", &sets, &r);
    ASSERT_EQ(r.lines.size(), 3u);
    EXPECT_EQ(r.lines[0], "hl:1: a rule before any [set NAME]");
    EXPECT_EQ(r.lines[1], "hl:2: files before any [set NAME]");
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0].files, (std::vector<std::string>{"*.log", "*.txt"}));
    EXPECT_EQ(sets[0].rules.size(), 1u);
}

TEST(ViewHighlight, ColoursAreNamesOrSixHexDigits)
{
    struct Case {
        const char *text;
        bool ok;
        tr_color c;
    };
    // Hex digits may be of either case but need the # and exactly six of them. Names are matched
    // by case: "Red" is refused here while "red" is accepted below.
    const Case cases[] = {
        {"#303000", true, {0x30, 0x30, 0x00, 255}}, {"#A0b1C2", true, {0xa0, 0xb1, 0xc2, 255}},
        {"#fff", false, {}},                        {"303000", false, {}},
        {"Red", false, {}},                         {"", false, {}},
    };
    for (const Case &c : cases) {
        tr_color got{};
        EXPECT_EQ(highlight_color(c.text, &got), c.ok) << c.text;
        if (c.ok) {
            EXPECT_TRUE(got.r == c.c.r && got.g == c.c.g && got.b == c.c.b && got.a == 255) << c.text;
        }
    }
    tr_color red{};
    EXPECT_TRUE(highlight_color("red", &red));
}

// ---- which set a file gets ---------------------------------------------------------------

TEST(ViewHighlight, AFileTakesTheFirstUserSetByItsNameThenTheReadyOnes)
{
    ConfigHome home;
    mkdir(home.folder().c_str(), 0700);
    write_all(home.folder() + "/highlight",
              "[set app]\nfiles = app*.txt\nfg red ERROR\n"
              "[set syslog]\n"  // replaces the ready syslog set: turned off
              "[set all-logs]\nfiles = *.log\nbg #303000 WARN\n");
    highlight h;
    settings_report r;
    // The user's sets and the ready ones are loaded together, so the cases below test the order
    // between them as well as the name patterns.
    highlight_load(&h, home.folder(), &r);
    EXPECT_EQ(r.bad, 0u) << (r.lines.empty() ? "" : r.lines[0]);
    struct Case {
        std::string file, set;  // "" for none
    };
    // Patterns are tried on the last part of the path: app*.txt takes /var/tmp/app-1.txt although
    // the pattern has no folder in it.
    const std::vector<Case> cases = {
        {"/var/tmp/app-1.txt", "app"}, {"app.txt", "app"},          {"notes.txt", ""},
        {"kern.log", "all-logs"},      {"build.err", "compiler"},   {"-", "compiler"},
        {"syslog", ""},                {"/x/make.log", "all-logs"},
    };
    for (const Case &c : cases) {
        // The same highlight serves every case, so each call must also drop the previous choice:
        // notes.txt comes straight after app.txt and must end with no set at all.
        highlight_choose(&h, c.file);
        EXPECT_EQ(h.chosen ? h.chosen->name : "", c.set) << c.file;
    }
    // Chosen again because the loop's last case left all-logs in place, which does have a rule.
    highlight_choose(&h, "syslog");
    EXPECT_FALSE(highlight_any(h)) << "the user's empty syslog set replaces the ready one";
}

// The coloured stretches of each line against grep's matches of the same expressions: each
// rule's matches, in byte offsets from the text's start, as grep -b -o -P prints them.
TEST(ViewHighlight, ALinesColoursAreWhereGrepFindsTheRulesMatches)
{
    test::TempDir t;
    std::string text;
    // Three kinds of message take turns, and every fifth line also ends in a word starting with a
    // two-byte letter. Offsets counted in characters instead of bytes would drift from grep's
    // after the first such line.
    for (int i = 0; i < 200; i++) {
        text += "src/a" + std::to_string(i) + ".c:" + std::to_string(i * 7) + ": ";
        text += i % 3 == 0 ? "error: bad thing; error: again" : i % 3 == 1 ? "warning: note: nested" : "note: x terror: no";
        text += i % 5 == 0 ? " \xc3\xa9rror: \n" : "\n";
    }
    write_all(t.file("build.log"), text);
    doc d;
    doc_set_text(&d, text.data(), text.size(), "build.log");
    highlight h;
    settings_report r;
    highlight_load(&h, "", &r);
    highlight_choose(&h, "build.log");
    // The pointer is used by everything below, so the test has to stop here if no set was chosen.
    ASSERT_TRUE(h.chosen);
    ASSERT_EQ(h.chosen->name, "compiler");
    // grep's matches of every rule, in the rules' order: none of these overlap, so each is kept.
    std::map<uint64_t, std::pair<uint64_t, size_t>> want;  // from -> to, rule
    for (size_t k = 0; k < h.chosen->rules.size(); k++) {
        // LC_ALL=C makes grep work on single bytes, in step with the offsets wanted here. The
        // pattern goes to the shell inside single quotes, so this works only for rules whose
        // pattern has no single quote.
        std::istringstream out(shell_out("LC_ALL=C grep -b -o -P '" + h.chosen->rules[k].re.q.pattern + "' " +
                                         t.file("build.log")));
        for (std::string line; std::getline(out, line);) {
            // Only the first colon ends the offset; later ones belong to the matched text, as in
            // "12:error:".
            const size_t colon = line.find(':');
            const uint64_t at = std::stoull(line.substr(0, colon));
            // The end is one past the match. For "12:error:" the line has 9 bytes and its colon is
            // at 2, so the match is 9 - 2 - 1 = 6 bytes long and runs from 12 to 18.
            want[at] = {at + line.size() - colon - 1, k};
        }
    }
    // Guards against a grep without -P, or a command that failed to run: both would give no
    // matches and leave nothing to compare with.
    ASSERT_FALSE(want.empty()) << "grep -P found nothing";
    std::map<uint64_t, std::pair<uint64_t, size_t>> got;
    for (uint64_t pos = 0; pos < text.size();) {
        uint64_t next;
        const doc_span s = doc_line_at(d, pos, &next);
        // The first pair of offsets is the line without its newline; the second pair reaches one
        // byte further, past the newline.
        const highlight_result &hr = highlight_line(&h, d, pos, pos + s.len, pos, pos + s.len + 1);
        EXPECT_FALSE(hr.has_line);
        EXPECT_TRUE(hr.bg.empty());
        for (const highlight_span &sp : hr.fg)
            for (size_t k = 0; k < h.chosen->rules.size(); k++) {
                // A span carries a colour but no rule number, so the rule is found by its colour.
                // That needs a different colour for each rule in the set: with two alike, the
                // later one would be recorded.
                const tr_color c = h.chosen->rules[k].color;
                if (c.r == sp.color.r && c.g == sp.color.g && c.b == sp.color.b)
                    got[sp.from] = {sp.to, k};
            }
        pos = next;
    }
    // Comparing whole maps catches a missing match, an extra one, a wrong end and a wrong rule
    // alike.
    EXPECT_EQ(got, want);
}

TEST(ViewHighlight, OverlappingRulesShowTheFirstAndPickedWordsComeFirst)
{
    const std::string text = "xx ERROR WARN-ERROR yy\nrow panic here\n";
    doc d;
    doc_set_text(&d, text.data(), text.size(), "t");
    highlight h;
    settings_report r;
    ConfigHome home;
    mkdir(home.folder().c_str(), 0700);
    write_all(home.folder() + "/highlight", "[set t]\nfiles = *\nfg #010101 ERROR\nfg #020202 [A-Z]+\n"
                                            "line #030303 panic\nline #040404 row\nbg #050505 WARN\n");
    highlight_load(&h, home.folder(), &r);
    ASSERT_EQ(r.bad, 0u);
    highlight_choose(&h, "t");
    // The second line starts at 23, so the first one is bytes 0 to 22 with its newline at 22.
    const uint64_t l2 = text.find("row");
    // Held by value, so the later highlight_line calls on the same highlight cannot change what is
    // being checked.
    const highlight_result first = highlight_line(&h, d, 0, l2 - 1, 0, l2);
    using spans = std::vector<std::tuple<uint64_t, uint64_t, int>>;
    // Each rule's colour has its own red value, 1 to 5 in the order of the file, so red alone
    // names the rule in the expected tuples.
    auto as_tuples = [](const std::vector<highlight_span> &v) {
        spans out;
        for (const highlight_span &s : v)
            out.emplace_back(s.from, s.to, s.color.r);
        return out;
    };
    // [A-Z]+ matches both ERRORs as well, but the earlier rule has them already, so the second
    // rule keeps only WARN at 9 to 13.
    EXPECT_EQ(as_tuples(first.fg), (spans{{3, 8, 1}, {9, 13, 2}, {14, 19, 1}}));
    // Backgrounds are settled apart from text colours: WARN has colour 2 as text and colour 5
    // behind it over the same bytes.
    EXPECT_EQ(as_tuples(first.bg), (spans{{9, 13, 5}}));
    EXPECT_FALSE(first.has_line);
    const highlight_result second = highlight_line(&h, d, l2, text.size() - 1, l2, text.size());
    EXPECT_TRUE(second.has_line);
    // Both line rules match here. The order of the rules decides, not the place in the text: "row"
    // stands first in the line, yet panic's colour wins.
    EXPECT_EQ(second.line.r, 3) << "the first line rule that matches";
    // A picked word comes before the sets' rules; its band is the palette's first colour.
    ASSERT_TRUE(highlight_add_word(&h, "WARN-ERR"));
    // A word already picked is refused, so the return value tells whether anything was added.
    EXPECT_FALSE(highlight_add_word(&h, "WARN-ERR"));
    const highlight_result picked = highlight_line(&h, d, 0, l2 - 1, 0, l2);
    // The word is 8 bytes, 9 to 17, and covers the whole of the WARN rule's band, which therefore
    // disappears until the words are cleared.
    EXPECT_EQ(as_tuples(picked.bg), (spans{{9, 17, highlight_word_color(0).r}}));
    highlight_clear_words(&h);
    EXPECT_EQ(as_tuples(highlight_line(&h, d, 0, l2 - 1, 0, l2).bg), (spans{{9, 13, 5}}));
}

// A pattern of 100 KB, a runaway expression on a long line and a file of 10 MB of rules: each a
// clear line or a bounded result.
TEST(ViewHighlight, HostileRulesGetALineOrABoundedResult)
{
    ConfigHome home;
    mkdir(home.folder().c_str(), 0700);
    std::string big = "[set t]\nfiles = *\n";
    while (big.size() < (10u << 20))
        big += "fg red ERROR[0-9]+ and more to make the line long enough\n";
    write_all(home.folder() + "/highlight", big);
    highlight h;
    settings_report r;
    highlight_load(&h, home.folder(), &r);
    // The size is checked for the file as a whole, so there is one message, with the path and no
    // line number, instead of one for each rule.
    ASSERT_EQ(r.lines.size(), 1u);
    EXPECT_NE(r.lines[0].find("more than 1048576: not read"), std::string::npos) << r.lines[0];
    EXPECT_EQ(r.lines[0].rfind(home.folder() + "/highlight: ", 0), 0u) << r.lines[0];

    // Many rules: the first HIGHLIGHT_RULES_MAX are read, the rest said once.
    std::string many = "[set t]\nfiles = *\n";
    for (size_t i = 0; i < HIGHLIGHT_RULES_MAX + 50; i++)
        many += "fg red w" + std::to_string(i) + "\n";
    write_all(home.folder() + "/highlight", many);
    settings_report r2;
    highlight_load(&h, home.folder(), &r2);
    ASSERT_EQ(r2.lines.size(), 1u);
    EXPECT_NE(r2.lines[0].find("the rest are not read"), std::string::npos);
    highlight_choose(&h, "x");
    ASSERT_TRUE(h.chosen);
    // The same highlight was loaded before, so an exact count also shows that rules don't pile up
    // from one load to the next.
    EXPECT_EQ(h.chosen->rules.size(), HIGHLIGHT_RULES_MAX);

    // A 100 KB expression and a runaway one: compiled or refused, and matching a 4 KB line returns.
    std::string huge(100 << 10, 'a');
    write_all(home.folder() + "/highlight", "[set t]\nfiles = *\nfg red (" + huge + ")+\nfg red (a|aa)+$\n");
    settings_report r3;
    highlight_load(&h, home.folder(), &r3);
    // Either outcome is allowed for both expressions, but a refusal must say that the pattern is
    // the trouble.
    for (const std::string &l : r3.lines)
        EXPECT_NE(l.find("pattern"), std::string::npos) << l;
    highlight_choose(&h, "x");
    // The final b keeps (a|aa)+$ from matching, while 4000 letters a can be split into ones and
    // twos in a huge number of ways. A matcher that tried them all would not come back.
    const std::string line = std::string(4000, 'a') + "b";
    doc d;
    doc_set_text(&d, line.data(), line.size(), "t");
    // This text has no newline, so the second range ends one byte past the text itself.
    const highlight_result &hr = highlight_line(&h, d, 0, line.size(), 0, line.size() + 1);
    EXPECT_TRUE(hr.fg.empty()) << "nothing matches: the line ends in b";
}

// ---- the settings file -------------------------------------------------------------------

TEST(ViewSettings, LinesAreReadOrSaidInOneLineAndKeptAsTheyWere)
{
    struct Case {
        std::string line, said;  // said: "" for a good line
    };
    // The sizes 0 and 513 lie just outside the range at each end. A place's path runs to the end
    // of the line, so it may contain spaces.
    const std::vector<Case> cases = {
        {"font = DejaVu Sans Mono:bold", ""},
        {"size=18", ""},
        {"  line-numbers   =   on  ", ""},
        {"wrap = off", ""},
        {"wrap = words", ""},
        {"word = ERROR", ""},
        {"place = 12 /tmp/a file", ""},
        {"size = 0", "size '0': not a pixel height from 1 to 512"},
        {"size = 513", "size '513': not a pixel height from 1 to 512"},
        {"size = 12px", "size '12px': not a pixel height"},
        {"wrap = maybe", "wrap 'maybe': not on, words or off"},
        {"font =", "font needs a font file or a fontconfig name"},
        {"place = 12 relative/path", "place needs a line number and an absolute path"},
        {"place = x /tmp/a", "place needs a line number and an absolute path"},
        {"colour = red", "unknown setting 'colour'"},
        {"just words", "not \"name = value\""},
    };
    for (const Case &c : cases) {
        settings s;
        settings_report r{"cfg", {}, 0};
        settings_parse("# comment\n\n" + c.line + "\n", &s, &r);
        if (c.said.empty()) {
            EXPECT_EQ(r.bad, 0u) << c.line << ": " << (r.lines.empty() ? "" : r.lines[0]);
            EXPECT_TRUE(s.kept.empty());
            continue;
        }
        ASSERT_EQ(r.lines.size(), 1u) << c.line;
        EXPECT_EQ(r.lines[0].rfind("cfg:3: ", 0), 0u) << r.lines[0];
        EXPECT_NE(r.lines[0].find(c.said), std::string::npos) << r.lines[0];
        ASSERT_EQ(s.kept.size(), 1u);
        // The newlines on both sides make this a match of a whole line, not of a part of a longer
        // one.
        EXPECT_NE(settings_format(s).find("\n" + s.kept[0] + "\n"), std::string::npos) << "written back as it was";
    }
    settings s;
    settings_report r;
    // A repeated word line adds to the list in order. The fallbacks given to value_or below differ
    // from the expected values, so a setting that was never read fails its check.
    settings_parse("font = A\nsize = 20\nline-numbers = yes\nwrap = on\nword = x\nword = y\nplace = 7 /a b\n", &s, &r);
    EXPECT_EQ(s.font.value_or(""), "A");
    EXPECT_EQ(s.size.value_or(0), 20);
    EXPECT_TRUE(s.line_numbers.value_or(false));
    EXPECT_EQ(s.wrap.value_or(0), 1);
    EXPECT_EQ(s.words, (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(settings_place_of(s, "/a b"), 7u);
}

TEST(ViewSettings, ManyBadLinesAreSaidUpToTheLimitThenCounted)
{
    std::string text;
    for (int i = 0; i < 30; i++)
        text += "bogus" + std::to_string(i) + " = 1\n";
    text += "size = 30\n";
    settings s;
    settings_report r{"cfg", {}, 0};
    settings_parse(text, &s, &r);
    const std::vector<std::string> said = settings_report_lines(r);
    ASSERT_EQ(said.size(), SETTINGS_MESSAGES_MAX + 1);
    // The first messages are stored and the remainder only counted, so the last line must account
    // for exactly those of the 30 that got no message.
    EXPECT_EQ(said.back(), "cfg: " + std::to_string(30 - SETTINGS_MESSAGES_MAX) + " more lines not read");
    EXPECT_EQ(s.size.value_or(0), 30) << "the rest still apply";
}

TEST(ViewSettings, WrittenAndReadBackInTheConfigFolder)
{
    ConfigHome home;
    ASSERT_EQ(settings_dir(), home.folder());
    settings s;
    s.font = "DejaVu Sans Mono", s.size = 22, s.line_numbers = true, s.wrap = 2;
    s.words = {"ERROR", "a word"};
    // More files than the list holds. File i is remembered at line i + 1, so no line is 0, the
    // value settings_place_of gives for an unknown path.
    for (int i = 0; i < 150; i++)
        settings_remember(&s, "/files/f" + std::to_string(i), (uint64_t)i + 1);
    settings_remember(&s, "/files/f3", 99);  // again: to the front, once
    s.kept = {"mistyped = 1"};
    std::string path;
    // The folder doesn't exist yet; the save has to create it, with the mode checked below.
    ASSERT_EQ(settings_save(settings_dir(), s, &path), 0);
    EXPECT_EQ(path, home.folder() + "/settings");
    struct stat st;
    ASSERT_EQ(stat(home.folder().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << "the folder is the user's own";
    settings back;
    settings_report r;
    ASSERT_TRUE(settings_load(settings_dir(), &back, &r));
    // An unknown setting is reported on each load but doesn't make the load fail, so the file can
    // still be written back.
    ASSERT_EQ(r.lines.size(), 1u) << "the kept line, said again";
    EXPECT_EQ(back.font, s.font);
    EXPECT_EQ(back.size, s.size);
    EXPECT_EQ(back.line_numbers, s.line_numbers);
    EXPECT_EQ(back.wrap, s.wrap);
    EXPECT_EQ(back.words, s.words);
    EXPECT_EQ(back.kept, s.kept);
    // Newest first: f3, then f149 down to f51, which makes 1 + 99 = 100 places. One more would
    // have kept f50.
    ASSERT_EQ(back.places.size(), SETTINGS_PLACES_MAX);
    EXPECT_EQ(back.places[0].path, "/files/f3");
    EXPECT_EQ(back.places[0].line, 99u);
    EXPECT_EQ(back.places[1].path, "/files/f149");
    EXPECT_EQ(settings_place_of(back, "/files/f51"), 52u);
    EXPECT_EQ(settings_place_of(back, "/files/f50"), 0u) << "the oldest fell off the list";
    // Formatting what was read gives the file's exact bytes, so loading and saving again changes
    // nothing.
    EXPECT_EQ(settings_format(back), read_all(path));
    // The folder by HOME when XDG_CONFIG_HOME is relative.
    setenv("XDG_CONFIG_HOME", "relative", 1);
    const char *home_env = getenv("HOME");
    if (home_env && home_env[0] == '/') {
        EXPECT_EQ(settings_dir(), std::string(home_env) + "/.config/textview");
    }
}

// Whatever stands at the settings' name that is no regular file is refused, untouched.
TEST(ViewSettings, AFolderFifoOrLinkAtTheNameIsRefusedAndLeftAlone)
{
    ConfigHome home;
    const std::string dir = home.folder(), name = dir + "/settings";
    mkdir(dir.c_str(), 0700);
    write_all(dir + "/target", "size = 9\n");
    struct Case {
        const char *what;
        std::function<void()> make;
    };
    const std::vector<Case> cases = {
        {"folder", [&] { mkdir(name.c_str(), 0700); }},
        {"FIFO", [&] { mkfifo(name.c_str(), 0600); }},
        {"link to a file", [&] { (void)!symlink((dir + "/target").c_str(), name.c_str()); }},
        {"dangling link", [&] { (void)!symlink((dir + "/none").c_str(), name.c_str()); }},
    };
    settings s;
    s.size = 30;
    for (const Case &c : cases) {
        // Clears what the previous case made, since mkdir, mkfifo and symlink all fail on a name
        // that exists. For a link it removes the link and not its target, which later cases still
        // need.
        std::filesystem::remove_all(name);
        c.make();
        struct stat before;
        // lstat looks at the link itself; stat would follow it and fail on the dangling one.
        ASSERT_EQ(lstat(name.c_str(), &before), 0) << c.what;
        std::string path;
        EXPECT_EQ(settings_save(dir, s, &path), TR_FILE_NOT_REGULAR) << c.what;
        EXPECT_STREQ(settings_strerror(TR_FILE_NOT_REGULAR), "not a regular file");
        struct stat after;
        ASSERT_EQ(lstat(name.c_str(), &after), 0) << c.what;
        // The same inode means that nothing was renamed over the name. The next check covers the
        // other way to go wrong, writing through the link into its target.
        EXPECT_EQ(after.st_ino, before.st_ino) << c.what;
        EXPECT_EQ(read_all(dir + "/target"), "size = 9\n") << c.what;
        // Read at start: a FIFO or folder is said, never waited on.
        settings got;
        settings_report r;
        // The result says whether the settings may be written back. Reading follows a link to a
        // regular file, so the target's size arrives, although saving to that name is refused.
        const bool writable = settings_load(dir, &got, &r);
        if (std::string(c.what) == "link to a file") {
            EXPECT_TRUE(writable);
            EXPECT_EQ(got.size.value_or(0), 9);
        } else if (std::string(c.what) != "dangling link") {
            EXPECT_FALSE(writable) << c.what;
            ASSERT_EQ(r.lines.size(), 1u) << c.what;
            EXPECT_NE(r.lines[0].find("not a regular file"), std::string::npos) << r.lines[0];
        }
    }
}

// A file that is not text, or too large, is said in one line and never written over.
TEST(ViewSettings, NotTextOrTooLargeIsSaidAndNotWrittenOver)
{
    ConfigHome home;
    const std::string dir = home.folder(), name = dir + "/settings";
    mkdir(dir.c_str(), 0700);
    struct Case {
        std::string bytes, said;
    };
    // The length is given because a string built from a plain literal would stop at the NUL. "size
    // = 20" and its newline take 10 bytes, which puts the NUL at offset 10 of 14.
    const std::vector<Case> cases = {
        {std::string("size = 20\n\0\x01\x02\xff", 14), "not text (a NUL byte at 10)"},
        {std::string(10 << 20, 'x'), "10485760 bytes, more than 1048576"},
    };
    for (const Case &c : cases) {
        write_all(name, c.bytes);
        settings s;
        settings_report r;
        EXPECT_FALSE(settings_load(dir, &s, &r));
        ASSERT_EQ(r.lines.size(), 1u);
        EXPECT_EQ(r.lines[0], name + ": " + c.said + ": not read, and not written over");
        // The good size line before the NUL must not count either: the file is taken whole or not
        // at all.
        EXPECT_FALSE(s.size.has_value()) << "nothing of it applies";
    }
}

// A writer killed at any moment leaves the old file or the new one, whole.
TEST(ViewSettings, AWriteKilledMidwayLeavesTheOldFileWhole)
{
    ConfigHome home;
    const std::string dir = home.folder();
    settings old_s, new_s;
    old_s.size = 11, new_s.size = 12;
    // Long paths make the file many kilobytes, so there is something to cut short. Both versions
    // come out equally long, so a mix of the two would show only in the text, not in the size.
    for (size_t i = 0; i < SETTINGS_PLACES_MAX; i++) {
        settings_remember(&old_s, "/old/" + std::string(200, 'o') + std::to_string(i), 1);
        settings_remember(&new_s, "/new/" + std::string(200, 'n') + std::to_string(i), 2);
    }
    std::string path;
    // Puts a complete file in place first, so that even a writer killed before its first save
    // leaves something whole to find.
    ASSERT_EQ(settings_save(dir, old_s, &path), 0);
    const std::string old_text = settings_format(old_s), new_text = settings_format(new_s);
    for (int round = 0; round < 40; round++) {
        const pid_t pid = fork();
        if (pid == 0) {
            // The child never leaves this loop, so it can't return into the test runner and run
            // the remaining tests a second time.
            for (;;) {
                std::string p;
                // The two versions take turns, and odd rounds start with the other one, so the
                // content keeps changing while the kill arrives.
                settings_save(dir, round % 2 ? old_s : new_s, &p);
                settings_save(dir, round % 2 ? new_s : old_s, &p);
            }
        }
        ASSERT_GT(pid, 0);
        // The delay grows from 200 microseconds in round 0 to 6050 in round 39, so the kills land
        // at different points of the save.
        std::this_thread::sleep_for(std::chrono::microseconds(200 + 150 * round));
        kill(pid, SIGKILL);
        // Waits until the child is really gone; otherwise it might still be changing the file
        // during the read, and would stay behind as a zombie.
        waitpid(pid, nullptr, 0);
        const std::string now = read_all(path);
        ASSERT_TRUE(now == old_text || now == new_text) << "round " << round << ": " << now.size() << " bytes";
    }
    // The hidden files the killed writers left are swept by the next write.
    ASSERT_EQ(settings_save(dir, old_s, &path), 0);
    // Only the settings file may remain, so the save must clear away other writers' leftovers as
    // well as its own temporary file.
    EXPECT_EQ(test::folder_names(dir), (std::set<std::string>{"settings"}));
}

}  // namespace
