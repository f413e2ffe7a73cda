// The viewer's model without a window: the command line, the text's lines and files, where the
// parts of a line go, the view's arithmetic and the key map. Widths come from a made-up font
// whose advances are known numbers, so every expected position is written out by hand.
#include "args.hpp"
#include "doc.hpp"
#include "fontpick.hpp"
#include "keys.hpp"
#include "layout.hpp"
#include "state.hpp"
#include "support.hpp"

#include <sys/wait.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// ---- the command line --------------------------------------------------------------------

int parse(std::vector<const char *> a, args_result *r)
{
    a.insert(a.begin(), "textview");
    return args_parse((int)a.size(), a.data(), r);
}

TEST(ViewArgs, GoodCommandLines)
{
    struct Case {
        std::vector<const char *> argv;
        std::string font, file;
        int size;
        bool font_given;
    } cases[] = {
        {{}, "monospace", "", ARGS_SIZE_DEFAULT, false},
        {{"notes.txt"}, "monospace", "notes.txt", ARGS_SIZE_DEFAULT, false},
        {{"--font", "DejaVu Sans Mono:bold", "--size", "24", "-"}, "DejaVu Sans Mono:bold", "-", 24, true},
        {{"--size=1", "--font=/f.ttf", "a"}, "/f.ttf", "a", 1, true},
        {{"--font", "monospace"}, "monospace", "", ARGS_SIZE_DEFAULT, true},
        {{"--size", "512"}, "monospace", "", 512, false},
        {{"--", "--help"}, "monospace", "--help", ARGS_SIZE_DEFAULT, false},
    };
    for (const Case &c : cases) {
        args_result r;
        ASSERT_EQ(parse(c.argv, &r), ARGS_OK) << r.message;
        EXPECT_EQ(r.font, c.font);
        EXPECT_EQ(r.font_given, c.font_given);
        EXPECT_EQ(r.file, c.file);
        EXPECT_EQ(r.size, c.size);
        EXPECT_FALSE(r.help || r.version);
    }
    args_result r;
    ASSERT_EQ(parse({"--version", "--help"}, &r), ARGS_OK);
    EXPECT_TRUE(r.help && r.version);
    // -h is --help's short name; after "--" it is a file like any other.
    for (std::vector<const char *> argv : {std::vector<const char *>{"-h"}, {"notes.txt", "-h"}}) {
        ASSERT_EQ(parse(argv, &r), ARGS_OK) << r.message;
        EXPECT_TRUE(r.help && !r.version);
    }
    ASSERT_EQ(parse({"--", "-h"}, &r), ARGS_OK);
    EXPECT_EQ(r.file, "-h");
    EXPECT_FALSE(r.help);
    // Line numbers, by either name.
    for (const char *numbers : {"-N", "--line-numbers"}) {
        ASSERT_EQ(parse({numbers, "notes.txt"}, &r), ARGS_OK) << r.message;
        EXPECT_TRUE(r.line_numbers) << numbers;
        EXPECT_EQ(r.file, "notes.txt");
    }
    ASSERT_EQ(parse({"notes.txt"}, &r), ARGS_OK);
    EXPECT_FALSE(r.line_numbers);
    // The patterns: taken as they are, a value starting with "-" too.
    ASSERT_EQ(parse({"--search", "-ERR.R$", "--filter=!a|b", "--literal", "log"}, &r), ARGS_OK) << r.message;
    EXPECT_EQ(r.search, "-ERR.R$");
    EXPECT_EQ(r.filter, "!a|b");
    EXPECT_TRUE(r.literal);
    EXPECT_EQ(r.file, "log");
    // The encoding: any name, checked only when the text is opened.
    ASSERT_EQ(parse({"--encoding", "CP1251", "log"}, &r), ARGS_OK) << r.message;
    EXPECT_EQ(r.encoding, "CP1251");
    ASSERT_EQ(parse({"--encoding=latin1"}, &r), ARGS_OK) << r.message;
    EXPECT_EQ(r.encoding, "latin1");
}

TEST(ViewArgs, BadCommandLinesGetOneLineNamingTheArgument)
{
    struct Case {
        std::vector<const char *> argv;
        int code;
        const char *named;
    } cases[] = {
        {{"--bogus"}, ARGS_UNKNOWN, "--bogus"},
        {{"-x", "file"}, ARGS_UNKNOWN, "-x"},
        {{"--font"}, ARGS_MISSING_VALUE, "--font"},
        {{"--font="}, ARGS_MISSING_VALUE, "--font"},
        {{"--size"}, ARGS_MISSING_VALUE, "--size"},
        {{"--size", "0"}, ARGS_BAD_SIZE, "'0'"},
        {{"--size", "513"}, ARGS_BAD_SIZE, "'513'"},
        {{"--size", "-3"}, ARGS_BAD_SIZE, "'-3'"},
        {{"--size", "12px"}, ARGS_BAD_SIZE, "'12px'"},
        {{"--size", "99999999999999999999"}, ARGS_BAD_SIZE, "'99999999999999999999'"},
        {{"--size="}, ARGS_BAD_SIZE, "''"},
        {{"--sizes", "3"}, ARGS_UNKNOWN, "--sizes"},
        {{"--search"}, ARGS_MISSING_VALUE, "--search"},
        {{"--filter="}, ARGS_MISSING_VALUE, "--filter"},
        {{"--literally"}, ARGS_UNKNOWN, "--literally"},
        {{"--encoding"}, ARGS_MISSING_VALUE, "--encoding"},
        {{"--encoding="}, ARGS_MISSING_VALUE, "--encoding"},
    };
    for (const Case &c : cases) {
        args_result r;
        EXPECT_EQ(parse(c.argv, &r), c.code) << c.argv[0];
        EXPECT_NE(r.message.find(c.named), std::string::npos) << r.message;
        EXPECT_EQ(r.message.find('\n'), std::string::npos) << r.message;
    }
}

// The --help text and the man page name the same options: every "-x" or "--word" in one is in
// the other (the man page writes a dash as "\-"), and both give the same size range.
TEST(ViewArgs, HelpAndManPageNameTheSameOptions)
{
    std::ifstream in(test::source_dir() + "/view/textview.1");
    std::string man((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(man.empty());
    for (size_t at; (at = man.find("\\-")) != std::string::npos;)
        man.replace(at, 2, "-");
    auto options = [](const std::string &text, bool man_page) {
        std::set<std::string> found;
        for (size_t i = 0; i + 1 < text.size(); i++) {
            const bool start = i == 0 || strchr(" [|\n", text[i - 1]) || (man_page && text[i - 1] == 'B');
            if (text[i] != '-' || !start)
                continue;
            size_t j = i + 1 + (text[i + 1] == '-');
            while (j < text.size() && (isalnum((unsigned char)text[j]) || text[j] == '-'))
                j++;
            if (j > i + 1 && text[j - 1] != '-' && isalpha((unsigned char)text[i + 1 + (text[i + 1] == '-')]))
                found.insert(text.substr(i, j - i));
        }
        return found;
    };
    const std::set<std::string> help = options(args_usage(), false);
    const std::set<std::string> documented = options(man, true);
    EXPECT_TRUE(help.count("-h") && help.count("--help") && help.count("--size")) << help.size();
    for (const std::string &o : help)
        EXPECT_TRUE(documented.count(o)) << o << " is in --help, not in the man page";
    for (const std::string &o : documented)
        EXPECT_TRUE(help.count(o)) << o << " is in the man page, not in --help";
    const std::string range = "1 to " + std::to_string(ARGS_SIZE_MAX);
    EXPECT_NE(std::string(args_usage()).find(range), std::string::npos);
    EXPECT_NE(man.find(range), std::string::npos);
}

// ---- fonts -------------------------------------------------------------------------------

TEST(ViewFont, PathsAreTakenAsTheyArePatternsGoToFontconfig)
{
    std::string f;
    ASSERT_TRUE(fontpick_find("/no/such/font.ttf", &f));
    EXPECT_EQ(f, "/no/such/font.ttf");  // the core names what is wrong with it
    ASSERT_TRUE(fontpick_find("monospace", &f));
    EXPECT_TRUE(std::filesystem::is_regular_file(f)) << f;
    // A named family resolves to that family's file, and a style to another of its files.
    ASSERT_TRUE(fontpick_find("DejaVu Sans Mono", &f));
    EXPECT_EQ(std::filesystem::path(f).filename(), "DejaVuSansMono.ttf");
    ASSERT_TRUE(fontpick_find("DejaVu Sans Mono:bold", &f));
    EXPECT_EQ(std::filesystem::path(f).filename(), "DejaVuSansMono-Bold.ttf");
    EXPECT_FALSE(fontpick_find("", &f));
}


// What fc-match answers for pattern: the file, or "" when it cannot parse it.
std::string fc_match(const std::string &pattern)
{
    const std::string cmd = "fc-match -f '%{file}' '" + pattern + "' 2>/dev/null";
    FILE *p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[4096];
    for (size_t n; p && (n = fread(buf, 1, sizeof buf, p)) > 0;)
        out.append(buf, n);
    const int status = p ? pclose(p) : -1;
    return status == 0 ? out : "";
}

// Lookups begun together answer apart, whatever order they are finished in, each what fc-match
// answers; a pattern fontconfig cannot parse finds nothing. No child is left behind.
TEST(ViewFont, LookupsInHalvesAnswerAsFcMatch)
{
    const std::vector<std::string> specs = {"DejaVu Sans Mono:bold", "monospace", "DejaVu Sans Mono",
                                            "Go Mono", "DejaVu Sans Mono:weight=nonsense"};
    std::vector<fontpick_lookup> lookups(specs.size());
    for (size_t i = 0; i < specs.size(); i++)
        fontpick_start(&lookups[i], specs[i]);
    for (size_t i = specs.size(); i-- > 0;) {
        const std::string want = fc_match(specs[i]);
        std::string got;
        EXPECT_EQ(fontpick_finish(&lookups[i], &got), !want.empty()) << specs[i];
        EXPECT_EQ(got, want) << specs[i];
    }
    EXPECT_EQ(fc_match(specs.back()), "") << "the unparsable pattern";
    errno = 0;
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

// A file or folder in the working folder named like the default font: a name given is that
// file, as a path would be; the default stays fontconfig's, wherever the program starts.
TEST(ViewFont, TheDefaultNameIsFontconfigsWhateverTheFolderHolds)
{
    const std::string want = fc_match("monospace");
    ASSERT_FALSE(want.empty());
    test::TempDir t;
    std::ofstream(t.path + "/monospace") << "not a font";
    std::filesystem::create_directory(t.path + "/Serif");
    const std::filesystem::path was = std::filesystem::current_path();
    std::filesystem::current_path(t.path);
    std::string f, serif;
    const bool given = fontpick_find("monospace", &f);
    EXPECT_TRUE(given && f == "monospace") << f;
    const bool named = fontpick_find("monospace", &f, true);
    EXPECT_TRUE(named && f == want) << f;
    const bool folder = fontpick_find("Serif", &serif, true);
    std::filesystem::current_path(was);
    EXPECT_TRUE(folder && serif == fc_match("Serif")) << serif;
}

// ---- the text ----------------------------------------------------------------------------

std::vector<std::string> lines_of(const doc &d)
{
    std::vector<std::string> out;
    for (size_t n = 0; n < doc_lines(d); n++) {
        doc_span s = doc_line(d, n);
        out.emplace_back(s.s, s.len);
    }
    return out;
}

TEST(ViewDoc, LinesEndAtLineFeedsWithTheirCarriageReturn)
{
    using L = std::vector<std::string>;
    const std::pair<std::string, L> cases[] = {
        {"", {""}},
        {"\n", {""}},
        {"a", {"a"}},
        {"a\n", {"a"}},
        {"a\nb", {"a", "b"}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\r\r\nb", {"a\r", "b"}},      // only the CR right before the LF is the ending's
        {"a\rb\n\n", {"a\rb", ""}},     // a lone CR stays in the line
        {"\r\n\r\n", {"", ""}},
        {std::string("x\0y\n\0", 5), {std::string("x\0y", 3), std::string(1, '\0')}},
    };
    for (const auto &[text, want] : cases) {
        doc d;
        doc_set_text(&d, text.data(), text.size(), "t");
        EXPECT_EQ(lines_of(d), want) << testing::PrintToString(text);
        // Every position belongs to the line whose bytes hold it.
        for (uint64_t pos = 0; pos < text.size(); pos++) {
            size_t n = doc_line_of(d, pos);
            EXPECT_LE(doc_line_start(d, n), pos);
            EXPECT_GT(doc_line_start(d, n + 1), pos);
        }
    }
}

TEST(ViewDoc, OpenRefusesWhatIsNoFileAndNeverWaits)
{
    test::TempDir t;
    const std::string file = t.path + "/plain.txt", fifo = t.path + "/fifo";
    std::ofstream(file) << "one\r\ntwo\n";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::pair<std::string, int> cases[] = {
        {file, DOC_OK},
        {t.path + "/missing", DOC_MISSING},
        {file + "/below", DOC_MISSING},
        {t.path, DOC_FOLDER},
        {fifo, DOC_FIFO},  // no writer: opening must not block
        {"/dev/null", DOC_NOT_REGULAR},
    };
    for (const auto &[path, code] : cases) {
        doc d;
        EXPECT_EQ(doc_open(&d, path.c_str()), code) << path;
    }
    doc d;
    ASSERT_EQ(doc_open(&d, file.c_str()), DOC_OK);
    EXPECT_EQ(d.name, "plain.txt");
    EXPECT_EQ(lines_of(d), (std::vector<std::string>{"one", "two"}));
    // Every code has its own text.
    std::set<std::string> texts;
    for (int c = 0; c < DOC_ERR_COUNT; c++)
        texts.insert(doc_strerror(c));
    EXPECT_EQ(texts.size(), (size_t)DOC_ERR_COUNT);
}

TEST(ViewDoc, StandardInputIsReadFromAPipeToItsEnd)
{
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    std::string big(200000, 'x');
    big += "\nend";
    pid_t child = fork();
    if (child == 0) {
        close(p[0]);
        for (size_t at = 0; at < big.size();)
            at += (size_t)write(p[1], big.data() + at, std::min<size_t>(4096, big.size() - at));
        _exit(0);
    }
    close(p[1]);
    doc d;
    EXPECT_EQ(doc_read_fd(&d, p[0], "standard input"), DOC_OK);
    close(p[0]);
    waitpid(child, nullptr, 0);
    EXPECT_EQ(doc_size(d), big.size());
    EXPECT_EQ(doc_lines(d), 2u);
}

// ---- where a line's parts go -------------------------------------------------------------

// Made-up advances: 10 px for most, 'W' 17, '^' 6, U+FFFD 13, U+00E9 9.
int advance(const void *, uint32_t cp)
{
    switch (cp) {
    case 'W': return 17;
    case '^': return 6;
    case 0xFFFD: return 13;
    case 0xE9: return 9;
    default: return 10;
    }
}

struct Piece {
    int kind;
    size_t off, len;
    int x, w;
    bool operator==(const Piece &o) const
    {
        return kind == o.kind && off == o.off && len == o.len && x == o.x && w == o.w;
    }
};
void PrintTo(const Piece &p, std::ostream *os)
{
    *os << "{" << p.kind << ", " << p.off << "+" << p.len << ", x " << p.x << " w " << p.w << "}";
}

std::vector<Piece> pieces_of(const std::string &s, int stop = 1 << 30)
{
    std::vector<layout_piece> raw;
    layout_line(s.data(), s.size(), layout_metrics_of(advance), stop, &raw);
    std::vector<Piece> out;
    for (const layout_piece &p : raw)
        out.push_back({p.kind, p.off, p.len, p.x, p.w});
    return out;
}

TEST(ViewLayout, TabsControlsAndInvalidBytes)
{
    const int T = LAYOUT_TAB, C = LAYOUT_CTRL, X = LAYOUT_TEXT;
    using P = std::vector<Piece>;
    const std::pair<std::string, P> cases[] = {
        {"", {}},
        {"\tx", {{T, 0, 1, 0, 80}, {X, 1, 1, 80, 10}}},
        {"abc\tx", {{X, 0, 3, 0, 30}, {T, 3, 1, 30, 50}, {X, 4, 1, 80, 10}}},
        {"abcdefgh\t", {{X, 0, 8, 0, 80}, {T, 8, 1, 80, 80}}},   // on a stop: a whole tab
        {"W\t\t", {{X, 0, 1, 0, 17}, {T, 1, 1, 17, 63}, {T, 2, 1, 80, 80}}},
        // ^@ ^[ ^? and a lone CR: '^' and the shown letter, 6 + 10.
        {std::string("\0\x1b\x7f\r", 4), {{C, 0, 1, 0, 16}, {C, 1, 1, 16, 16}, {C, 2, 1, 32, 16},
                                          {C, 3, 1, 48, 16}}},
        // é is two bytes, one glyph; a stray continuation byte and a cut sequence: U+FFFD each.
        {"\xC3\xA9\x80\xE2\x82", {{X, 0, 5, 0, 9 + 13 + 13}}},
        {"\xC3(", {{X, 0, 2, 0, 13 + 10}}},   // the '(' ends the sequence and is drawn itself
    };
    for (const auto &[text, want] : cases)
        EXPECT_EQ(pieces_of(text), want) << testing::PrintToString(text);
    // The tab stops are columns of the space's width, whatever the other glyphs' widths.
    EXPECT_EQ(pieces_of("WWWWW\t")[1].w, 160 - 85);
}

TEST(ViewLayout, ALongLineIsLaidOutOnlyAsFarAsItIsSeen)
{
    std::string line;
    for (int i = 0; i < 10000; i++)
        line += "word\t";
    std::vector<Piece> p = pieces_of(line, 1000);
    ASSERT_FALSE(p.empty());
    EXPECT_GT(p.back().x + p.back().w, 1000);
    EXPECT_LE(p.back().x, 1000);
    EXPECT_LT(p.size(), 40u);
    // One long run is cut too: after its first glyph a column (10) past the stop, at 1020.
    const std::string run(10000, 'a');
    EXPECT_EQ(pieces_of(run, 1000), (std::vector<Piece>{{LAYOUT_TEXT, 0, 102, 0, 1020}}));
    EXPECT_EQ(pieces_of(run, 1019), (std::vector<Piece>{{LAYOUT_TEXT, 0, 103, 0, 1030}}));
    EXPECT_EQ(pieces_of(run), (std::vector<Piece>{{LAYOUT_TEXT, 0, 10000, 0, 100000}}));
    std::vector<layout_piece> raw;
    const layout_metrics m = layout_metrics_of(advance);
    layout_line(run.data(), run.size(), m, 1000, &raw);
    EXPECT_EQ(layout_hit(run.data(), run.size(), raw, m, 999), 100u);
    EXPECT_EQ(layout_x_of(run.data(), run.size(), raw, m, 100), 1000);
}

TEST(ViewLayout, HitAndPositionAgreeOnEveryGlyph)
{
    const std::string s = std::string("a\xC3\xA9W\tb\x01\xF0\x9F\x98\x80z");
    std::vector<layout_piece> raw;
    const layout_metrics m = layout_metrics_of(advance);
    layout_line(s.data(), s.size(), m, 1 << 30, &raw);
    // Glyph starts and their x, by hand: a 0, é 10, W 19, tab 36..80, b 80, ^A 90, U+1F600 106, z 116.
    const std::pair<size_t, int> starts[] = {{0, 0}, {1, 10}, {3, 19}, {4, 36}, {5, 80},
                                             {6, 90}, {7, 106}, {11, 116}, {12, 126}};
    for (auto [off, x] : starts) {
        EXPECT_EQ(layout_x_of(s.data(), s.size(), raw, m, off), x) << off;
        EXPECT_EQ(layout_hit(s.data(), s.size(), raw, m, x), off) << x;
    }
    EXPECT_EQ(layout_hit(s.data(), s.size(), raw, m, 10 + 5), 3u);  // é's right half: after it
    EXPECT_EQ(layout_hit(s.data(), s.size(), raw, m, 50), 4u);      // a tab's left half
    EXPECT_EQ(layout_hit(s.data(), s.size(), raw, m, 70), 5u);      // its right half
    EXPECT_EQ(layout_hit(s.data(), s.size(), raw, m, 5000), s.size());
    // Columns: a glyph one, ^A two, the tab to column 8, the wide U+1F600 two.
    EXPECT_EQ(layout_column(s.data(), s.size(), 4), 3u);
    EXPECT_EQ(layout_column(s.data(), s.size(), 5), 8u);
    EXPECT_EQ(layout_column(s.data(), s.size(), 7), 11u);
    EXPECT_EQ(layout_column(s.data(), s.size(), s.size()), 14u);
}

// With an ASCII table the layout reads ASCII's advances from it and asks the function only for
// the rest: the same pieces as from the function alone, and no call for an ASCII glyph.
int calls;
int counted_advance(const void *, uint32_t cp)
{
    calls++;
    return advance(nullptr, cp);
}

TEST(ViewLayout, AnAsciiTableAnswersForTheFunction)
{
    int table[128];
    for (uint32_t c = 0; c < 128; c++)
        table[c] = advance(nullptr, c);
    layout_metrics m = layout_metrics_of(counted_advance);
    m.ascii = table;
    const std::pair<std::string, int> cases[] = {  // a line, the calls it makes
        {"Wide World\tof words", 0},
        {std::string("a\0b\x1b", 4), 0},         // ^@ and ^[: '^' and the letter from the table
        {"caf\xC3\xA9 \xFF!", 2},                  // é and U+FFFD
        {"\xF0\x9F\x98\x80W", 1},
    };
    for (const auto &[text, want_calls] : cases) {
        std::vector<layout_piece> raw;
        calls = 0;
        layout_line(text.data(), text.size(), m, 1 << 30, &raw);
        EXPECT_EQ(calls, want_calls) << testing::PrintToString(text);
        std::vector<Piece> got;
        for (const layout_piece &p : raw)
            got.push_back({p.kind, p.off, p.len, p.x, p.w});
        EXPECT_EQ(got, pieces_of(text)) << testing::PrintToString(text);
    }
    for (uint32_t cp : {(uint32_t)'W', (uint32_t)'a', 0xE9u, 0xFFFDu})
        EXPECT_EQ(layout_advance(m, cp), advance(nullptr, cp)) << cp;
}

// ---- the view ----------------------------------------------------------------------------

doc numbered(int lines)
{
    std::string s;
    for (int i = 1; i <= lines; i++)
        s += "line " + std::to_string(i) + "\n";
    doc d;
    doc_set_text(&d, s.data(), s.size(), "numbered");
    return d;
}

state_view view_of(int line_h, int text_h)
{
    state_view v;
    v.line_h = line_h;
    v.text_h = text_h;
    v.text_w = 400;
    v.column = 10;
    return v;
}

TEST(ViewState, ScrollingStaysInsideTheText)
{
    const doc d = numbered(100);
    state_view v = view_of(20, 200);  // 10 lines a page
    state_page(&v, d, 1);
    EXPECT_EQ(state_top_line(v), 9u);  // one line of the last page stays
    state_scroll_lines(&v, d, 1000);
    EXPECT_EQ(state_top_line(v), 99u);
    state_scroll_lines(&v, d, -5);
    EXPECT_EQ(state_top_line(v), 94u);
    state_scroll(&v, d, 0, -1000000);
    EXPECT_EQ(v.top_px, 0);
    state_goto_line(&v, d, 42);
    EXPECT_EQ(state_top_line(v), 41u);
    state_goto_line(&v, d, 0);
    EXPECT_EQ(state_top_line(v), 0u);
    state_goto_line(&v, d, 1000);
    EXPECT_EQ(state_top_line(v), 99u);
    // Sideways: up to the widest line less a column.
    v.widest = 300;
    state_scroll(&v, d, 1000, 0);
    EXPECT_EQ(v.left_px, 290);
    state_scroll(&v, d, -1000, 0);
    EXPECT_EQ(v.left_px, 0);
    // Touchpad deltas move by pixels, so a line can stand part way out of the top.
    state_goto_line(&v, d, 1);
    state_scroll(&v, d, 0, 7);
    EXPECT_EQ(v.top_px, 7);
    EXPECT_EQ(state_top_line(v), 0u);
}

TEST(ViewState, ZoomKeepsTheTopLine)
{
    const doc d = numbered(100);
    state_view v = view_of(20, 200);
    state_goto_line(&v, d, 31);
    v.left_px = 40;
    v.widest = 1000;
    state_rescale(&v, d, 33, 17);
    EXPECT_EQ(state_top_line(v), 30u);
    EXPECT_EQ(v.top_px, 30 * 33);
    EXPECT_EQ(v.left_px, 4 * 17);  // the same first column
    // Zoom steps of about a tenth, at least a pixel, within the limits; a step down undoes a
    // step up, and a size given beyond the limits is never moved further out, nor back past it.
    struct Case {
        int size, steps, want;
    } cases[] = {
        {16, 1, 18}, {16, 2, 20}, {100, 1, 110}, {100, -1, 91}, {5, 1, 6},
        {STATE_SIZE_MIN, -1, STATE_SIZE_MIN}, {STATE_SIZE_MAX, 1, STATE_SIZE_MAX},
        {2, -1, 2}, {2, 1, 3}, {300, 1, 300}, {300, -1, 273},
    };
    for (const Case &c : cases)
        EXPECT_EQ(state_zoom_size(c.size, c.steps), c.want) << c.size << " by " << c.steps;
    for (int s = STATE_SIZE_MIN; s < STATE_SIZE_MAX; s++) {
        const int up = state_zoom_size(s, 1);
        EXPECT_GT(up, s) << s;
        if (up < STATE_SIZE_MAX) {  // a step cut at the limit cannot be undone exactly
            EXPECT_EQ(state_zoom_size(up, -1), s) << s;
        }
    }
}

TEST(ViewState, CopiedTextIsTheSelectedBytesAsValidUtf8)
{
    const std::string text = std::string("ab\r\nc\xC3\xA9\xFF\0d", 10);
    doc d;
    doc_set_text(&d, text.data(), text.size(), "t");
    state_view v;
    v.sel_from = 10, v.sel_to = 1;  // dragged backwards
    ASSERT_TRUE(state_has_selection(v));
    EXPECT_EQ(state_selected_text(v, d), "b\r\nc\xC3\xA9\xEF\xBF\xBD\xEF\xBF\xBD" "d");
    v.sel_to = 10;
    EXPECT_FALSE(state_has_selection(v));
}

TEST(ViewState, GoToLinePromptAndStatusLine)
{
    const doc d = numbered(100);
    state_view v = view_of(20, 200);
    state_prompt_start(&v);
    state_prompt_type(&v, "4x2");
    state_prompt_type(&v, "7");
    state_prompt_back(&v);
    const state_status_in in = {"DejaVuSansMono.ttf", 32, 95, 1.25, 3, "", {}, 0};
    EXPECT_EQ(state_status(v, d, in), "Go to line (1-100): 42_");
    EXPECT_TRUE(state_prompt_enter(&v, d));
    EXPECT_FALSE(v.prompting);
    EXPECT_EQ(state_top_line(v), 41u);
    EXPECT_EQ(state_status(v, d, in),
              "numbered  line 42/100  col 4  DejaVuSansMono.ttf 32 px  95 glyphs  1.2 ms");
    state_prompt_start(&v);
    EXPECT_FALSE(state_prompt_enter(&v, d));  // nothing typed: nothing moves
    EXPECT_EQ(state_top_line(v), 41u);
    // Before the first frame there is no time to show, not a time of 0.
    state_status_in first = in;
    first.frame_ms = -1;
    EXPECT_EQ(state_status(v, d, first), "numbered  line 42/100  col 4  DejaVuSansMono.ttf 32 px  95 glyphs");
}

// A made-up monospaced font for the status line: 10 px a character, whatever its bytes.
int ten_a_character(const char *s, size_t len)
{
    int w = 0;
    for (size_t i = 0; i < len; i++)
        w += ((unsigned char)s[i] & 0xC0) != 0x80 ? 10 : 0;
    return w;
}

// However narrow the window, the status line fits: the statistics go first, then the font, the
// column and the name; the place, the news and the note stay, and what is still too wide ends
// in "…", cut between whole characters.
TEST(ViewState, TheStatusLineFitsItsRoomDroppingTheLeastUsefulFirst)
{
    const doc d = numbered(100);
    state_view v = view_of(20, 200);
    state_goto_line(&v, d, 42);
    v.note = "no more matches below";
    state_status_in in = {"DejaVuSansMono.ttf", 32, 95, 1.25, 3, "  /any case: 50 in 25 lines",
                          ten_a_character, 0};
    const std::string all = "numbered  line 42/100  col 4  DejaVuSansMono.ttf 32 px  95 glyphs  1.2 ms  "
                            "/any case: 50 in 25 lines  no more matches below";
    struct Case {
        int room;
        std::string want;
    } cases[] = {
        {0, all},  // no room given: not fitted
        {1230, all},
        {1229, "numbered  line 42/100  col 4  DejaVuSansMono.ttf 32 px  1.2 ms  /any case: 50 in 25 lines  no more matches below"},
        {1119, "numbered  line 42/100  col 4  DejaVuSansMono.ttf 32 px  /any case: 50 in 25 lines  no more matches below"},
        {1039, "numbered  line 42/100  col 4  /any case: 50 in 25 lines  no more matches below"},
        {779, "numbered  line 42/100  /any case: 50 in 25 lines  no more matches below"},
        {709, "line 42/100  /any case: 50 in 25 lines  no more matches below"},
        {600, "line 42/100  /any case: 50 in 25 lines  no more matches bel\xE2\x80\xA6"},
        {125, "line 42/100\xE2\x80\xA6"},   // the spaces before a cut go too
        {10, "\xE2\x80\xA6"},
        {3, "\xE2\x80\xA6"},
    };
    for (const Case &c : cases) {
        in.room = c.room;
        const std::string got = state_status(v, d, in);
        EXPECT_EQ(got, c.want) << "room " << c.room;
        if (c.room >= 10) {
            EXPECT_LE(ten_a_character(got.data(), got.size()), c.room) << got;
        }
    }
    // A note of several-byte characters is cut between them.
    v.note = "\xCE\xB1\xCE\xB2\xCE\xB3\xCE\xB4";  // αβγδ
    in.extra = "";
    in.room = 150;
    EXPECT_EQ(state_status(v, d, in), "line 42/100  \xCE\xB1\xE2\x80\xA6");
    // A prompt too long for its room keeps the end typed, where the cursor is.
    state_prompt_start(&v, STATE_PROMPT_SEARCH);
    state_prompt_type(&v, "\xCE\xB1\xCE\xB2\xCE\xB3\xCE\xB4\xCE\xB5\xCE\xB6");  // αβγδεζ
    in.room = 120;
    EXPECT_EQ(state_status(v, d, in), "Search: \xE2\x80\xA6\xCE\xB5\xCE\xB6_");
    in.room = 150;
    EXPECT_EQ(state_status(v, d, in), "Search: \xCE\xB1\xCE\xB2\xCE\xB3\xCE\xB4\xCE\xB5\xCE\xB6_");
    in.room = 50;  // not even the prompt's head fits
    EXPECT_EQ(state_status(v, d, in), "Sear\xE2\x80\xA6");
}

// The atlas view scrolls over the atlas as far as its far edge reaches the text area's, and no
// further; an atlas smaller than the area does not move.
TEST(ViewState, TheAtlasViewScrollsWithinTheAtlas)
{
    state_view v = view_of(20, 200);  // a text area of 400 x 200
    struct Case {
        int64_t dx, dy;
        int atlas_w, atlas_h, x, y;
    } cases[] = {
        {40, 0, 1280, 80, 40, 0}, {INT32_MAX, 0, 1280, 80, 880, 0}, {-10, 0, 1280, 80, 870, 0},
        {0, 0, 1000, 80, 600, 0},   // a smaller atlas after a zoom: held at its new edge
        {0, 50, 1000, 900, 600, 50}, {0, INT32_MAX, 1000, 900, 600, 700},
        {-INT32_MAX, -INT32_MAX, 1000, 900, 0, 0}, {30, 30, 300, 100, 0, 0},
    };
    for (const Case &c : cases) {
        state_atlas_scroll(&v, c.dx, c.dy, c.atlas_w, c.atlas_h);
        EXPECT_EQ(v.atlas_x, c.x) << c.dx << ", " << c.dy << " in " << c.atlas_w << " x " << c.atlas_h;
        EXPECT_EQ(v.atlas_y, c.y) << c.dx << ", " << c.dy << " in " << c.atlas_w << " x " << c.atlas_h;
    }
}

// A note too wide for one line is broken at spaces into lines that fit, a word too wide for any
// line standing alone.
TEST(ViewState, ANoteIsWrappedAtSpacesToItsRoom)
{
    using L = std::vector<std::string>;
    struct Case {
        std::string text;
        int room;
        L want;
    } cases[] = {
        {"113 px: too large for the glyph atlas", 1000, {"113 px: too large for the glyph atlas"}},
        {"113 px: too large for the glyph atlas", 130, {"113 px: too", "large for the", "glyph atlas"}},
        {"113 px: too large for the glyph atlas", 40, {"113", "px:", "too", "large", "for", "the", "glyph", "atlas"}},
        {"  two   spaces  ", 100, {"two spaces"}},
        {"", 100, {}},
        {"\xCE\xB1\xCE\xB2 \xCE\xB3\xCE\xB4", 40, {"\xCE\xB1\xCE\xB2", "\xCE\xB3\xCE\xB4"}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(state_wrap(c.text, ten_a_character, c.room), c.want) << c.text << " in " << c.room;
}

// ---- marks -------------------------------------------------------------------------------

// Takes the threads' news until the count has reached lines lines, or 60 s.
bool counted_to(doc *d, size_t lines)
{
    for (int i = 0; i < 60000; i++) {
        doc_refresh(d);
        if (doc_counted(*d) && doc_lines(*d) == lines)
            return true;
        usleep(1000);
    }
    return false;
}

TEST(ViewMarks, SetJumpBackAndList)
{
    const doc d = numbered(100);
    state_view v = view_of(20, 200);
    EXPECT_FALSE(state_any_mark(v));
    state_goto_line(&v, d, 42);
    ASSERT_TRUE(state_mark_set(&v, d, 'a'));
    state_goto_line(&v, d, 7);
    ASSERT_TRUE(state_mark_set(&v, d, 'Z'));
    EXPECT_TRUE(state_any_mark(v));
    // Names that are no letter set nothing; ' is the jump's own.
    for (char bad : {'1', '\'', ' ', '[', '`', '{', '@'})
        EXPECT_FALSE(state_mark_set(&v, d, bad)) << bad;
    EXPECT_EQ(state_mark_at(v, doc_line_start(d, 41)), 'a');
    EXPECT_EQ(state_mark_at(v, doc_line_start(d, 6)), 'Z');
    EXPECT_EQ(state_mark_at(v, doc_line_start(d, 40)), 0);

    state_goto_line(&v, d, 90);
    ASSERT_TRUE(state_mark_jump(&v, d, 'a'));
    EXPECT_EQ(state_top_line(v), 41u);  // the marked line at the top
    ASSERT_TRUE(state_mark_jump(&v, d, '\''));
    EXPECT_EQ(state_top_line(v), 89u);  // back where the jump left
    ASSERT_TRUE(state_mark_jump(&v, d, '\''));
    EXPECT_EQ(state_top_line(v), 41u);  // and there again
    EXPECT_FALSE(state_mark_jump(&v, d, 'b'));
    EXPECT_EQ(v.note, "mark b is not set");
    EXPECT_EQ(state_top_line(v), 41u);
    // A jump from the tail (the top's number not known) goes by the mark's bytes; ' is then the
    // tail's top, 3 lines before the last.
    v.tail = true, v.tail_back = 3;
    ASSERT_TRUE(state_mark_jump(&v, d, 'Z'));
    EXPECT_FALSE(v.tail);
    EXPECT_EQ(state_top_line(v), 6u);

    EXPECT_EQ(state_mark_list(v, d),
              (std::vector<std::string>{"a  line 42  line 42", "Z  line 7  line 7", "'  line 97  line 97"}));
    EXPECT_EQ(state_mark_list(view_of(20, 200), d).size(), 1u);  // none: one line saying how
}

// The filter view marks the picked row's line; a control byte or a bad one in the list's excerpt
// is a space or U+FFFD, and a long line is cut to whole characters.
TEST(ViewMarks, TheFilterViewMarksThePickedRowAndTheListIsSafeText)
{
    std::string text = "one\n\x01two\xff\n" + std::string(100, 'x') + "\xc3\xa9\n";
    doc d;
    doc_set_text(&d, text.data(), text.size(), "t");
    state_view v = view_of(20, 200);
    const std::vector<search_row> rows = {{0, 0}, {4, 1}, {10, 2}};
    v.rows = &rows;
    v.pick = 1;
    ASSERT_TRUE(state_mark_set(&v, d, 'q'));
    v.pick = 2;
    ASSERT_TRUE(state_mark_set(&v, d, 'r'));
    v.rows = nullptr;
    EXPECT_EQ(state_mark_at(v, 4), 'q');
    const std::vector<std::string> list = state_mark_list(v, d);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0], "q  line 2   two\xEF\xBF\xBD");
    EXPECT_EQ(list[1], "r  line 3  " + std::string(STATE_MARK_EXCERPT, 'x'));
}

// Marks keep to their lines as a file grows; one cut off goes, and a file written anew has each
// mark at the start of the line its byte is in.
TEST(ViewMarks, MarksKeepToTheirLinesAsTheFileChanges)
{
    test::TempDir t;
    const std::string file = t.file("growing.txt");
    std::string text;
    for (int i = 1; i <= 100; i++)
        text += "line " + std::to_string(i) + "\n";
    std::ofstream(file, std::ios::binary) << text;
    doc d;
    ASSERT_EQ(doc_open(&d, file.c_str()), DOC_OK);
    ASSERT_TRUE(counted_to(&d, 100));
    state_view v = view_of(20, 200);
    state_goto_line(&v, d, 50);
    state_mark_set(&v, d, 'a');
    state_goto_line(&v, d, 100);
    state_mark_set(&v, d, 'b');
    std::string more;
    for (int i = 101; i <= 300; i++)
        more += "line " + std::to_string(i) + "\n";
    {
        std::ofstream out(file, std::ios::app | std::ios::binary);
        out << more;
    }
    ASSERT_TRUE(counted_to(&d, 300));
    state_marks_refit(&v, d);  // a no-op on growth, as the viewer calls it only on a shrink
    state_goto_line(&v, d, 1);
    ASSERT_TRUE(state_mark_jump(&v, d, 'b'));
    EXPECT_EQ(state_top_line(v), 99u);
    ASSERT_TRUE(state_mark_jump(&v, d, 'a'));
    EXPECT_EQ(state_top_line(v), 49u);
    uint64_t next;
    const doc_span top = doc_line_at(d, state_top_pos(v, d), &next);
    EXPECT_EQ(std::string(top.s, top.len), "line 50");

    // Written anew with longer lines: a's and b's bytes fall inside other lines, at whose starts
    // they are then; in a text too short for them they go.
    std::string anew;
    for (int i = 1; i <= 60; i++)
        anew += "a longer line " + std::to_string(i) + "\n";
    doc e;
    doc_set_text(&e, anew.data(), anew.size(), "e");
    const uint64_t a_pos = v.marks[(size_t)state_mark_slot('a')];
    state_marks_refit(&v, e);
    EXPECT_EQ(v.marks[(size_t)state_mark_slot('b')], doc_line_start(e, doc_line_of(e, text.size() - 9)) )
        << "b's byte (" << text.size() - 9 << ") is inside the new text";
    EXPECT_EQ(state_mark_at(v, doc_line_start(e, doc_line_of(e, a_pos))), 'a');
    doc f;
    doc_set_text(&f, "tiny\n", 5, "f");
    state_marks_refit(&v, f);
    EXPECT_FALSE(state_any_mark(v));
}

// ---- the key map -------------------------------------------------------------------------

TEST(ViewKeys, EveryKeyHasOneActionAndEveryActionAKey)
{
    std::set<std::pair<SDL_Keycode, int>> seen;
    std::set<int> actions;
    for (int i = 0; i < keys_count; i++) {
        const keys_entry &k = keys_table[i];
        EXPECT_TRUE(seen.insert({k.key, k.mod}).second) << "twice: entry " << i;
        actions.insert(k.action);
        const SDL_Keymod mod = k.mod == KEYS_CTRL ? KMOD_LCTRL : k.mod == KEYS_SHIFT ? KMOD_RSHIFT : KMOD_NONE;
        EXPECT_EQ(keys_find(k.key, mod), k.action);
        EXPECT_EQ(!k.label, !k.what) << i;
    }
    EXPECT_EQ(actions.size(), (size_t)KEYS_QUIT);  // every action but KEYS_NONE
    EXPECT_TRUE(keys_table[0].label);
    EXPECT_EQ(keys_find(SDLK_c, KMOD_NONE), KEYS_NONE);
    EXPECT_EQ(keys_find(SDLK_END, (SDL_Keymod)(KMOD_RCTRL | KMOD_SHIFT)), KEYS_BOTTOM);
    EXPECT_EQ(keys_find(SDLK_PAGEDOWN, KMOD_SHIFT), KEYS_PAGE_DOWN);
}

}  // namespace
