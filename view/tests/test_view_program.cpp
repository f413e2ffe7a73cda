// The real textview on the test's X display, driven from outside as a person would: its
// answers to bad command lines and files, and its window's text area checked pixel for pixel
// against a picture composed on the CPU from stb_truetype's own glyph images.
#include "frame.hpp"
#include "glyph_reference.hpp"
#include "highlight.hpp"
#include "program_support.hpp"
#include "utf8.hpp"
// HarfBuzz and FriBidi called here, for shaped text's oracle.
#include "lib_reference.hpp"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include <climits>
#include <clocale>
#include <cmath>
#include <cwchar>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <thread>
#include <tuple>

#include <sys/stat.h>

namespace {

using namespace std::chrono_literals;
using test::Picture;
using test::shell;
using test::wait_until;

const std::string textview = TEXTVIEW_PROGRAM;
const std::string dejavu = TEXTRENDER_FONT_SOURCE;
const std::string ipa_gothic = "/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf";

std::string sh_quote(const std::string &s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// ---- bad command lines and files ---------------------------------------------------------

// What a run that ends by itself left: status and standard error.
struct Ended {
    int status;
    std::string err;
};

Ended run_to_end(const std::string &args, const std::string &prefix = "", const std::string &program = textview)
{
    test::TempDir t;
    int status = -1;
    // Under the sanitizers the exit scan would report the GL driver's and D-Bus's allocations,
    // not the viewer's (valgrind's memcheck is for whole runs).
    // A run that ends by itself never writes settings; none are read from a folder that is not there.
    shell("ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 XDG_CONFIG_HOME=/nonexistent/textview-test-config " +
          prefix + test::bounded +
          sh_quote(program) + " " + args + " </dev/null >/dev/null 2>" + t.file("err"), &status);
    return {status, test::read_text(t.file("err"))};
}

// ---- the oracle --------------------------------------------------------------------------

// The font as stb_truetype draws it at one pixel height: a line is the font's box rounded
// outward to whole pixels, its baseline the box's rounded-up top; a glyph's image is its own
// pixel box, placed where the box says: its left edge from the pen, its top from the baseline.
struct Oracle {
    struct glyph {
        int x, y, w, h, advance;
        std::vector<uint8_t> image;
    };
    test::reference ref;  // the font file as stb_truetype reads it, and its scale
    int px;               // the pixel height
    int line_h = 0, baseline = 0;
    std::map<uint32_t, glyph> glyphs;

    Oracle(const std::string &path, int px_) : ref(px_, path), px(px_)
    {
        int x0, y0, x1, y1;
        stbtt_GetFontBoundingBox(&ref.fi, &x0, &y0, &x1, &y1);
        baseline = (int)std::ceil((float)y1 * ref.scale);
        line_h = baseline - (int)std::floor((float)y0 * ref.scale);
    }
    const glyph &get(uint32_t cp)
    {
        auto it = glyphs.find(cp);
        if (it != glyphs.end())
            return it->second;
        const int idx = stbtt_FindGlyphIndex(&ref.fi, (int)cp);
        int x0, y0, x1, y1, adv, lsb;
        stbtt_GetGlyphBitmapBoxSubpixel(&ref.fi, idx, ref.scale, ref.scale, 0, 0, &x0, &y0, &x1, &y1);
        stbtt_GetGlyphHMetrics(&ref.fi, idx, &adv, &lsb);
        glyph g{x0, baseline + y0, x1 - x0, y1 - y0,
                (int)((float)adv * ref.scale), {}};
        g.image.assign((size_t)std::max(g.w * g.h, 1), 0);
        if (g.w > 0 && g.h > 0)
            stbtt_MakeGlyphBitmapSubpixel(&ref.fi, g.image.data(), g.w, g.h, g.w, ref.scale,
                                          ref.scale, 0, 0, idx);
        return glyphs.emplace(cp, std::move(g)).first->second;
    }
    int advance(uint32_t cp) { return get(cp).advance; }
    // The viewer's grid: ASCII at its own advances, any other character in its columns as the C
    // library counts them (wcwidth: two for a wide one, none for a combining mark), a space wide.
    int grid(uint32_t cp)
    {
        if (cp < 128)
            return advance(cp);
        static const bool utf8 = setlocale(LC_CTYPE, "C.UTF-8") != nullptr;
        const int cols = utf8 ? wcwidth((wchar_t)cp) : 1;
        return (cols < 0 ? 1 : cols) * advance(' ');
    }
    // Where a glyph sits from its cell's left: centred in a wider cell, at the cell's left
    // otherwise. (A combining mark is the shaper's to place; these pages have none.)
    int place(uint32_t cp)
    {
        const int g = grid(cp), own = advance(cp);
        return g == own || g == 0 ? 0 : g > own ? (g - own) / 2 : 0;
    }
};

// What the text area must show: a doc's lines from top, scrolled left by left_px, the bytes
// [sel_from, sel_to) selected.
struct Scene {
    std::string text;
    size_t top = 0;
    int left_px = 0;
    size_t sel_from = 0, sel_to = 0;
    bool numbers = false;  // each line's number right-aligned in a gutter, a column short of its edge
    // Marked lines (0-based) and their letters, at the gutter's left in a column of their own
    // before the numbers, as wide as a letter is in this monospaced font.
    std::vector<std::pair<size_t, char>> marks = {};
    // Highlighted bytes [from, to): their glyphs in a colour (fg), or a band behind them (bg),
    // drawn under the selection.
    std::vector<std::tuple<size_t, size_t, tr_color>> fg = {}, bg = {};
};

// A picture of w x h being painted in 8-bit steps, as the frame buffer holds it.
struct Canvas {
    int w, h;
    int left = 0;  // nothing is painted left of this column
    std::vector<float> acc;
    Canvas(int w_, int h_, tr_color bg) : w(w_), h(h_), acc((size_t)w_ * h_ * 3)
    {
        for (size_t i = 0; i < acc.size(); i += 3)
            acc[i] = bg.r / 255.0f, acc[i + 1] = bg.g / 255.0f, acc[i + 2] = bg.b / 255.0f;
    }
    // The GL's blend of 8-bit colours, as the software renderer's fixed point does it: the source
    // and the destination each weighted by the 8-bit alpha and rounded on their own.
    static int mul8(int x, int a) { return (x * a + 127) / 255; }
    void blend(int x, int y, tr_color c, float a)
    {
        if (x < left || y < 0 || x >= w || y >= h)
            return;
        const int a8 = (int)std::lround(a * 255.0f), rgb[3] = {c.r, c.g, c.b};
        for (int k = 0; k < 3; k++) {
            float &d = acc[((size_t)y * w + x) * 3 + k];
            const int d8 = (int)std::lround(d * 255.0f);
            d = (float)std::min(255, mul8(rgb[k], a8) + mul8(d8, 255 - a8)) / 255.0f;
        }
    }
    void fill(int x0, int y0, int rw, int rh, tr_color c)
    {
        for (int y = y0; y < y0 + rh; y++)
            for (int x = x0; x < x0 + rw; x++)
                blend(x, y, c, 1);
    }
    Picture picture() const
    {
        Picture p{w, h, std::vector<unsigned char>(acc.size())};
        for (size_t i = 0; i < acc.size(); i++)
            p.rgb[i] = (unsigned char)std::lround(acc[i] * 255.0f);
        return p;
    }
};

// One line's glyphs as the viewer must show them: tabs to the next 8-column stop, control
// bytes as ^X in the dimmer colour, invalid UTF-8 as U+FFFD; calls f(pen x, byte offset, the
// glyph, its colour) for each, the pen starting at 0.
template <class F>
void each_shown(Oracle &o, const std::string &line, F f)
{
    const int tab = 8 * o.advance(' ');
    int pen = 0;
    for (size_t i = 0; i < line.size();) {
        const unsigned char b = (unsigned char)line[i];
        if (b == '\t') {
            pen = (pen / tab + 1) * tab;
            f(pen, i + 1, 0u, FRAME_TEXT);
            i++;
        } else if (b < 32 || b == 127) {
            f(pen, i, (uint32_t)'^', FRAME_CONTROL);
            pen += o.advance('^');
            f(pen, i, (uint32_t)(b ^ 0x40), FRAME_CONTROL);
            pen += o.advance(b ^ 0x40);
            i++;
        } else {
            uint32_t cp;
            size_t n = std::min(utf8_decode(line.data() + i, line.size() - i, &cp), line.size() - i);
            f(pen, i, cp, FRAME_TEXT);
            pen += o.grid(cp);
            i += n;
        }
    }
    f(pen, line.size(), 0u, FRAME_TEXT);  // the end
}

std::vector<std::string> split_lines(const std::string &text)
{
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size() || lines.empty()) {
        size_t nl = text.find('\n', at);
        std::string line = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
        if (nl != std::string::npos && !line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
        if (nl == std::string::npos)
            break;
        at = nl + 1;
        if (at == text.size())
            break;
    }
    return lines;
}

// The text area as drawn: the lines start right of a blank margin, which hides what is scrolled
// past it.
Picture compose(Oracle &o, const Scene &s, int w, int h)
{
    Canvas cv(w, h, FRAME_BACKGROUND);
    const std::vector<std::string> all_lines = split_lines(s.text);
    // The gutter: as many digits as the last line's number has, each as wide as a digit is in
    // this monospaced font, and a column.
    const int digits = (int)std::to_string(all_lines.size()).size();
    const int letters = s.marks.empty() ? 0 : o.advance('W');
    const int gutter = s.numbers || letters ? (s.numbers ? digits * o.advance('0') : 0) + letters + o.advance(' ') : 0;
    const int margin = gutter + frame_margin(o.px);
    for (const auto &[line, letter] : s.marks) {
        if (line < s.top || (int)(line - s.top) * o.line_h >= h)
            continue;
        const Oracle::glyph &g = o.get((uint32_t)letter);
        for (int j = 0; j < g.h; j++)
            for (int i = 0; i < g.w; i++)
                cv.blend(g.x + i, (int)(line - s.top) * o.line_h + g.y + j, FRAME_MARK_LETTER,
                         g.image[(size_t)j * g.w + i] / 255.0f);
    }
    if (s.numbers)
        for (size_t n = s.top; n < all_lines.size() && (int)(n - s.top) * o.line_h < h; n++) {
            const std::string number = std::to_string(n + 1);
            int pen = gutter - o.advance(' ') - (int)number.size() * o.advance('0');
            for (char c : number) {
                const Oracle::glyph &g = o.get((uint32_t)c);
                for (int j = 0; j < g.h; j++)
                    for (int i = 0; i < g.w; i++)
                        cv.blend(pen + g.x + i, (int)(n - s.top) * o.line_h + g.y + j, FRAME_CONTROL,
                                 g.image[(size_t)j * g.w + i] / 255.0f);
                pen += o.advance((uint32_t)c);
            }
        }
    cv.left = margin;
    const int lh = o.line_h, col = o.advance(' ');
    const std::vector<std::string> lines = split_lines(s.text);
    size_t start = 0;  // byte offset of each line in the text
    for (size_t n = 0; n < lines.size(); n++) {
        const std::string &line = lines[n];
        const size_t next = s.text.find('\n', start);
        const int y = (int)((int64_t)n - (int64_t)s.top) * lh;
        if (n >= s.top && y < h) {
            // The selection: a band from the first selected glyph's pen to the last's end,
            // a column further when the line's end is selected.
            for (const auto &band : s.bg) {
                const size_t from = std::get<0>(band), to = std::get<1>(band);
                const tr_color colour = std::get<2>(band);
                if (from < start || to > start + line.size())
                    continue;
                int ba = -1, bb = -1;
                each_shown(o, line, [&](int pen, size_t off, uint32_t, tr_color) {
                    if (ba < 0 && start + off >= from)
                        ba = pen;
                    if (bb < 0 && start + off >= to)
                        bb = pen;
                });
                cv.fill(margin + ba - s.left_px, y, bb - ba, lh, colour);
            }
            int xa = -1, xb = -1;
            const size_t a = s.sel_from, b = s.sel_to, end = start + line.size();
            if (a != b && a <= end && b > start) {
                each_shown(o, line, [&](int pen, size_t off, uint32_t, tr_color) {
                    if (xa < 0 && start + off >= a)
                        xa = pen;
                    if (xb < 0 && start + off >= b)
                        xb = pen;
                });
                if (b > end) {
                    int pen_end = 0;
                    each_shown(o, line, [&](int pen, size_t, uint32_t, tr_color) { pen_end = pen; });
                    xb = pen_end + col;
                }
                cv.fill(margin + xa - s.left_px, y, xb - xa, lh, FRAME_SELECTION);
            }
            each_shown(o, line, [&](int pen, size_t off, uint32_t cp, tr_color c) {
                if (cp == 0)
                    return;
                for (const auto &[from, to, colour] : s.fg)
                    if (start + off >= from && start + off < to)
                        c = colour;
                const Oracle::glyph &g = o.get(cp);
                for (int j = 0; j < g.h; j++)
                    for (int i = 0; i < g.w; i++)
                        cv.blend(margin + pen + o.place(cp) - s.left_px + g.x + i, y + g.y + j, c,
                                 g.image[(size_t)j * g.w + i] / 255.0f);
            });
        }
        start = next == std::string::npos ? s.text.size() : next + 1;
    }
    return cv.picture();
}

Picture crop(const Picture &p, int x0, int y0, int w, int h)
{
    Picture c{w, h, std::vector<unsigned char>((size_t)w * h * 3)};
    for (int y = 0; y < h; y++)
        memcpy(&c.rgb[(size_t)y * w * 3], p.at(x0, y0 + y), (size_t)w * 3);
    return c;
}

int differing(const Picture &a, const Picture &b, int *first)
{
    int bad = 0;
    *first = -1;
    for (size_t i = 0; i < a.rgb.size(); i++)
        if (std::abs(a.rgb[i] - b.rgb[i]) > 1) {
            if (*first < 0)
                *first = (int)(i / 3);
            bad++;
        }
    return bad;
}

void save_png(const Picture &p, const std::string &path)
{
    stbi_write_png(path.c_str(), p.w, p.h, 3, p.rgb.data(), p.w * 3);
}

// ---- the window --------------------------------------------------------------------------

// textview on the display, one at a time.
class ViewWindow : public test::OnTheDisplay {
protected:
    // Starts textview on file with the arguments given; env: "NAME=value" pairs for the child;
    // input: its standard input when not -1. Its program cache is the test's own,
    // cache/textview/program.bin in the test's folder.
    void start(const std::vector<std::string> &args, const std::vector<std::string> &env = {}, int input = -1)
    {
        stop();
        starts++;
        pid = fork();
        if (pid == 0) {
            int err = open(dir.file("stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(err, 2);
            if (input >= 0)
                dup2(input, 0);
            no_exit_leak_scan();
            setenv("XDG_CACHE_HOME", dir.file("cache").c_str(), 1);
            // Settings: a folder of this start's own, so no start takes another's, unless the
            // test names one to keep them in.
            setenv("XDG_CONFIG_HOME", (config_home.empty() ? dir.file("config-" + std::to_string(starts)) : config_home).c_str(), 1);
            for (const std::string &e : env)
                putenv(strdup(e.c_str()));
            std::vector<char *> argv{strdup("textview")};
            for (const std::string &a : args)
                argv.push_back(strdup(a.c_str()));
            argv.push_back(nullptr);
            execv(textview.c_str(), argv.data());
            _exit(127);
        }
        ASSERT_GT(pid, 0);
    }
    // The window titled name once it shows more than its background; empty after 20 s.
    std::string window(const std::string &name)
    {
        std::string wid;
        wait_until([&] {
            wid = shell(test::bounded + "xdotool search --all --onlyvisible --pid " +
                        std::to_string(pid) + " --name " + sh_quote("^" + name + "$") +
                        " 2>/dev/null | head -n1");
            while (!wid.empty() && isspace((unsigned char)wid.back()))
                wid.pop_back();
            return !wid.empty() && test::ink(test::screenshot(wid)) > 100;
        });
        return wid;
    }
    // Waits for the text area of window wid to show want (the text area is the window's
    // top-left part, w x h); on failure both pictures are saved.
    ::testing::AssertionResult shows(const std::string &wid, const Picture &want, const std::string &tag)
    {
        Picture got;
        int bad = -1, first = -1;
        wait_until([&] {
            Picture shot = test::screenshot(wid);
            if (shot.w < want.w || shot.h < want.h)
                return false;
            got = crop(shot, 0, 0, want.w, want.h);
            bad = differing(got, want, &first);
            return bad == 0;
        }, 10s);
        if (bad == 0)
            return ::testing::AssertionSuccess();
        const std::string base = testing::TempDir() + "textview-" + tag;
        if (got.w > 0) {
            save_png(got, base + "-drawn.png");
            save_png(want, base + "-expected.png");
        }
        return ::testing::AssertionFailure()
               << bad << " channel values differ, first at (" << (first < 0 ? -1 : first % want.w)
               << ", " << (first < 0 ? -1 : first / want.w) << "); pictures: " << base
               << "-drawn.png, " << base << "-expected.png; stderr: "
               << test::read_text(dir.file("stderr"));
    }
    // The exit status, 128 + the signal for a killed run, or -1 when it still ran after limit
    // (it is then killed).
    int wait_exit(std::chrono::milliseconds limit)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        do {
            int st = 0;
            if (waitpid(pid, &st, WNOHANG) == pid) {
                pid = -1;
                return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            }
            std::this_thread::sleep_for(10ms);
        } while (std::chrono::steady_clock::now() < end);
        stop();
        return -1;
    }
    // The text area of a window of w x h at scale 1: all but the scrollbar and status line.
    static void text_area(Oracle &o, int w, int h, int *tw, int *th)
    {
        *tw = w - FRAME_SCROLLBAR_W;
        *th = h - (o.line_h + 2);
    }

    test::TempDir dir;
    std::string config_home;  // XDG_CONFIG_HOME for the starts; empty: a fresh one each
    int starts = 0;
};

void check_one_line(const Ended &e, int status, const std::vector<std::string> &said)
{
    EXPECT_EQ(e.status, status) << e.err;
    ASSERT_FALSE(e.err.empty());
    EXPECT_EQ(e.err.find('\n'), e.err.size() - 1) << "one line: " << e.err;
    EXPECT_EQ(e.err.rfind("textview: ", 0), 0u) << e.err;
    for (const std::string &s : said)
        EXPECT_NE(e.err.find(s), std::string::npos) << s << " in " << e.err;
}

// Under the display's lock too: a run that gets as far as the library opens a connection, and
// no window of another test may be drawing meanwhile.
TEST_F(ViewWindow, BadArgumentsAndFilesEndWithOneLineSayingWhy)
{
    test::TempDir t;
    const std::string text = t.file("notes.txt"), fifo = t.file("fifo"), locked = t.file("locked");
    test::write_text(text, "some text\n");
    test::write_text(locked, "secret\n");
    chmod(locked.c_str(), 0);
    chmod(t.path.c_str(), 0755);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Fonts the core refuses: a collection, variable OpenType (CFF2 outlines), and damage.
    const std::string collection = test::source_dir() + "/fuzz/corpus/font/collection-header";
    const std::string damaged = test::source_dir() + "/fuzz/corpus/font/table-past-end";
    const std::string cff2 = t.file("variable.otf");
    test::font_bytes v(12 + 16 + 4, 0);
    memcpy(v.data(), "OTTO", 4);
    test::put16(v, 4, 1);
    memcpy(v.data() + 12, "CFF2", 4);
    test::put32(v, 12 + 8, 28), test::put32(v, 12 + 12, 4);
    test::write_bytes(cff2, v);
    // Root reads any file: the unreadable one is tried as nobody, with a copy of the program in
    // this folder, which nobody can reach wherever the build lies (a checkout may be 0700).
    const std::string as_nobody = geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
    const std::string reachable = t.file("textview");
    std::filesystem::copy_file(textview, reachable);

    struct Case {
        std::string args, prefix;
        int status;
        std::vector<std::string> said;  // each must be in the one line
        std::string program = textview;
    } cases[] = {
        {"--bogus", "", 2, {"--bogus"}},
        {"--size 0 " + text, "", 2, {"--size", "'0'"}},
        {"--size", "", 2, {"--size"}},
        {"--font", "", 2, {"--font"}},
        // Several FILEs of which none opens: one line for them all, naming the first.
        {sh_quote(t.file("gone1.txt")) + " " + sh_quote(t.path), "", 1, {"none of the 2 FILEs", "gone1.txt", "no such file"}},
        {"--encoding NO-SUCH-CODE " + text, "", 2, {"--encoding", "'NO-SUCH-CODE'"}},
        {sh_quote(t.file("missing.txt")), "", 1, {"missing.txt", "no such file"}},
        {sh_quote(t.path), "", 1, {t.path, "folder"}},
        {sh_quote(fifo), "", 1, {"fifo", "FIFO"}},
        {"/dev/zero", "", 1, {"/dev/zero", "not a regular file"}},
        // A runtime folder with no compositor's socket in it: nothing to reach, and nothing for
        // the Wayland client library to say about the folder itself.
        {text, "env -u DISPLAY -u WAYLAND_DISPLAY XDG_RUNTIME_DIR=" + t.path + " ", 1, {"no display found"}},
        // No runtime folder, or a relative one: the Wayland client library is never asked, so it
        // adds no line of its own about the folder before ours.
        {text, "env -u DISPLAY -u WAYLAND_DISPLAY -u XDG_RUNTIME_DIR ", 1, {"no display found"}},
        {text, "env -u DISPLAY WAYLAND_DISPLAY=wayland-0 XDG_RUNTIME_DIR=relative ", 1, {"no display found"}},
        {sh_quote(locked), as_nobody, 1, {"locked", "cannot be read"}, reachable},
        {"--font 'No Such Family Anywhere:weight=bogus' " + text, "", 1, {"No Such Family"}},
        {"--font " + sh_quote(collection) + " " + text, "", 1, {collection, "collection"}},
        {"--font " + sh_quote(cff2) + " " + text, "", 1, {cff2, "CFF2"}},
        {"--font " + sh_quote(damaged) + " " + text, "", 1, {damaged, "damaged"}},
        {"--font " + sh_quote(t.file("nofont.ttf")) + " " + text, "", 1, {"nofont.ttf"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        Ended e = run_to_end(c.args, c.prefix, c.program);
        check_one_line(e, c.status, c.said);
    }
    // No FILE and standard input a terminal: run under script(1), which gives it one.
    int tty_status = -1;
    std::string tty_err = shell(test::bounded + "script -qec " + sh_quote(sh_quote(textview)) +
                                " /dev/null </dev/null 2>&1", &tty_status);
    tty_err.erase(std::remove(tty_err.begin(), tty_err.end(), '\r'), tty_err.end());
    check_one_line({tty_status, tty_err}, 2, {"standard input is a terminal"});
    // Help and version go to standard output, status 0.
    int st = -1;
    for (const char *help : {" --help", " -h"}) {
        EXPECT_NE(shell(sh_quote(textview) + help, &st).find("Usage: textview"), std::string::npos) << help;
        EXPECT_EQ(st, 0) << help;
    }
    EXPECT_EQ(shell(sh_quote(textview) + " --version", &st).rfind("textview ", 0), 0u);
    EXPECT_EQ(st, 0);
}

// A page of ASCII, Latin-1 and 600 kanji, more distinct glyphs than the atlas's 512 cells.
std::string cjk_page(Oracle &o, int per_line, int lines)
{
    std::vector<uint32_t> codes;
    for (uint32_t cp = 0x21; cp < 0x7F; cp++)
        codes.push_back(cp);
    for (uint32_t cp = 0xC0; cp < 0x100; cp++)
        codes.push_back(cp);
    for (uint32_t cp = 0x4E00, kanji = 0; kanji < 600; cp++)
        if (stbtt_FindGlyphIndex(&o.ref.fi, (int)cp) && o.get(cp).w > 0)
            codes.push_back(cp), kanji++;
    std::string s;
    size_t at = 0;
    for (int l = 0; l < lines; l++) {
        int pen = 0;
        while (at < codes.size()) {
            const int a = o.grid(codes[at]);
            if (pen + a > per_line)
                break;
            s += test::utf8_of(codes[at++]);
            pen += a;
        }
        s += "\n";
    }
    return s;
}

// Each case: a file, its font and size, what is done to the window, and what the text area
// must show then.
TEST_F(ViewWindow, TextAreaMatchesStbTruetypeGlyphByGlyph)
{
    Oracle ipa(ipa_gothic, 16), deja(dejavu, 16), deja_zoomed(dejavu, 18);
    const int w = 900, h = 600;  // the window's size on a screen that holds it

    std::string numbered;
    for (int i = 1; i <= 200; i++)
        numbered += "line " + std::to_string(i) + ": the quick brown fox\n";
    std::string awkward = "tab\there\tand\tthere\n"
                          "ctl:\x01\x1b[0m\x7f and a NUL:" + std::string(1, '\0') + " end\r\n"
                          "bad: \xC3( \xFF \xE2\x82 \xED\xA0\x80 cut\r\n"
                          "lone\rcarriage return\n";
    std::string long_line;
    for (int i = 0; i < 40; i++)
        long_line += "segment" + std::to_string(i) + " ";
    awkward += long_line + "\n";
    const int deja_col = deja.advance(' ');
    // A margin of a few pixels, growing with the text: the glyph pictures below start right of it.
    EXPECT_GE(frame_margin(16), 3);
    EXPECT_GT(frame_margin(32), frame_margin(16));

    struct Case {
        const char *name;
        Oracle *o;
        std::string font, text;
        int size;
        std::vector<std::string> actions;  // xdotool commands, "%w" standing for the window
        Scene scene;
        std::vector<std::string> args = {};  // more of textview's arguments
    };
    std::vector<Case> cases;
    {
        Oracle &o = ipa;
        int ipa_tw, ipa_th;
        text_area(o, w, h, &ipa_tw, &ipa_th);
        std::string page = cjk_page(o, ipa_tw - 2, ipa_th / o.line_h);
        std::set<uint32_t> distinct;
        for (size_t i = 0; i < page.size();) {
            uint32_t cp;
            i += utf8_decode(page.data() + i, page.size() - i, &cp);
            distinct.insert(cp);
        }
        EXPECT_GT(distinct.size(), 600u) << "more glyphs on the page than the atlas has cells";
        cases.push_back({"cjk-page", &ipa, ipa_gothic, page, 16, {}, {page}});
    }
    cases.push_back({"awkward", &deja, dejavu, awkward, 16, {}, {awkward}});
    cases.push_back({"awkward-sideways", &deja, dejavu, awkward, 16,
                     {"key --delay 30 Right Right Right"}, {awkward, 0, 3 * 4 * deja_col}});
    cases.push_back({"scrolled", &deja, dejavu, numbered, 16,
                     {"key --delay 30 Down Down Down Down Down Down Down"}, {numbered, 7}});
    // Line numbers: a gutter as wide as the count's digits, from the command line or by the key,
    // scrolled down and sideways; a file of nine lines has a one-digit gutter.
    cases.push_back({"numbers", &deja, dejavu, numbered, 16, {}, {numbered, 0, 0, 0, 0, true}, {"-N"}});
    cases.push_back({"numbers-by-key-scrolled", &deja, dejavu, numbered, 16,
                     {"key --delay 30 ctrl+n Down Down Down Down Down Down Down Right"},
                     {numbered, 7, 4 * deja_col, 0, 0, true}});
    {
        std::string nine;
        for (int i = 1; i <= 9; i++)
            nine += "a short line of the nine, number " + std::to_string(i) + "\n";
        cases.push_back({"numbers-nine", &deja, dejavu, nine, 16, {}, {nine, 0, 0, 0, 0, true}, {"--line-numbers"}});
    }
    // Marks: a marked line's letter at the gutter's left, in a letter column of its own that the
    // first mark brings, numbers on or off; a jump to a mark brings its line to the top.
    cases.push_back({"marks", &deja, dejavu, numbered, 16,
                     {"key --delay 30 Down Down m a Down Down Down shift+m shift+m m shift+q Up Up Up Up Up"},
                     {numbered, 0, 0, 0, 0, false, {{2, 'a'}, {5, 'Q'}}}});
    cases.push_back({"marks-numbers-jump", &deja, dejavu, numbered, 16,
                     {"key --delay 30 Down m z Down Down Down m b Next Next apostrophe z"},
                     {numbered, 1, 0, 0, 0, true, {{1, 'z'}, {4, 'b'}}}, {"-N"}});
    cases.push_back({"scrolled-zoomed", &deja_zoomed, dejavu, numbered, 16,
                     {"key --delay 30 Down Down Down ctrl+equal"}, {numbered, 3}});
    {
        // A drag from inside line 2's fourth glyph's left half to line 4's tenth's right half.
        const int lh = deja.line_h;
        const int m = frame_margin(16);
        const std::string drag = "mousemove --window %w " + std::to_string(m + 3 * deja_col + 1) + " " +
                                 std::to_string(lh + lh / 2) + " mousedown 1 mousemove --window %w " +
                                 std::to_string(m + 9 * deja_col + deja_col - 2) + " " +
                                 std::to_string(3 * lh + lh / 2) + " mouseup 1";
        const size_t l2 = numbered.find('\n') + 1;
        const size_t l4 = numbered.find('\n', numbered.find('\n', l2) + 1) + 1;
        cases.push_back({"selection", &deja, dejavu, numbered, 16, {drag},
                         {numbered, 0, 0, l2 + 3, l4 + 10}});
        // From the margin left of line 2: the line's start.
        const std::string from_margin = "mousemove --window %w 1 " + std::to_string(lh + lh / 2) +
                                        " mousedown 1 mousemove --window %w " +
                                        std::to_string(m + 9 * deja_col + deja_col - 2) + " " +
                                        std::to_string(3 * lh + lh / 2) + " mouseup 1";
        cases.push_back({"selection-from-margin", &deja, dejavu, numbered, 16, {from_margin},
                         {numbered, 0, 0, l2, l4 + 10}});
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = dir.file(std::string(c.name) + ".txt");
        test::write_text(file, c.text);
        std::vector<std::string> args = {"--font", c.font, "--size", std::to_string(c.size)};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back(file);
        start(args);
        const std::string wid = window(std::string(c.name) + ".txt");
        ASSERT_FALSE(wid.empty()) << test::read_text(dir.file("stderr"));
        shell(test::bounded + "xdotool windowfocus --sync " + wid + " 2>/dev/null");
        for (std::string a : c.actions) {
            for (size_t at; (at = a.find("%w")) != std::string::npos;)
                a.replace(at, 2, wid);
            shell(test::bounded + "xdotool " + a + " 2>/dev/null");
        }
        int cw, ch;
        text_area(*c.o, w, h, &cw, &ch);
        const Picture want = compose(*c.o, c.scene, cw, ch);
        EXPECT_GT(test::ink(want), 500) << "the expected picture shows text";
        if (c.scene.sel_from != c.scene.sel_to) {
            EXPECT_GT(std::count(want.rgb.begin(), want.rgb.end(), FRAME_SELECTION.b), 3000)
                << "the expected picture shows the selection";
        }
        EXPECT_TRUE(shows(wid, want, c.name));
        stop();
    }
    // The first run built the program and kept it; the others drew with the kept one. (Mesa
    // offers no program binaries with its own shader cache off.)
    struct stat st;
    if (!getenv("MESA_SHADER_CACHE_DISABLE")) {
        EXPECT_EQ(stat(dir.file("cache/textview/program.bin").c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
    }
}

// Where part stands in whole, each channel within 1; false when nowhere.
bool find_part(const Picture &whole, const Picture &part)
{
    auto near = [&](int x, int y, int row) {
        const unsigned char *a = whole.at(x, y + row), *b = part.at(0, row);
        for (int i = 0; i < part.w * 3; i++)
            if (std::abs(a[i] - b[i]) > 1)
                return false;
        return true;
    };
    int key = 0, best = 0;  // the part's row with the most ink, tried first
    for (int y = 0; y < part.h; y++) {
        int n = 0;
        for (int x = 0; x < part.w; x++)
            n += part.at(x, y)[0] > 200;
        if (n > best)
            best = n, key = y;
    }
    for (int y = 0; y + part.h <= whole.h; y++)
        for (int x = 0; x + part.w <= whole.w; x++) {
            if (!near(x, y, key))
                continue;
            bool all = true;
            for (int r = 0; all && r < part.h; r++)
                all = near(x, y, r);
            if (all)
                return true;
        }
    return false;
}

// On a scale-2 output a 16 px text is drawn from 32 px glyphs, pixel for pixel, not magnified.
TEST_F(ViewWindow, ScaleTwoOutputDrawsTwiceTheGlyphSize)
{
    // weston's 640 x 512 output at scale 2, a 1280 x 1024 window on the test's display; no panel,
    // which may hide the window's first line under it.
    test::Weston weston;
    weston.width = 640, weston.height = 512, weston.scale = 2, weston.socket = "textview-wayland";
    weston.panel = false;
    ASSERT_EQ(weston.start(), "");
    std::string text;
    for (int i = 1; i <= 40; i++)
        text += "line " + std::to_string(i) + ": prova òçà°ù§ ¬³¼$£ì\n";
    const std::string file = dir.file("scaled.txt");
    test::write_text(file, text);
    start({"--font", dejavu, "--size", "16", file},
          {"DISPLAY=", "WAYLAND_DISPLAY=" + weston.socket, "XDG_RUNTIME_DIR=" + weston.runtime.path,
           "SDL_VIDEODRIVER=wayland", "SDL_VIDEO_WAYLAND_ALLOW_LIBDECOR=0"});
    Oracle o(dejavu, 32);
    // The text area's top-left 500 x 300 pixels, well inside any window weston gives.
    const Picture want = compose(o, {text}, 500, 300);
    Picture shot;
    const bool found = wait_until([&] {
        shot = test::screenshot(weston.output);
        return shot.w > 0 && find_part(shot, want);
    });
    if (!found && shot.w > 0) {
        save_png(shot, testing::TempDir() + "textview-scaled-drawn.png");
        save_png(want, testing::TempDir() + "textview-scaled-expected.png");
    }
    EXPECT_TRUE(found) << "the compositor's output never showed the 32 px glyphs; pictures in "
                       << testing::TempDir() << "textview-scaled-*.png; stderr: "
                       << test::read_text(dir.file("stderr"));
    stop();
}

// ---- files at scale and files that change ------------------------------------------------

// The viewer's status lines, one a frame, as TEXTVIEW_STATUS_LOG has them written.
struct StatusLog {
    std::string path;
    std::string last() const
    {
        const std::string all = test::read_text(path);
        const size_t end = all.size() && all.back() == '\n' ? all.size() - 1 : all.size();
        const size_t from = all.rfind('\n', end ? end - 1 : 0);
        return all.substr(from == std::string::npos || end == 0 ? 0 : from + 1, end - (from == std::string::npos ? 0 : from + 1));
    }
    // Waits until the last status line holds every part; false (and the line seen) after 20 s.
    ::testing::AssertionResult shows(const std::vector<std::string> &parts, const std::vector<std::string> &not_parts = {}) const
    {
        std::string line;
        const bool ok = wait_until([&] {
            line = last();
            for (const std::string &p : parts)
                if (line.find(p) == std::string::npos)
                    return false;
            for (const std::string &p : not_parts)
                if (line.find(p) != std::string::npos)
                    return false;
            return true;
        });
        if (ok)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "last status line: '" << line << "'";
    }
};

void key(const std::string &wid, const std::string &keys)
{
    shell(test::bounded + "xdotool key --window " + wid + " --delay 20 " + keys + " 2>/dev/null");
}

// Ctrl+Q pressed, and released only once the window may be gone: a key still down when its
// window went would stay down on the display for the tests after.
void quit_by_key(const std::string &wid)
{
    shell(test::bounded + "xdotool keydown --window " + wid + " ctrl+q 2>/dev/null");
    std::this_thread::sleep_for(200ms);
    shell(test::bounded + "xdotool keyup ctrl+q 2>/dev/null");
}

TEST_F(ViewWindow, FollowTruncationAndReplacementEndAsSaid)
{
    const std::string file = dir.file("grow.log");
    std::string text;
    for (int i = 1; i <= 100; i++)
        text += "entry " + std::to_string(i) + "\n";
    test::write_text(file, text);
    const StatusLog log{dir.file("status")};
    start({"--font", dejavu, file}, {"TEXTVIEW_STATUS_LOG=" + log.path});
    const std::string wid = window("grow.log");
    ASSERT_FALSE(wid.empty()) << test::read_text(dir.file("stderr"));
    EXPECT_TRUE(log.shows({"line 1/100 "}));
    // The first frame has no frame before it to time: it shows none, not "0.0 ms".
    const std::string first = test::read_text(log.path).substr(0, test::read_text(log.path).find('\n'));
    EXPECT_EQ(first.find(" ms"), std::string::npos) << first;
    // Following: appended lines come into sight at the end, by themselves.
    key(wid, "shift+f");
    EXPECT_TRUE(log.shows({"following"}));
    {
        FILE *f = fopen(file.c_str(), "a");
        ASSERT_TRUE(f);
        for (int i = 101; i <= 400; i++)
            fprintf(f, "entry %d\n", i), fflush(f);
        fclose(f);
    }
    Oracle o(dejavu, 16);
    int tw, th;
    text_area(o, 900, 600, &tw, &th);
    const int page = th / o.line_h;
    EXPECT_TRUE(log.shows({"line " + std::to_string(400 - page + 1) + "/400 ", "following"}));
    // Cut short while open: what is left, said in the status line.
    ASSERT_EQ(truncate(file.c_str(), 9 * 8 + 9), 0);  // "entry 1\n" .. "entry 9\n", "entry 10\n"
    EXPECT_TRUE(log.shows({"/10 ", "file truncated"}));
    EXPECT_EQ(kill(pid, 0), 0) << "still running";
    // Written anew in place, longer than it was: its own lines, and said so.
    std::string again;
    for (int i = 1; i <= 12; i++)
        again += "written again, line " + std::to_string(i) + "\n";
    test::write_text(file, again);
    EXPECT_TRUE(log.shows({"/12 ", "file rewritten"}));
    // Replaced by rename: offered, and R reloads the new file.
    test::write_text(dir.file("next.log"), "new one\nnew two\n");
    ASSERT_EQ(rename(dir.file("next.log").c_str(), file.c_str()), 0);
    EXPECT_TRUE(log.shows({"replaced on disk: R reloads"}));
    key(wid, "shift+f shift+r");
    EXPECT_TRUE(log.shows({"line 1/2 "}, {"replaced", "truncated", "rewritten"}));
}

TEST_F(ViewWindow, StandardInputFromASlowPipeShowsLinesAsTheyCome)
{
    int p[2];
    ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);  // the write end stays the test's own
    const StatusLog log{dir.file("status")};
    start({"--font", dejavu}, {"TEXTVIEW_STATUS_LOG=" + log.path}, p[0]);
    close(p[0]);
    const std::string wid = window("standard input");
    ASSERT_FALSE(wid.empty()) << test::read_text(dir.file("stderr"));
    for (int i = 1; i <= 3; i++) {
        const std::string line = "slow " + std::to_string(i) + "\n";
        ASSERT_EQ(write(p[1], line.data(), line.size()), (ssize_t)line.size());
        // A pipe's size is unknown while it is read: its count has no percentage.
        EXPECT_TRUE(log.shows({"/" + std::to_string(i + 1) + "+ (reading)"}, {"counting", "%"}));
    }
    close(p[1]);
    EXPECT_TRUE(log.shows({"line 1/3 "}, {"reading", "counting"}));
}

// A pipe read to its end before the viewer can be woken: what came is taken all the same.
TEST_F(ViewWindow, StandardInputFromAFinishedPipeIsShown)
{
    int p[2];
    ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
    const std::string text = "fast 1\nfast 2\nfast 3\n";
    ASSERT_EQ(write(p[1], text.data(), text.size()), (ssize_t)text.size());
    close(p[1]);
    const StatusLog log{dir.file("status")};
    start({"--font", dejavu}, {"TEXTVIEW_STATUS_LOG=" + log.path}, p[0]);
    close(p[0]);
    ASSERT_FALSE(window("standard input").empty()) << test::read_text(dir.file("stderr"));
    EXPECT_TRUE(log.shows({"line 1/3 "}, {"reading"}));
}

// Compressed standard input from a pipe, in an encoding named: decompressed, then decoded, and
// the status line names both.
TEST_F(ViewWindow, CompressedStandardInputInAnEncodingNamedSaysBoth)
{
    ASSERT_EQ(system(("printf '\\317\\345\\360\\342\\373\\351\\n2\\n3\\n' | gzip -c > '" + dir.file("t.gz") + "'").c_str()), 0);
    const std::string packed = test::read_text(dir.file("t.gz"));
    int p[2];
    ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
    ASSERT_EQ(write(p[1], packed.data(), packed.size()), (ssize_t)packed.size());
    close(p[1]);
    const StatusLog log{dir.file("status")};
    start({"--font", dejavu, "--encoding", "CP1251"}, {"TEXTVIEW_STATUS_LOG=" + log.path}, p[0]);
    close(p[0]);
    ASSERT_FALSE(window("standard input").empty()) << test::read_text(dir.file("stderr"));
    EXPECT_TRUE(log.shows({"line 1/3 ", "gzip, CP1251"}, {"reading"}));
}

// A file as standard input shows from where its reader stands, as a pipe would.
TEST_F(ViewWindow, StandardInputPartlyReadShowsTheRest)
{
    test::write_text(dir.file("three.txt"), "first\nsecond\nthird\n");
    const int fd = open(dir.file("three.txt").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(lseek(fd, 6, SEEK_SET), 6);  // past "first\n"
    const StatusLog log{dir.file("status")};
    start({"--font", dejavu}, {"TEXTVIEW_STATUS_LOG=" + log.path}, fd);
    close(fd);
    ASSERT_FALSE(window("standard input").empty()) << test::read_text(dir.file("stderr"));
    EXPECT_TRUE(log.shows({"line 1/2 "}, {"reading"}));
}

TEST_F(ViewWindow, HostileFilesAreShownAndTheEndIsReached)
{
    struct Case {
        const char *name;
        std::string bytes;
        uint64_t sparse;   // a file of this many NULs when not 0
        int lines;
    } cases[] = {
        {"nul.bin", std::string("a\0b\0\0c\n\0\n", 9), 0, 2},
        {"bad-utf8.txt", "\xC3( \xFF \xE2\x82 \xED\xA0\x80 \xF4\x90\x80\x80\n\x80\x80\n", 0, 2},
        {"no-newline.txt", std::string(300000, 'w'), 0, 1},
        {"gigabyte-line.bin", "", 1ull << 30, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = dir.file(c.name);
        if (c.sparse) {
            const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ASSERT_EQ(ftruncate(fd, (off_t)c.sparse), 0);
            close(fd);
        } else {
            test::write_text(file, c.bytes);
        }
        const StatusLog log{dir.file(std::string(c.name) + ".status")};
        start({"--font", dejavu, file}, {"TEXTVIEW_STATUS_LOG=" + log.path});
        const std::string wid = window(c.name);
        ASSERT_FALSE(wid.empty()) << test::read_text(dir.file("stderr"));
        EXPECT_TRUE(log.shows({"line 1/" + std::to_string(c.lines) + " "}));
        key(wid, "End ctrl+End Home shift+g Right");
        EXPECT_TRUE(log.shows({"/" + std::to_string(c.lines) + " ", "col 5 "}));
        EXPECT_EQ(kill(pid, 0), 0) << "still running";
        stop();
        unlink(file.c_str());
    }
}

TEST_F(ViewWindow, SearchCountsAndHighlightsTheMatchesInSight)
{
    std::string text;
    int lines_with = 0, matches = 0;
    for (int i = 1; i <= 3000; i++) {
        text += "row " + std::to_string(i);
        if (i % 4 == 0)
            text += " a Needle and a needle", lines_with++, matches += 2;
        text += "\n";
    }
    const std::string file = dir.file("hay.txt");
    test::write_text(file, text);
    const StatusLog log{dir.file("status")};
    start({"--font", dejavu, file}, {"TEXTVIEW_STATUS_LOG=" + log.path});
    const std::string wid = window("hay.txt");
    ASSERT_FALSE(wid.empty()) << test::read_text(dir.file("stderr"));
    key(wid, "slash n e e d l e Return");
    EXPECT_TRUE(log.shows({"/any case: " + std::to_string(matches) + " in " + std::to_string(lines_with) + " lines"},
                          {"%)"}));
    // The first match, on line 4 ("row 4 a Needle..."), is the current one; the second in the
    // match colour; the gap between them the background.
    Oracle o(dejavu, 16);
    const int col = o.advance(' ');
    auto at = [&](const Picture &p, int column, int line) {
        const size_t i = ((size_t)(line * o.line_h) * p.w + (size_t)(frame_margin(16) + column * col + col / 2)) * 3;
        return tr_color{p.rgb[i], p.rgb[i + 1], p.rgb[i + 2], 255};
    };
    auto same = [](tr_color a, tr_color b) { return a.r == b.r && a.g == b.g && a.b == b.b; };
    Picture shot;
    EXPECT_TRUE(wait_until([&] {
        shot = test::screenshot(wid);
        return shot.w > 0 && same(at(shot, 8, 3), FRAME_MATCH_CURRENT) && same(at(shot, 22, 3), FRAME_MATCH) &&
               same(at(shot, 15, 3), FRAME_BACKGROUND) && same(at(shot, 8, 2), FRAME_BACKGROUND);
    })) << "no highlight where the matches are";
    // Exact case by the key: only "Needle" counts now.
    key(wid, "ctrl+i");
    EXPECT_TRUE(log.shows({"/exact: " + std::to_string(lines_with) + " in " + std::to_string(lines_with) + " lines"}));
}

// The highlighters: a rule of the user's colours its matches' glyphs (a bad line beside it is
// said and the rest applies), a word picked with a click and h gets a band of the first picked
// colour, and the next run shows the word again, from the place the file was left at.
TEST_F(ViewWindow, HighlightedWordsShowInTheirColoursAndAreKeptBetweenRuns)
{
    config_home = dir.file("kept");
    mkdir(config_home.c_str(), 0700);
    mkdir((config_home + "/textview").c_str(), 0700);
    test::write_text(config_home + "/textview/highlight", "# the test's\n[set app]\nfiles = app*.txt\nfg #ff4040 ERROR\nline #zz bad\n");
    std::string text;
    for (int i = 1; i <= 80; i++)
        text += "row " + std::to_string(i) + (i % 3 ? " ERROR in the pump\n" : " fine in the pump\n");
    const std::string file = dir.file("app.txt");
    test::write_text(file, text);
    auto every = [&](const std::string &word, tr_color c) {
        std::vector<std::tuple<size_t, size_t, tr_color>> out;
        for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1))
            out.emplace_back(at, at + word.size(), c);
        return out;
    };
    Oracle o(dejavu, 16);
    int tw, th;
    text_area(o, 900, 600, &tw, &th);
    Scene scene{text};
    scene.fg = every("ERROR", {0xff, 0x40, 0x40, 255});
    start({"--font", dejavu, "--size", "16", file});
    std::string wid = window("app.txt");
    ASSERT_FALSE(wid.empty()) << test::read_text(dir.file("stderr"));
    EXPECT_TRUE(shows(wid, compose(o, scene, tw, th), "highlight-rule"));
    EXPECT_NE(test::read_text(dir.file("stderr")).find("textview/highlight:5: colour '#zz'"), std::string::npos)
        << test::read_text(dir.file("stderr"));
    // A click inside "pump" on the first line, h, and three lines down.
    int x = frame_margin(16) + o.advance('u') / 2;
    for (char c : std::string("row 1 ERROR in the p"))
        x += o.advance((uint32_t)c);
    shell(test::bounded + "xdotool mousemove --window " + wid + " " + std::to_string(x) + " " +
          std::to_string(o.line_h / 2) + " click 1 2>/dev/null");
    key(wid, "h Down Down Down");
    scene.bg = every("pump", HIGHLIGHT_WORD_COLORS[0]);
    scene.top = 3;
    EXPECT_TRUE(shows(wid, compose(o, scene, tw, th), "highlight-word"));
    quit_by_key(wid);
    EXPECT_EQ(wait_exit(5000ms), 0);
    const std::string kept = test::read_text(config_home + "/textview/settings");
    EXPECT_NE(kept.find("\nword = pump\n"), std::string::npos) << kept;
    start({"--font", dejavu, "--size", "16", file});
    wid = window("app.txt");
    ASSERT_FALSE(wid.empty()) << test::read_text(dir.file("stderr"));
    EXPECT_TRUE(shows(wid, compose(o, scene, tw, th), "highlight-kept"));
    // Wrapped (the lines fit their rows), the rows are coloured as the lines were.
    quit_by_key(wid);
    EXPECT_EQ(wait_exit(5000ms), 0);
    start({"--font", dejavu, "--size", "16", "--wrap", file});
    wid = window("app.txt");
    ASSERT_FALSE(wid.empty()) << test::read_text(dir.file("stderr"));
    EXPECT_TRUE(shows(wid, compose(o, scene, tw, th), "highlight-wrapped"));
}

// Kept settings apply where the command line says nothing, a bad line among them is said and
// the rest still applies, a file that is not text is said and changes nothing, and a file
// opens at the place it was left at unless a pattern asks for another.
TEST_F(ViewWindow, KeptSettingsApplyUnlessTheCommandLineSaysOtherwise)
{
    std::string text;
    for (int i = 1; i <= 100; i++)
        text += "line " + std::to_string(i) + "\n";
    const std::string file = dir.file("kept.txt");
    test::write_text(file, text);
    char real[PATH_MAX];
    ASSERT_TRUE(realpath(file.c_str(), real));
    std::string other;
    for (int i = 1; i <= 200; i++)
        other += "other " + std::to_string(i) + "\n";
    const std::string second = dir.file("other.txt");
    test::write_text(second, other);
    char real2[PATH_MAX];
    ASSERT_TRUE(realpath(second.c_str(), real2));
    struct Case {
        std::string name, settings;
        std::vector<std::string> args, status;
        std::string said;  // on standard error; "" for nothing
        std::string keys;  // pressed once the first status is seen, then "status" again
        std::vector<std::string> kept;  // lines of the settings written at the end
    };
    const std::vector<Case> cases = {
        {"size", "size = 24\n", {}, {"24 px", "line 1/"}, "", "", {"size = 24"}},
        {"size-given", "size = 24\n", {"--size", "18"}, {"18 px"}, "", "", {}},
        {"bad-line", "size = huge\nsize = 20\n", {}, {"20 px"}, "settings:1: size 'huge': not a pixel height", "", {}},
        {"not-text", std::string("size = 20\n\0", 11), {}, {"16 px"}, "not text (a NUL byte at 10): not read", "", {}},
        {"place", "place = 30 " + std::string(real) + "\n", {}, {"line 30/100"}, "", "", {}},
        {"place-search", "place = 30 " + std::string(real) + "\n", {"--search", "^line 70$"}, {"line 70/100"}, "", "", {}},
        {"wrap", "wrap = words\n", {}, {"line 1/"}, "", "", {"wrap = words"}},
        {"wrap-given", "wrap = words\n", {"-S"}, {"line 1/"}, "", "", {"wrap = off"}},
        // Each file shown keeps its own place: the second opens at its kept line, and both are
        // written back, the one shown last first.
        {"places-of-two-files", "place = 120 " + std::string(real2) + "\nplace = 30 " + std::string(real) + "\n",
         {}, {"line 30/100"}, "", "colon n", {"place = 120 " + std::string(real2), "place = 30 " + std::string(real)}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        config_home = dir.file("config-" + c.name);
        mkdir(config_home.c_str(), 0700);
        mkdir((config_home + "/textview").c_str(), 0700);
        test::write_text(config_home + "/textview/settings", c.settings);
        const StatusLog log{dir.file("status-" + c.name)};
        std::vector<std::string> args = {"--font", dejavu};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back(file);
        if (!c.keys.empty())
            args.push_back(second);
        start(args, {"TEXTVIEW_STATUS_LOG=" + log.path});
        const std::string wid = window("kept.txt");
        ASSERT_FALSE(wid.empty()) << test::read_text(dir.file("stderr"));
        EXPECT_TRUE(log.shows(c.status));
        if (!c.keys.empty()) {
            key(wid, c.keys);
            EXPECT_TRUE(log.shows({"other.txt  file 2/2  line 120/200"}));
        }
        const std::string err = test::read_text(dir.file("stderr"));
        if (c.said.empty()) {
            EXPECT_EQ(err, "");
        } else {
            EXPECT_EQ(err.find('\n'), err.size() - 1) << "one line: " << err;
            EXPECT_NE(err.find(c.said), std::string::npos) << err;
        }
        quit_by_key(wid);
        EXPECT_EQ(wait_exit(5000ms), 0);
        // Written back at the end, but for the file that was not read, left as it was.
        const std::string after = test::read_text(config_home + "/textview/settings");
        if (c.name == "not-text") {
            EXPECT_EQ(after, c.settings);
        } else {
            EXPECT_NE(after.find("# textview's settings"), std::string::npos) << after;
        }
        size_t at = 0;
        for (const std::string &line : c.kept) {
            const size_t found = after.find("\n" + line + "\n", at);
            EXPECT_NE(found, std::string::npos) << line << " in order in:\n" << after;
            at = found == std::string::npos ? at : found + 1;
        }
    }
}

// Ctrl+Q quits from wherever the keyboard is: an open prompt does not take it as typing.
TEST_F(ViewWindow, CtrlQQuitsFromAnOpenPrompt)
{
    test::write_text(dir.file("short.txt"), "one\ntwo\nthree\n");
    const struct {
        const char *opens, *prompt;
    } cases[] = {{"ctrl+g", "Go to line (1-3): _"}, {"slash", "Search: _"}, {"ctrl+f", "Search: _"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.opens);
        const StatusLog log{dir.file(std::string("status-") + c.opens)};
        start({"--font", dejavu, dir.file("short.txt")}, {"TEXTVIEW_STATUS_LOG=" + log.path});
        const std::string wid = window("short.txt");
        ASSERT_FALSE(wid.empty()) << test::read_text(dir.file("stderr"));
        key(wid, std::string(c.opens) + " 2");
        EXPECT_TRUE(log.shows({std::string(c.prompt).insert(strlen(c.prompt) - 1, "2")}));
        quit_by_key(wid);
        EXPECT_EQ(wait_exit(5s), 0) << test::read_text(dir.file("stderr"));
    }
}

// An any-case search on a long line whose capitals are rare: counted as grep -o -i counts it,
// drawn with its matches in sight, and the viewer still ends within a second of being asked,
// whichever way it is asked.
TEST_F(ViewWindow, AnyCaseSearchOnALongLineKeepsTheWindowAnswering)
{
    std::string line;
    for (int i = 0; line.size() < (4u << 20); i++)
        line += i % 3 ? "xyz abc " : "xYz abd ";
    line += "XYZ\n";
    const std::string file = dir.file("long.txt");
    test::write_text(file, line);
    const std::string matches = std::to_string(std::stoul(shell("grep -o -i xyz " + sh_quote(file) + " | wc -l")));
    const struct {
        const char *how;
        std::function<void(const std::string &wid)> end;
    } cases[] = {
        {"window closed", [](const std::string &wid) { shell(test::bounded + TEXTRENDER_WM_CLOSE + " " + wid); }},
        {"SIGTERM", [&](const std::string &) { kill(pid, SIGTERM); }},
        {"Ctrl+Q", [](const std::string &wid) { quit_by_key(wid); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.how);
        const StatusLog log{dir.file(std::string("status-") + c.how)};
        start({"--font", dejavu, file}, {"TEXTVIEW_STATUS_LOG=" + log.path});
        const std::string wid = window("long.txt");
        ASSERT_FALSE(wid.empty()) << test::read_text(dir.file("stderr"));
        key(wid, "slash x y z Return");
        EXPECT_TRUE(log.shows({"/any case: " + matches + " in 1 lines"}, {"%)"}));
        c.end(wid);
        EXPECT_EQ(wait_exit(1s), 0) << test::read_text(dir.file("stderr"));
    }
}

// The X server gone under the viewer (its file watched, its count and search threads started):
// one line naming the display, status 1, as the program ends then, and no abort.
TEST_F(ViewWindow, TheXServerGoneEndsWithOneLineAndStatusOne)
{
    test::PrivateX x("800x600x24");
    ASSERT_FALSE(x.display.empty()) << "Xvfb did not start";
    std::string text;
    for (int i = 0; i < 100000; i++)
        text += "line " + std::to_string(i) + " of a file being viewed\n";
    test::write_text(dir.file("watched.txt"), text);
    const StatusLog log{dir.file("status")};
    start({"--font", dejavu, dir.file("watched.txt")}, {"DISPLAY=" + x.display, "TEXTVIEW_STATUS_LOG=" + log.path});
    ASSERT_TRUE(log.shows({"line 1/100000 "})) << test::read_text(dir.file("stderr"));
    shell(test::bounded + "env DISPLAY=" + x.display + " xdotool search --all --onlyvisible --pid " +
          std::to_string(pid) + " --name '^watched.txt$' key --window %1 --delay 20 slash o f Return 2>/dev/null");
    EXPECT_TRUE(log.shows({"/any case: 100000 in 100000 lines"}));
    x.stop();
    const int status = wait_exit(10s);
    const Ended e{status, test::read_text(dir.file("stderr"))};
    check_one_line(e, 1, {x.display, "X"});
}

// Lines "1", "2", ... up to at least bytes bytes.
std::string counted_lines(size_t bytes)
{
    std::string text;
    for (int i = 1; text.size() < bytes; i++)
        text += std::to_string(i) + "\n";
    return text;
}

// A copy the display can take is on the clipboard whole, as xclip reads it from the viewer; one
// it cannot take is refused with the limit said, not handed over (an X error ends a process),
// and the viewer goes on, still serving what it copied before. The display's own figure for its
// largest request is xdpyinfo's.
TEST_F(ViewWindow, ACopyIsWholeOrRefusedWithTheLimitSaid)
{
    const std::string said = shell(test::bounded + "xdpyinfo | sed -n 's/.*maximum request size: *\\([0-9]*\\) bytes.*/\\1/p'");
    ASSERT_FALSE(said.empty()) << "xdpyinfo gives no request size";
    const uint64_t request = std::stoull(said);
    auto clipboard = [] { return shell(test::bounded + "xclip -o -selection clipboard 2>/dev/null"); };
    Oracle o(dejavu, 16);
    const struct {
        const char *name;
        uint64_t bytes;
        bool fits;
    } cases[] = {{"fits.txt", request * 3 / 4, true}, {"too-big.txt", request + (2 << 20), false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = counted_lines(c.bytes), file = dir.file(c.name);
        test::write_text(file, text);
        const StatusLog log{dir.file(std::string(c.name) + ".status")};
        start({"--font", dejavu, file}, {"TEXTVIEW_STATUS_LOG=" + log.path});
        const std::string wid = window(c.name);
        ASSERT_FALSE(wid.empty()) << test::read_text(dir.file("stderr"));
        if (c.fits) {
            key(wid, "ctrl+a ctrl+c");
            std::string got;
            EXPECT_TRUE(wait_until([&] { return (got = clipboard()).size() == text.size(); })) << got.size();
            EXPECT_TRUE(got == text) << "the clipboard holds the file's bytes";
            EXPECT_EQ(log.last().find("refused"), std::string::npos) << log.last();
            continue;
        }
        // The first two lines, selected by a click and a shift-click at the starts of lines 1 and 3.
        const std::string at = "mousemove --window " + wid + " 2 ";
        shell(test::bounded + "xdotool " + at + std::to_string(o.line_h / 2) + " click 1 " + at +
              std::to_string(2 * o.line_h + o.line_h / 2) + " keydown shift click 1 keyup shift 2>/dev/null");
        key(wid, "ctrl+c");
        EXPECT_TRUE(wait_until([&] { return clipboard() == "1\n2\n"; })) << clipboard();
        key(wid, "ctrl+a ctrl+c");
        ASSERT_TRUE(log.shows({"copy refused: ", " bytes ("}));
        const std::string line = log.last();
        const size_t takes = line.find("at most ");
        ASSERT_NE(takes, std::string::npos) << line;
        const uint64_t limit = std::stoull(line.substr(takes + 8));
        EXPECT_LE(limit, request) << line;
        EXPECT_GT(limit, request - 1024) << line;
        EXPECT_EQ(kill(pid, 0), 0) << "still running";
        EXPECT_EQ(clipboard(), "1\n2\n") << "the copy before is still served";
        key(wid, "ctrl+End");  // and still answers
        EXPECT_TRUE(log.shows({"line "}, {"line 1/", "refused"}));
    }
}

// The status line's pen's move over text, as stb_truetype's advances give it.
int oracle_width(Oracle &o, const std::string &s)
{
    int w = 0;
    for (size_t i = 0; i < s.size();) {
        uint32_t cp;
        const size_t n = std::min(utf8_decode(s.data() + i, s.size() - i, &cp), s.size() - i);
        if (cp >= 32 && cp != 127)
            w += o.advance(cp);
        i += n;
    }
    return w;
}

// The status line of a 900 px window keeps the search's count and the note at any text size,
// dropping other fields, and a narrow window's ends in "…"; each fits as stb_truetype measures.
TEST_F(ViewWindow, TheStatusLineFitsTheWindowAndKeepsTheNews)
{
    std::string text;
    for (int i = 1; i <= 300; i++)
        text += "row " + std::to_string(i) + (i % 3 == 0 ? " with a needle\n" : "\n");
    const std::string file = dir.file("a-file-with-a-rather-long-name-for-its-status-line.txt");
    test::write_text(file, text);
    for (int size : {16, 18, 22}) {
        SCOPED_TRACE(size);
        const StatusLog log{dir.file("status-" + std::to_string(size))};
        start({"--font", dejavu, "--size", std::to_string(size), file}, {"TEXTVIEW_STATUS_LOG=" + log.path});
        const std::string wid = window("a-file-with-a-rather-long-name-for-its-status-line.txt");
        ASSERT_FALSE(wid.empty()) << test::read_text(dir.file("stderr"));
        key(wid, "slash n e e d l e Return");
        EXPECT_TRUE(log.shows({"/any case: 100 in 100 lines"}, {"%)"}));
        key(wid, "shift+n");  // from the first match: none above
        EXPECT_TRUE(log.shows({"line 1/300", "/any case: 100 in 100 lines", "no more matches above"}));
        Oracle o(dejavu, size);
        EXPECT_LE(oracle_width(o, log.last()), 900 - 2 * FRAME_STATUS_PAD) << log.last();
        // A window a third as wide: what is left of the line ends in "…" and fits.
        shell(test::bounded + "xdotool windowsize --sync " + wid + " 300 600 2>/dev/null");
        key(wid, "shift+n");
        EXPECT_TRUE(log.shows({"line 1/300", "\xE2\x80\xA6"}));
        const std::string narrow = log.last();
        EXPECT_EQ(narrow.rfind("\xE2\x80\xA6"), narrow.size() - 3) << narrow;
        EXPECT_LE(oracle_width(o, narrow), 300 - 2 * FRAME_STATUS_PAD) << narrow;
        stop();
    }
}

// A selection made by dragging, or by Ctrl+A, is the PRIMARY selection that a middle-click
// pastes elsewhere: its very bytes, as xclip reads them; one past 4 MiB is not offered.
TEST_F(ViewWindow, TheSelectionIsOfferedAsPrimary)
{
    std::string text;
    for (int i = 1; i <= 50; i++)
        text += "line " + std::to_string(i) + ": prova \xC3\xB2\xC3\xA7\xC3\xA0\n";
    const std::string file = dir.file("primary.txt");
    test::write_text(file, text);
    auto primary = [](std::string *got) {
        int st = -1;
        *got = shell(test::bounded + "xclip -o -selection primary 2>/dev/null", &st);
        return st;
    };
    start({"--font", dejavu, "--size", "16", file});
    std::string wid = window("primary.txt");
    ASSERT_FALSE(wid.empty()) << test::read_text(dir.file("stderr"));
    // From line 2's start (in the margin) to line 4's fourth glyph's left half.
    Oracle o(dejavu, 16);
    const int col = o.advance(' '), m = frame_margin(16);
    shell(test::bounded + "xdotool windowfocus --sync " + wid + " 2>/dev/null");
    shell(test::bounded + "xdotool mousemove --window " + wid + " 1 " + std::to_string(o.line_h + o.line_h / 2) +
          " mousedown 1 mousemove --window " + wid + " " + std::to_string(m + 3 * col + 2) + " " +
          std::to_string(3 * o.line_h + o.line_h / 2) + " mouseup 1 2>/dev/null");
    const size_t l2 = text.find('\n') + 1;
    const size_t l4 = text.find('\n', text.find('\n', l2) + 1) + 1;
    std::string got;
    EXPECT_TRUE(wait_until([&] { return primary(&got) == 0 && got == text.substr(l2, l4 + 3 - l2); })) << got;
    key(wid, "ctrl+a");
    EXPECT_TRUE(wait_until([&] { return primary(&got) == 0 && got == text; })) << got.size();
    stop();
    // Past 4 MiB: nothing is offered, so nobody owns PRIMARY once the last viewer has gone.
    std::string big;
    while (big.size() <= (5u << 20))
        big += text;
    test::write_text(dir.file("big.txt"), big);
    start({"--font", dejavu, "--size", "16", dir.file("big.txt")});
    wid = window("big.txt");
    ASSERT_FALSE(wid.empty()) << test::read_text(dir.file("stderr"));
    key(wid, "ctrl+a");
    std::this_thread::sleep_for(300ms);
    EXPECT_NE(primary(&got) == 0 && got.size() == big.size(), true) << "a 5 MiB selection was offered";
    EXPECT_EQ(kill(pid, 0), 0) << "still running";
}

// fontconfig's sorted fonts for a pattern, as fc-match -s lists them: each one's file, face and
// character set (hexadecimal ranges).
struct FcFont {
    std::string file;
    int index = 0;
    std::vector<std::pair<uint32_t, uint32_t>> ranges;
    bool has(uint32_t cp) const
    {
        for (auto [a, b] : ranges)
            if (cp >= a && cp <= b)
                return true;
        return false;
    }
};

std::vector<FcFont> fc_sorted(const std::string &pattern)
{
    std::vector<FcFont> fonts;
    std::istringstream in(shell("fc-match -s '" + pattern + "' --format '%{file}\\t%{index}\\t%{charset}\\n'"));
    for (std::string line; std::getline(in, line);) {
        std::istringstream f(line);
        FcFont font;
        std::string index, charset;
        if (!std::getline(f, font.file, '\t') || !std::getline(f, index, '\t') || !std::getline(f, charset))
            continue;
        font.index = std::atoi(index.c_str());
        std::istringstream r(charset);
        for (std::string range; r >> range;) {
            const size_t dash = range.find('-');
            const uint32_t a = (uint32_t)std::stoul(range.substr(0, dash), nullptr, 16);
            font.ranges.push_back({a, dash == std::string::npos ? a : (uint32_t)std::stoul(range.substr(dash + 1), nullptr, 16)});
        }
        fonts.push_back(font);
    }
    return fonts;
}

// One face of a font file as stb_truetype draws it at a pixel height, its glyphs placed on
// another font's baseline.
struct Face {
    std::vector<unsigned char> bytes;
    stbtt_fontinfo fi{};
    float scale = 0;
    Face(const std::string &path, int index, int px) : bytes(test::read_bytes(path))
    {
        const int at = bytes.empty() ? -1 : stbtt_GetFontOffsetForIndex(bytes.data(), index);
        if (at >= 0 && stbtt_InitFont(&fi, bytes.data(), at))
            scale = stbtt_ScaleForPixelHeight(&fi, (float)px);
    }
    bool usable() const { return scale > 0; }
    bool has(uint32_t cp) const { return usable() && stbtt_FindGlyphIndex(&fi, (int)cp) != 0; }
    int advance(uint32_t cp) const
    {
        int adv, lsb;
        stbtt_GetGlyphHMetrics(&fi, stbtt_FindGlyphIndex(&fi, (int)cp), &adv, &lsb);
        return (int)((float)adv * scale);
    }
    void draw(Canvas &cv, uint32_t cp, int x, int baseline) const
    {
        const int idx = stbtt_FindGlyphIndex(&fi, (int)cp);
        int x0, y0, x1, y1;
        stbtt_GetGlyphBitmapBoxSubpixel(&fi, idx, scale, scale, 0, 0, &x0, &y0, &x1, &y1);
        if (x1 <= x0 || y1 <= y0)
            return;
        std::vector<uint8_t> img((size_t)(x1 - x0) * (y1 - y0));
        stbtt_MakeGlyphBitmapSubpixel(&fi, img.data(), x1 - x0, y1 - y0, x1 - x0, scale, scale, 0, 0, idx);
        for (int j = 0; j < y1 - y0; j++)
            for (int i = 0; i < x1 - x0; i++)
                cv.blend(x + x0 + i, baseline + y0 + j, FRAME_TEXT, img[(size_t)j * (x1 - x0) + i] / 255.0f);
    }
};

// Characters the font lacks come from fontconfig's sorted fonts for "monospace", each from the
// first whose character set has it, on the font's baseline and in the grid's columns: two for
// a kanji or a syllable of Hangul, centred. The test makes the choice itself from fc-match's
// list and draws every glyph with stb_truetype. (A combining mark takes no column; where it is
// drawn is the shaper's, which the engine's own tests hold to HarfBuzz.)
TEST_F(ViewWindow, CharactersTheFontLacksComeFromFontconfigsFallbacks)
{
    const std::string text = "ab\xe6\x97\xa5\xe6\x9c\xac" "c\n" "x \xc3\xa9z \xed\x95\x9c!\n";
    const std::string file = dir.file("fallback.txt");
    test::write_text(file, text);
    const int px = 16;
    const std::vector<FcFont> sorted = fc_sorted("monospace");
    ASSERT_FALSE(sorted.empty());
    Oracle o(sorted[0].file, px);  // the font itself, as the viewer picks it
    std::vector<std::unique_ptr<Face>> faces;
    auto face_for = [&](uint32_t cp) -> const Face * {
        for (const FcFont &f : sorted) {
            if (!f.has(cp))
                continue;
            faces.push_back(std::make_unique<Face>(f.file, f.index, px));
            if (faces.back()->has(cp))
                return faces.back().get();
        }
        return nullptr;
    };
    start({"--size", std::to_string(px), file});
    const std::string wid = window("fallback.txt");
    ASSERT_FALSE(wid.empty()) << test::read_text(dir.file("stderr"));
    int w, h;
    text_area(o, 900, 600, &w, &h);
    Canvas cv(w, h, FRAME_BACKGROUND);
    const int col = o.advance(' '), margin = frame_margin(px);
    int y = 0, used = 0;
    for (const std::string &line : split_lines(text)) {
        int pen = 0;
        for (size_t i = 0; i < line.size();) {
            uint32_t cp;
            i += utf8_decode(line.data() + i, line.size() - i, &cp);
            const int grid = o.grid(cp);
            if (cp < 128 || stbtt_FindGlyphIndex(&o.ref.fi, (int)cp)) {
                const Face own(sorted[0].file, sorted[0].index, px);
                const int adv = own.advance(cp);
                own.draw(cv, cp, margin + pen + (grid > adv ? (grid - adv) / 2 : 0), y + o.baseline);
            } else {
                const Face *f = face_for(cp);
                ASSERT_NE(f, nullptr) << "no font here has U+" << std::hex << cp;
                const int adv = f->advance(cp);
                f->draw(cv, cp, margin + pen + (grid > adv ? (grid - adv) / 2 : 0), y + o.baseline);
                used++;
            }
            pen += grid;
        }
        y += o.line_h;
    }
    EXPECT_EQ(used, 3);
    EXPECT_EQ(o.grid(0x65E5), 2 * col);
    EXPECT_TRUE(shows(wid, cv.picture(), "fallback"));
}

// ---- shaped text in the grid --------------------------------------------------------------

const std::string he_shalom = "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d", he_olam = "\xd7\xa2\xd7\x95\xd7\x9c\xd7\x9d",
                  e_acute = "e\xcc\x81",
                  family = "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7";

// A blend into the view's canvas for the shaped oracle (lib_reference.hpp): a colour glyph's
// texels in their own colours, an outline's coverage in the text's.
auto canvas_blend(Canvas &cv)
{
    return [&cv](int x, int y, int cover, const uint8_t *rgb) {
        cv.blend(x, y, rgb ? tr_color{rgb[0], rgb[1], rgb[2], 255} : FRAME_TEXT, (float)cover / 255.0f);
    };
}

// Emoji and emoji sequences (a skin tone, a ZWJ sequence, a flag, a heart asked for in colour with
// U+FE0F) come from the colour font fontconfig has and take two columns each: each drawn as
// HarfBuzz gives its PNG, decoded by stb_image and resized, at the largest pixel height whose
// shaped width fits the two columns, centred in them and on the text's baseline; the ASCII around
// them in their own columns as stb_truetype draws them.
TEST_F(ViewWindow, EmojiAreColourPicturesTwoColumnsWide)
{
    const std::string colour_file = shell("fc-list ':charset=1f600:color=true' file --format '%{file}\\n' | head -n1");
    ASSERT_FALSE(colour_file.empty()) << "no colour emoji font";
    const shaped_font mono(dejavu), colour(colour_file.substr(0, colour_file.size() - 1));
    ASSERT_TRUE(mono.ok() && colour.ok() && colour.colour);
    const std::vector<std::string> parts = {"a", "\xf0\x9f\x98\x80", "b", "\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd", "c",
                                            "\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x92\xbb", "d",
                                            "\xf0\x9f\x87\xab\xf0\x9f\x87\xb7", "e",
                                            "\xe2\x9d\xa4\xef\xb8\x8f", "f"};
    std::string line;
    for (const std::string &p : parts)
        line += p;
    const std::string file = dir.file("emoji.txt");
    test::write_text(file, line + "\n");
    const int px = 20;
    Oracle o(dejavu, px);
    start({"--font", dejavu, "--size", std::to_string(px), file});
    const std::string wid = window("emoji.txt");
    ASSERT_FALSE(wid.empty()) << test::read_text(dir.file("stderr"));
    int w, h;
    text_area(o, 900, 600, &w, &h);
    Canvas cv(w, h, FRAME_BACKGROUND);
    const Face own(dejavu, 0, px);
    const int col = o.advance(' '), margin = frame_margin(px);
    std::vector<std::pair<int, int>> pictures;  // each emoji's columns' pixels
    int pen = 0;
    for (const std::string &p : parts) {
        if (p.size() == 1) {
            own.draw(cv, (uint32_t)p[0], margin + pen, o.baseline);
            pen += o.advance((uint32_t)p[0]);
            continue;
        }
        const int grid = 2 * col;
        int at = px;
        shaped_line shaped = shape_reference({&mono, &colour}, p, at);
        while (at > 1 && shaped.width > grid)
            shaped = shape_reference({&mono, &colour}, p, --at);
        ASSERT_EQ(shaped.glyphs.size(), 1u) << "one picture: " << p;
        const Oracle small(dejavu, at);
        compose_shaped(shaped, at, margin + pen + (grid - shaped.width) / 2, o.baseline - small.baseline,
                       small.baseline, canvas_blend(cv));
        pictures.push_back({margin + pen, grid});
        pen += grid;
    }
    EXPECT_TRUE(shows(wid, cv.picture(), "emoji"));
    // The fixture's pictures are in colour, in their own columns.
    const Picture shot = test::screenshot(wid);
    for (auto [x0, cw] : pictures) {
        int coloured = 0;
        for (int y = 0; y < o.line_h; y++)
            for (int x = x0; x < x0 + cw; x++) {
                const unsigned char *c = shot.at(x, y);
                coloured += std::max({c[0], c[1], c[2]}) - std::min({c[0], c[1], c[2]}) > 60;
            }
        EXPECT_GT(coloured, cw * o.line_h / 8) << "at x " << x0;
    }
}

// FriBidi's visual order of a line, as log2vis gives it (brackets mirrored), and each codepoint's
// visual place.
struct VisualLine {
    std::vector<uint32_t> shown;   // the codepoints left to right
    std::vector<int> l2v;          // logical codepoint -> visual index
    std::vector<size_t> offset;    // logical codepoint -> byte offset
};
VisualLine fribidi_visual(const std::string &s)
{
    std::vector<FriBidiChar> u(s.size() + 1);
    const FriBidiStrIndex n = fribidi_charset_to_unicode(FRIBIDI_CHAR_SET_UTF8, s.data(), (FriBidiStrIndex)s.size(), u.data());
    FriBidiParType base = FRIBIDI_PAR_ON;  // resolved from the first strong character
    VisualLine v;
    std::vector<FriBidiChar> vis((size_t)n + 1);
    v.l2v.resize((size_t)n);
    EXPECT_NE(fribidi_log2vis(u.data(), n, &base, vis.data(), v.l2v.data(), nullptr, nullptr), 0);
    v.shown.assign(vis.begin(), vis.begin() + n);
    for (size_t i = 0; i < s.size(); i++)
        if (((unsigned char)s[i] & 0xC0) != 0x80)
            v.offset.push_back(i);
    return v;
}

// Right-to-left lines read right to left in the grid, a mixed line in visual order, each letter
// in its column (FriBidi's order, brackets mirrored, the Hebrew from the font when it has it,
// else from the first of fontconfig's fonts for "monospace" that has it, as stb_truetype draws
// it); a search's matches light the cells of their own letters, wherever the order puts them.
// In FreeMono, whose Hebrew is as wide as its columns, words are drawn as one text each.
TEST_F(ViewWindow, RightToLeftLinesReadRightToLeftInTheGrid)
{
    const std::vector<std::string> lines = {he_shalom + " " + he_olam + " 123 abc!", "abc " + he_shalom + " 12 def",
                                            he_shalom + " (1) " + he_olam + "."};
    std::string text;
    for (const std::string &l : lines)
        text += l + "\n";
    const std::string file = dir.file("rtl.txt");
    test::write_text(file, text);
    const int px = 16;
    const std::vector<FcFont> sorted = fc_sorted("monospace");
    for (const std::string &font : {dejavu, std::string("/usr/share/fonts/opentype/freefont/FreeMono.otf")}) {
        SCOPED_TRACE(font);
        Oracle o(font, px);
        const Face own(font, 0, px);
        std::vector<std::unique_ptr<Face>> faces;
        auto face_for = [&](uint32_t cp) -> const Face * {
            if (own.has(cp))
                return &own;
            for (const FcFont &f : sorted) {
                if (!f.has(cp))
                    continue;
                faces.push_back(std::make_unique<Face>(f.file, f.index, px));
                if (faces.back()->has(cp))
                    return faces.back().get();
            }
            return nullptr;
        };
        start({"--font", font, "--size", std::to_string(px), "--search", he_olam, file});
        const std::string wid = window("rtl.txt");
        ASSERT_FALSE(wid.empty()) << test::read_text(dir.file("stderr"));
        int w, h;
        text_area(o, 900, 600, &w, &h);
        Canvas cv(w, h, FRAME_BACKGROUND);
        const int col = o.advance(' '), margin = frame_margin(px);
        bool first_match = true;
        for (size_t n = 0; n < lines.size(); n++) {
            const VisualLine v = fribidi_visual(lines[n]);
            const int y = (int)n * o.line_h;
            // The matches: each letter's cell, by its visual place (every glyph here is one column).
            for (size_t at = lines[n].find(he_olam); at != std::string::npos; at = lines[n].find(he_olam, at + 1)) {
                for (size_t k = 0; k < v.offset.size(); k++)
                    if (v.offset[k] >= at && v.offset[k] < at + he_olam.size())
                        cv.fill(margin + v.l2v[k] * col, y, col, o.line_h, first_match ? FRAME_MATCH_CURRENT : FRAME_MATCH);
                first_match = false;
            }
            for (size_t i = 0; i < v.shown.size(); i++) {
                const uint32_t cp = v.shown[i];
                const Face *f = face_for(cp);
                ASSERT_NE(f, nullptr) << "no font here has U+" << std::hex << cp;
                const int adv = f->advance(cp);
                f->draw(cv, cp, margin + (int)i * col + (col > adv ? (col - adv) / 2 : 0), y + o.baseline);
            }
        }
        EXPECT_TRUE(shows(wid, cv.picture(), "rtl"));
    }
}

// A selection's ends are whole clusters, and its text is in logical order: dragged from inside
// an e with its accent to inside a ZWJ family, the clipboard holds both whole, as grep's \X cuts
// them; dragged from a right-to-left word's first letter (its rightmost cell) leftwards to a Latin
// word (which stands left of it in a right-to-left line), the Hebrew comes first, as it is stored.
TEST_F(ViewWindow, ASelectionCopiesWholeClustersInLogicalOrder)
{
    const std::string first = "x" + e_acute + e_acute + " " + family + " end";
    const std::string second = he_shalom + " abc";
    const std::string file = dir.file("clusters.txt");
    test::write_text(file, first + "\n" + second + "\n");
    const int px = 16;
    Oracle o(dejavu, px);
    start({"--font", dejavu, "--size", std::to_string(px), file});
    const std::string wid = window("clusters.txt");
    ASSERT_FALSE(wid.empty()) << test::read_text(dir.file("stderr"));
    const int col = o.advance(' '), m = frame_margin(px);
    shell(test::bounded + "xdotool windowfocus --sync " + wid + " 2>/dev/null");
    auto drag = [&](int x0, int row0, int x1, int row1) {
        const int y0 = row0 * o.line_h + o.line_h / 2, y1 = row1 * o.line_h + o.line_h / 2;
        shell(test::bounded + "xdotool mousemove --window " + wid + " " + std::to_string(m + x0) + " " +
              std::to_string(y0) + " mousedown 1 mousemove --window " + wid + " " + std::to_string(m + x1) + " " +
              std::to_string(y1) + " mouseup 1 2>/dev/null");
    };
    auto copied = [&] {
        key(wid, "ctrl+c");
        return shell(test::bounded + "xclip -o -selection clipboard 2>/dev/null");
    };
    // Clusters by grep: x, e+acute, e+acute, space, family, ...: columns 0, 1, 2, 3, 4-5. (This
    // grep's PCRE2 keeps two ZWJ sequences in a row together, so the line has one.)
    test::write_text(dir.file("first.txt"), first + "\n");
    const std::string cut = shell("LC_ALL=C.UTF-8 grep -oP '\\X' " + sh_quote(dir.file("first.txt")));
    std::vector<std::string> k;
    for (size_t at = 0; at < cut.size(); at = cut.find('\n', at) + 1)
        k.push_back(cut.substr(at, cut.find('\n', at) - at));
    ASSERT_GE(k.size(), 6u);
    // From the right half of the first e (column 1) to the right half of the first family's
    // second column (column 5).
    drag(col + col * 3 / 4, 0, 5 * col + col / 2, 0);
    std::string want = k[2] + k[3] + k[4];
    std::string got;
    EXPECT_TRUE(wait_until([&] { return (got = copied()) == want; })) << testing::PrintToString(got);
    // The Hebrew line is right to left: "abc" at columns 0-2, the space at 3, shalom's letters at
    // 7, 6, 5, 4 (its first letter rightmost). From the right half of that first letter to the
    // left half of "a": the word and the space, Hebrew first.
    const VisualLine v = fribidi_visual(second);
    ASSERT_EQ(v.l2v[0], 7);
    ASSERT_EQ(v.l2v[5], 0);
    drag(7 * col + col * 3 / 4, 1, col / 4, 1);
    want = he_shalom + " ";
    EXPECT_TRUE(wait_until([&] { return (got = copied()) == want; })) << testing::PrintToString(got);
}

// A zoom past the size whose glyph cells once filled the atlas (113 px for this font) draws,
// with nothing refused: the atlas holds glyphs of any size up to 512 px.
TEST_F(ViewWindow, AZoomPastOldAtlasLimitsDraws)
{
    const std::string file = dir.file("zoomed.txt");
    test::write_text(file, "a few words\nof text\n");
    const StatusLog log{dir.file("status")};
    start({"--font", dejavu, "--size", "103", file}, {"TEXTVIEW_STATUS_LOG=" + log.path});
    const std::string wid = window("zoomed.txt");
    ASSERT_FALSE(wid.empty()) << test::read_text(dir.file("stderr"));
    key(wid, "ctrl+equal");
    EXPECT_TRUE(log.shows({"line 1/2"}, {"outside", "too large"}));  // the line holds little more at this size
    Oracle o(dejavu, 113);
    const Oracle::glyph &g = o.get('a');
    Canvas cv(g.w, g.h, FRAME_BACKGROUND);
    for (int j = 0; j < g.h; j++)
        for (int i = 0; i < g.w; i++)
            cv.blend(i, j, FRAME_TEXT, g.image[(size_t)j * g.w + i] / 255.0f);
    const Picture part = cv.picture();
    Picture shot;
    EXPECT_TRUE(wait_until([&] {
        shot = test::screenshot(wid);
        return shot.w > 0 && find_part(shot, part);
    }, 10s)) << "the 113 px 'a' is not drawn";
    EXPECT_EQ(kill(pid, 0), 0) << "still running";
}

// A glyph's image as the atlas view shows it: its coverage in the text colour on the panel.
Picture atlas_glyph(Oracle &o, uint32_t cp)
{
    const Oracle::glyph &g = o.get(cp);
    Canvas cv(g.w, g.h, FRAME_PANEL);
    for (int j = 0; j < g.h; j++)
        for (int i = 0; i < g.w; i++)
            cv.blend(i, j, FRAME_TEXT, g.image[(size_t)j * g.w + i] / 255.0f);
    return cv.picture();
}

// F2's atlas is larger than a small window: its first glyph, the first one drawn, is at its
// top-left, as stb_truetype draws it; End scrolls it out of sight and Home back.
TEST_F(ViewWindow, TheAtlasViewScrolls)
{
    const std::string file = dir.file("atlas.txt");
    std::string ascii;
    for (char c = '!'; c <= '~'; c++)
        ascii += c;
    test::write_text(file, ascii + "\n");
    start({"--font", dejavu, "--size", "16", file});
    const std::string wid = window("atlas.txt");
    ASSERT_FALSE(wid.empty()) << test::read_text(dir.file("stderr"));
    shell(test::bounded + "xdotool windowsize --sync " + wid + " 300 200 2>/dev/null");
    Oracle o(dejavu, 16);
    const Picture first = atlas_glyph(o, '!');
    auto shows = [&](const Picture &part) {
        Picture shot;
        bool found = false;
        wait_until([&] {
            shot = test::screenshot(wid);
            found = shot.w > 0 && find_part(shot, part);
            return found;
        }, 3s);
        return found;
    };
    key(wid, "F2");
    EXPECT_TRUE(shows(first)) << "'!' at the atlas's top-left";
    key(wid, "End");
    EXPECT_FALSE(shows(first)) << "'!' scrolled out";
    key(wid, "Home");
    EXPECT_TRUE(shows(first)) << "'!' back";
    EXPECT_EQ(kill(pid, 0), 0) << "still running";
}

}  // namespace

namespace {

// A glyph of the oracle's painted at pen x, line top y.
void paint(Canvas &cv, Oracle &o, uint32_t cp, int x, int y, tr_color c)
{
    const Oracle::glyph &g = o.get(cp);
    for (int j = 0; j < g.h; j++)
        for (int i = 0; i < g.w; i++)
            cv.blend(x + g.x + i, y + g.y + j, c, g.image[(size_t)j * g.w + i] / 255.0f);
}

// The filter view as it must show: each row's number in the file right-aligned in a gutter as
// wide as the largest number and a column, dimmer; then the line; the picked row a band.
Picture compose_filter(Oracle &o, const std::vector<std::pair<size_t, std::string>> &rows, size_t lines, size_t pick,
                       int w, int h)
{
    Canvas cv(w, h, FRAME_BACKGROUND);
    const int col = o.advance(' '), margin = frame_margin(o.px);
    const int gutter = margin + (int)(std::to_string(lines).size() + 1) * col;
    for (size_t i = 0; i < rows.size() && (int)i * o.line_h < h; i++) {
        const int y = (int)i * o.line_h;
        if (i == pick)
            cv.fill(margin, y, w - margin, o.line_h, FRAME_PICK);
        const std::string n = std::to_string(rows[i].first);
        int pen = gutter - col;
        for (char c : n)
            pen -= o.advance((uint32_t)c);
        for (char c : n)
            paint(cv, o, (uint32_t)c, pen, y, FRAME_CONTROL), pen += o.advance((uint32_t)c);
        each_shown(o, rows[i].second, [&](int x, size_t, uint32_t cp, tr_color c) {
            if (cp)
                paint(cv, o, cp, gutter + x, y, c);
        });
    }
    return cv.picture();
}

}  // namespace

// The filter view against stb_truetype's glyphs: --filter's lines (those grep -nP finds), each
// with its number; Enter opens the picked one in the whole text, Tab goes back to the filter
// where it was, and a click on a row opens that one.
TEST_F(ViewWindow, FilterViewShowsTheMatchingLinesWithTheirNumbers)
{
    std::string text;
    for (int i = 1; i <= 400; i++) {
        text += "row " + std::to_string(i) + " of the log";
        if (i % 9 == 4)
            text += i % 2 ? " ERROR here" : " ERR0R there";
        if (i % 27 == 13)
            text += " quiet";
        text += "\n";
    }
    const std::string file = dir.file("filter.log");
    test::write_text(file, text);
    // The picture is the filter's alone: the ready highlighters for logs are turned off.
    config_home = dir.file("plain");
    mkdir(config_home.c_str(), 0700);
    mkdir((config_home + "/textview").c_str(), 0700);
    test::write_text(config_home + "/textview/highlight", "[set syslog]\n");
    const std::string pattern = "ERR.R";
    std::vector<std::pair<size_t, std::string>> rows;
    {
        FILE *p = popen(("LC_ALL=C grep -nP -e " + sh_quote(pattern) + " " + sh_quote(file) + " | grep -v quiet").c_str(), "r");
        char buf[256];
        while (p && fgets(buf, sizeof buf, p)) {
            std::string l = buf;
            l.pop_back();
            const size_t colon = l.find(':');
            rows.push_back({std::stoul(l.substr(0, colon)), l.substr(colon + 1)});
        }
        if (p)
            pclose(p);
    }
    ASSERT_GT(rows.size(), 20u);
    const StatusLog log{dir.file("status")};
    start({"--font", dejavu, "--filter", pattern, file}, {"TEXTVIEW_STATUS_LOG=" + log.path});
    const std::string wid = window("filter.log");
    ASSERT_FALSE(wid.empty()) << test::read_text(dir.file("stderr"));
    // A second pattern that hides: "&!quiet".
    key(wid, "ampersand exclam q u i e t Return");
    EXPECT_TRUE(log.shows({"&2 patterns: " + std::to_string(rows.size()) + " lines", "line " + std::to_string(rows[0].first) + "/400 "}, {"%)"}));
    Oracle o(dejavu, 16);
    int tw, th;
    text_area(o, 900, 600, &tw, &th);
    EXPECT_TRUE(shows(wid, compose_filter(o, rows, 400, 0, tw, th), "filter"));
    // Down picks the third row, Enter opens it: its line at the top of the whole text.
    key(wid, "Down Down Return");
    EXPECT_TRUE(log.shows({"line " + std::to_string(rows[2].first) + "/400 "}));
    key(wid, "Tab");
    EXPECT_TRUE(shows(wid, compose_filter(o, rows, 400, 2, tw, th), "filter-again"));
    // A click on the fifth row's line.
    shell(test::bounded + "xdotool mousemove --window " + wid + " 200 " + std::to_string(4 * o.line_h + o.line_h / 2) +
          " click 1 2>/dev/null");
    EXPECT_TRUE(log.shows({"line " + std::to_string(rows[4].first) + "/400 "}));
    // An empty filter prompt clears the filter: Tab then has none to show.
    key(wid, "ampersand Return Tab");
    EXPECT_TRUE(log.shows({"no filter"}, {"&2"}));
}

// A growing file in the filter view: the lines appended are filtered as they come, numbered.
TEST_F(ViewWindow, FilterViewTakesAGrowingFilesNewLines)
{
    const std::string file = dir.file("grow.log");
    std::string text;
    for (int i = 1; i <= 50; i++)
        text += "entry " + std::to_string(i) + (i % 10 == 0 ? " ERROR\n" : "\n");
    test::write_text(file, text);
    const StatusLog log{dir.file("status")};
    start({"--font", dejavu, "--filter", "ERROR", file}, {"TEXTVIEW_STATUS_LOG=" + log.path});
    const std::string wid = window("grow.log");
    ASSERT_FALSE(wid.empty()) << test::read_text(dir.file("stderr"));
    EXPECT_TRUE(log.shows({"&1 patterns: 5 lines", "line 10/50 "}));
    FILE *f = fopen(file.c_str(), "a");
    ASSERT_TRUE(f);
    for (int i = 51; i <= 300; i++)
        fprintf(f, "entry %d%s\n", i, i % 10 == 0 ? " ERROR" : ""), fflush(f);
    fclose(f);
    const std::string want = shell("grep -c ERROR " + sh_quote(file));
    EXPECT_TRUE(log.shows({"&1 patterns: " + std::to_string(std::stoul(want)) + " lines"}, {"%)"}));
    key(wid, "shift+g");  // the last page of the filter: its last row is line 300's
    Oracle o(dejavu, 16);
    int tw, th;
    text_area(o, 900, 600, &tw, &th);
    EXPECT_TRUE(log.shows({"line " + std::to_string(300 - 10 * (std::min(30, th / o.line_h) - 1)) + "/300 "}));
}

// Regular expressions from the keyboard: matches light up while the pattern is typed, the count
// is grep -cP's, n and N go on in the search's direction and ? searches backward.
TEST_F(ViewWindow, RegularExpressionSearchIsIncrementalAndGoesBothWays)
{
    std::string text;
    for (int i = 1; i <= 3000; i++) {
        text += "row " + std::to_string(i);
        if (i % 100 == 0 || i == 3)
            text += i % 200 ? " ERROR" : " ERR0R";
        text += "\n";
    }
    const std::string file = dir.file("hay.txt");
    test::write_text(file, text);
    const std::string lines = shell("LC_ALL=C grep -cP 'ERR.R' " + sh_quote(file));
    const StatusLog log{dir.file("status")};
    start({"--font", dejavu, file}, {"TEXTVIEW_STATUS_LOG=" + log.path});
    const std::string wid = window("hay.txt");
    ASSERT_FALSE(wid.empty()) << test::read_text(dir.file("stderr"));
    key(wid, "slash E R R period R");
    EXPECT_TRUE(log.shows({"Search: ERR.R_"}));
    // Line 3's "ERROR", columns 6 to 10, in the match colour while the prompt is still open.
    Oracle o(dejavu, 16);
    const int col = o.advance(' ');
    auto at = [&](const Picture &p, int column, int line) {
        const size_t i = ((size_t)(line * o.line_h) * p.w + (size_t)(column * col + col / 2)) * 3;
        return tr_color{p.rgb[i], p.rgb[i + 1], p.rgb[i + 2], 255};
    };
    auto near = [](tr_color a, tr_color b) { return std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b) < 60; };
    EXPECT_TRUE(wait_until([&] {
        const Picture shot = test::screenshot(wid);
        return shot.w > 0 && near(at(shot, 6, 2), FRAME_MATCH) && !near(at(shot, 5, 2), FRAME_MATCH);
    })) << "no highlight while typing";
    key(wid, "Return");
    const std::string count = std::to_string(std::stoul(lines));
    EXPECT_TRUE(log.shows({"/exact: " + count + " in " + count + " lines", "line 1/3000 "}, {"%)"}));
    key(wid, "n");  // Enter went to line 3's, in sight
    EXPECT_TRUE(log.shows({"line 100/3000 "}));
    key(wid, "n");
    EXPECT_TRUE(log.shows({"line 200/3000 "}));
    key(wid, "shift+n shift+n");
    EXPECT_TRUE(log.shows({"line 3/3000 "}));
    // Backward from the last page: the match above its top, then on up with n, down with N.
    key(wid, "shift+g question");
    EXPECT_TRUE(log.shows({"Search backward: _"}));
    key(wid, "E R R period R Return");
    EXPECT_TRUE(log.shows({"?exact: " + count, "line 2900/3000 "}));
    key(wid, "n");
    EXPECT_TRUE(log.shows({"line 2800/3000 "}));
    key(wid, "shift+n");
    EXPECT_TRUE(log.shows({"line 2900/3000 "}));
    // Plain text by Ctrl+R: "ERR.R" as text is nowhere.
    key(wid, "slash ctrl+r E R R period R Return");
    EXPECT_TRUE(log.shows({"/exact: 0 in 0 lines"}));
}

// --search starts at the first match; a pattern that does not compile, from the command line or
// typed, says why in the status line and the window goes on.
TEST_F(ViewWindow, CommandLinePatternsStartThereOrSayWhyNot)
{
    std::string text;
    for (int i = 1; i <= 3000; i++)
        text += "row " + std::to_string(i) + "\n";
    const std::string file = dir.file("rows.txt");
    test::write_text(file, text);
    const struct {
        std::vector<std::string> args;
        std::vector<std::string> said;
    } cases[] = {
        {{"--search", "^row 20\\d\\d$"}, {"line 2000/3000 ", "/any case: 100 in 100 lines"}},
        {{"--search", "ROW 1234", "--literal"}, {"line 1/3000 ", "/exact: 0 in 0 lines"}},
        {{"--search", "(unclosed"}, {"/bad pattern: missing closing parenthesis"}},
        {{"--filter", "[z-a]"}, {"&bad pattern: range out of order"}},
        {{"--search", std::string(100000, '(') + "x"}, {"/bad pattern: parentheses are too deeply nested"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args[1].substr(0, 30));
        const StatusLog log{dir.file("status-" + std::to_string(&c - cases))};
        std::vector<std::string> args = {"--font", dejavu};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back(file);
        start(args, {"TEXTVIEW_STATUS_LOG=" + log.path});
        const std::string wid = window("rows.txt");
        ASSERT_FALSE(wid.empty()) << test::read_text(dir.file("stderr"));
        EXPECT_TRUE(log.shows(c.said));
        key(wid, "ctrl+g");
        EXPECT_TRUE(log.shows({"Go to line"}));
        stop();
    }
}

// A pattern that backtracks without end, (a+)+$ on lines of 100,000 a's and a b: the window
// answers meanwhile, says which lines it left out, Escape stops the search where it is, and the
// window closes within a second of being asked while such a search runs.
TEST_F(ViewWindow, RunawayPatternNeverFreezesTheWindow)
{
    std::string few;
    for (int i = 0; i < 20; i++)
        few += std::string(100000, 'a') + "b\n";
    few += "aaa\n";
    test::write_text(dir.file("few.txt"), few);
    std::string many;
    for (int i = 0; i < 1500; i++)
        many += std::string(100000, 'a') + "b\n";
    test::write_text(dir.file("many.txt"), many);
    const std::string type = "parenleft a plus parenright plus dollar Return";
    {
        const StatusLog log{dir.file("status-few")};
        start({"--font", dejavu, dir.file("few.txt")}, {"TEXTVIEW_STATUS_LOG=" + log.path});
        const std::string wid = window("few.txt");
        ASSERT_FALSE(wid.empty()) << test::read_text(dir.file("stderr"));
        key(wid, "slash " + type);
        EXPECT_TRUE(log.shows({"/any case: 1 in 1 lines", "20 lines too costly for the pattern"}, {"%)"}));
        stop();
    }
    const StatusLog log{dir.file("status-many")};
    start({"--font", dejavu, dir.file("many.txt")}, {"TEXTVIEW_STATUS_LOG=" + log.path});
    const std::string wid = window("many.txt");
    ASSERT_FALSE(wid.empty()) << test::read_text(dir.file("stderr"));
    key(wid, "slash " + type + " Escape");
    EXPECT_TRUE(log.shows({"(stopped at "}));
    key(wid, "ctrl+g");
    EXPECT_TRUE(log.shows({"Go to line"}));
    key(wid, "Escape slash " + type);
    EXPECT_TRUE(log.shows({"/any case: 0 in 0 lines ("}));
    shell(test::bounded + TEXTRENDER_WM_CLOSE + " " + wid);
    EXPECT_EQ(wait_exit(1s), 0) << test::read_text(dir.file("stderr"));
}

// ---- soft wrap ---------------------------------------------------------------------------

// The rows of a wrapped line as the oracle cuts them: greedy, by the grid's widths (stb_truetype's
// advances and wcwidth's columns), a character that does not fit starting the next row. With
// words, the line being words of letters and digits between single spaces: as many words as fit,
// the space after the last one hanging past the edge.
std::vector<std::string> oracle_rows(Oracle &o, const std::string &line, int width, bool words)
{
    std::vector<std::string> rows(1);
    int pen = 0;
    if (words) {
        for (size_t at = 0; at < line.size();) {
            const size_t space = std::min(line.find(' ', at), line.size());
            const std::string word = line.substr(at, space - at);
            int w = 0;
            for (char c : word)
                w += o.grid((unsigned char)c);
            if (pen + w > width && !rows.back().empty())
                rows.emplace_back(), pen = 0;
            rows.back() += line.substr(at, space + 1 - at);
            pen += w + o.grid(' ');
            at = space + 1;
        }
        return rows;
    }
    for (size_t i = 0; i < line.size();) {
        uint32_t cp;
        const size_t n = std::min(utf8_decode(line.data() + i, line.size() - i, &cp), line.size() - i);
        if (pen + o.grid(cp) > width && !rows.back().empty())
            rows.emplace_back(), pen = 0;
        rows.back() += line.substr(i, n);
        pen += o.grid(cp);
        i += n;
    }
    return rows;
}

// Every line of text cut into its rows, each row a line: what the wrapped window must show as
// an unwrapped one would show these lines.
std::string as_rows(Oracle &o, const std::string &text, int width, bool words)
{
    std::string out;
    for (const std::string &line : split_lines(text))
        for (const std::string &row : oracle_rows(o, line, width, words))
            out += row + "\n";
    return out;
}

TEST_F(ViewWindow, AWrappedLinesPiecesAreDrawnOnSuccessiveRows)
{
    Oracle ipa(ipa_gothic, 16), deja(dejavu, 16);
    const int w = 900, h = 600;
    std::string words = "a short line first\n";
    for (int i = 0; i < 60; i++)
        words += "word" + std::to_string(i * 7919 % 1000) + (i % 3 ? " " : " longerword ");
    words.pop_back();
    words += "\nand a short line after it\n";
    // Kanji after one ASCII letter: the row's last kanji meets the edge with one column left.
    std::string kanji = "x";
    for (uint32_t cp = 0x4E00, n = 0; n < 200; cp++)
        if (stbtt_FindGlyphIndex(&ipa.ref.fi, (int)cp) && ipa.get(cp).w > 0)
            kanji += test::utf8_of(cp), n++;
    kanji += "\nthe end\n";
    struct Case {
        const char *name;
        Oracle *o;
        std::string font, text;
        bool words;
        std::vector<std::string> args;
        std::string keys;  // pressed once the window shows
        size_t top;        // the top row then
    };
    const std::vector<Case> cases = {
        {"wrap", &deja, dejavu, words, false, {"--wrap"}, "", 0},
        {"wrap-by-key-scrolled", &deja, dejavu, words, false, {}, "w Down Down Down", 3},
        {"wrap-words", &deja, dejavu, words, true, {"--wrap=words"}, "", 0},
        {"wrap-words-by-key", &deja, dejavu, words, true, {"-S"}, "shift+w Down Down Up", 1},
        {"wrap-wide-at-the-edge", &ipa, ipa_gothic, kanji, false, {"--wrap=on"}, "", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = dir.file(std::string(c.name) + ".txt");
        test::write_text(file, c.text);
        std::vector<std::string> args = {"--font", c.font, "--size", "16"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back(file);
        start(args);
        const std::string wid = window(std::string(c.name) + ".txt");
        ASSERT_FALSE(wid.empty()) << test::read_text(dir.file("stderr"));
        if (!c.keys.empty())
            key(wid, c.keys);
        int cw, ch;
        text_area(*c.o, w, h, &cw, &ch);
        const std::string rows = as_rows(*c.o, c.text, cw - frame_margin(16), c.words);
        EXPECT_GT(split_lines(rows).size(), split_lines(c.text).size() + 1) << "the long lines take rows";
        EXPECT_TRUE(shows(wid, compose(*c.o, {rows, c.top}, cw, ch), c.name));
        stop();
    }
}

// Wrapped, a drag from one row to another selects the bytes between the glyphs under the
// pointer, and a search's jump brings the row holding the match to the top.
TEST_F(ViewWindow, AWrappedViewSelectsAcrossRowsAndJumpsToTheMatchsRow)
{
    Oracle o(dejavu, 16);
    const int w = 900, h = 600;
    int cw, ch;
    text_area(o, w, h, &cw, &ch);
    const int width = cw - frame_margin(16), col = o.advance(' '), m = frame_margin(16);
    std::string line;
    for (int i = 0; line.size() < 400; i++)
        line += (char)('A' + i % 26) + std::to_string(i % 10);
    const std::vector<std::string> rows = oracle_rows(o, line, width, false);
    ASSERT_GE(rows.size(), 3u);
    const std::string file = dir.file("wrapsel.txt");
    test::write_text(file, line + "\n");
    auto primary = [](std::string *got) {
        int st = -1;
        *got = shell(test::bounded + "xclip -o -selection primary 2>/dev/null", &st);
        return st;
    };
    start({"--font", dejavu, "--size", "16", "--wrap", file});
    std::string wid = window("wrapsel.txt");
    ASSERT_FALSE(wid.empty()) << test::read_text(dir.file("stderr"));
    // From the first row's sixth glyph's left half to the third row's eighth glyph's left half.
    shell(test::bounded + "xdotool windowfocus --sync " + wid + " 2>/dev/null");
    shell(test::bounded + "xdotool mousemove --window " + wid + " " + std::to_string(m + 5 * col + 2) + " " +
          std::to_string(o.line_h / 2) + " mousedown 1 mousemove --window " + wid + " " +
          std::to_string(m + 7 * col + 2) + " " + std::to_string(2 * o.line_h + o.line_h / 2) + " mouseup 1 2>/dev/null");
    const size_t to = rows[0].size() + rows[1].size() + 7;
    std::string got;
    EXPECT_TRUE(wait_until([&] { return primary(&got) == 0 && got == line.substr(5, to - 5); })) << got;
    stop();

    // A match on the fourth row of a long line below the first page.
    std::string text;
    for (int i = 1; i <= 60; i++)
        text += "short line " + std::to_string(i) + "\n";
    std::string long_line = line;
    const size_t at = rows[0].size() + rows[1].size() + rows[2].size() + 4;
    long_line.replace(at, 6, "Needle");
    text += long_line + "\nafter\n";
    test::write_text(dir.file("wrapfind.txt"), text);
    start({"--font", dejavu, "--size", "16", "--wrap", "--search", "Needle", dir.file("wrapfind.txt")});
    wid = window("wrapfind.txt");
    ASSERT_FALSE(wid.empty()) << test::read_text(dir.file("stderr"));
    const std::string all_rows = as_rows(o, text, width, false);
    EXPECT_EQ(split_lines(all_rows)[60 + 3].find("Needle"), 4u) << "the oracle's fourth row holds the match";
    // The top row holds the match, under the search's band: the rows below it are checked, the
    // window's from its second row against the oracle's from the row after the match's.
    const Picture want = compose(o, {all_rows, 60 + 4}, cw, ch - o.line_h);
    int bad = -1, first = -1;
    wait_until([&] {
        const Picture shot = test::screenshot(wid);
        if (shot.w < cw || shot.h < ch)
            return false;
        bad = differing(crop(shot, 0, o.line_h, cw, ch - o.line_h), want, &first);
        return bad == 0;
    }, 10s);
    EXPECT_EQ(bad, 0) << "first at (" << first % cw << ", " << first / cw << ")";
    stop();
}

// G on a wrapped 100 MB last line: the walk through its rows goes a step a frame and ends on
// the last page, the line's last rows, cut every width's worth of these monospaced letters.
TEST_F(ViewWindow, AWrappedHugeLineShowsItsLastRowsAfterG)
{
    Oracle o(dejavu, 16);
    const int w = 900, h = 600;
    int cw, ch;
    text_area(o, w, h, &cw, &ch);
    const size_t cols = (size_t)((cw - frame_margin(16)) / o.advance('a'));
    std::string line(100'000'000, ' ');
    for (size_t i = 0; i < line.size(); i++)
        line[i] = (char)('a' + i % 23);
    const std::string file = dir.file("huge.txt");
    test::write_text(file, "first\n" + line + "\n");
    start({"--font", dejavu, "--size", "16", "--wrap", file});
    const std::string wid = window("huge.txt");
    ASSERT_FALSE(wid.empty()) << test::read_text(dir.file("stderr"));
    key(wid, "shift+g");
    const size_t page = (size_t)(ch / o.line_h), last = (line.size() - 1) / cols;
    std::string tail;
    for (size_t r = last + 1 - page; r <= last; r++)
        tail += line.substr(r * cols, cols) + "\n";
    EXPECT_TRUE(shows(wid, compose(o, {tail, 0}, cw, ch), "wrap-huge-end"));
    shell(test::bounded + TEXTRENDER_WM_CLOSE + " " + wid);
    EXPECT_EQ(wait_exit(2s), 0) << test::read_text(dir.file("stderr"));
}

// ---- several files -----------------------------------------------------------------------

// Lines "word 1" .. "word n".
static std::string numbered_lines(const std::string &word, int n)
{
    std::string s;
    for (int i = 1; i <= n; i++)
        s += word + " " + std::to_string(i) + "\n";
    return s;
}

// Three names, the middle one missing: :n shows each in turn, the missing one as its reason,
// the second file's text as stb_truetype draws it, and :p comes back to the first where it was.
TEST_F(ViewWindow, ColonNAndPGoThroughTheFilesEachKeepingItsPlace)
{
    const std::string a = dir.file("first.txt"), gone = dir.file("gone.txt"), b = dir.file("second.txt");
    const std::string b_text = numbered_lines("second", 50);
    const std::string a_text = numbered_lines("first", 100);
    test::write_text(a, a_text);
    test::write_text(b, b_text);
    const StatusLog log{dir.file("status")};
    start({"--font", dejavu, a, gone, b}, {"TEXTVIEW_STATUS_LOG=" + log.path});
    const std::string wid = window("first.txt");
    ASSERT_FALSE(wid.empty()) << test::read_text(dir.file("stderr"));
    EXPECT_TRUE(log.shows({"first.txt  file 1/3  line 1/100 "}));
    // A search of its own, kept with the file: its count as grep gives it.
    const std::string count = shell("grep -c 'first 9' " + sh_quote(a));
    const std::string matches = "/any case: " + count.substr(0, count.find('\n')) + " in ";
    key(wid, "slash f i r s t space 9 Return");
    EXPECT_TRUE(log.shows({matches}));
    key(wid, "ctrl+a ctrl+g 4 2 Return");  // everything selected, and the selection kept too
    EXPECT_TRUE(log.shows({"first.txt  file 1/3  line 42/100 "}));
    key(wid, "colon n");
    EXPECT_TRUE(log.shows({"gone.txt  file 2/3", "'" + gone + "': no such file"}));
    // Made meanwhile, R tries it again.
    test::write_text(gone, "back again\n");
    key(wid, "shift+r");
    EXPECT_TRUE(log.shows({"gone.txt  file 2/3  line 1/1 "}, {"no such file"}));
    key(wid, "colon n");
    EXPECT_TRUE(log.shows({"second.txt  file 3/3  line 1/50 "}, {"no such file", "/any case"}));
    EXPECT_FALSE(window("second.txt").empty()) << "the title names the file shown";
    Oracle o(dejavu, 16);
    int tw, th;
    text_area(o, 900, 600, &tw, &th);
    EXPECT_TRUE(shows(wid, compose(o, Scene{b_text}, tw, th), "second-file"));
    key(wid, "colon n");
    EXPECT_TRUE(log.shows({"second.txt  file 3/3", "no next file"}));
    key(wid, "colon p colon p");
    EXPECT_TRUE(log.shows({"first.txt  file 1/3  line 42/100 ", matches}));
    key(wid, "ctrl+c");
    std::string copied;
    EXPECT_TRUE(wait_until([&] {
        return (copied = shell(test::bounded + "xclip -o -selection clipboard 2>/dev/null")) == a_text;
    })) << copied.size() << " bytes copied";
    key(wid, "colon p");
    EXPECT_TRUE(log.shows({"first.txt  file 1/3", "no previous file"}));
    shell(test::bounded + TEXTRENDER_WM_CLOSE + " " + wid);
    EXPECT_EQ(wait_exit(5s), 0) << test::read_text(dir.file("stderr"));
}

// The list (F3 or :l) opens the file picked by Enter or a click; a file dropped on the window
// by the XDND protocol opens and joins the list, a dropped folder is refused in the status line;
// the open prompt completes a path with Tab.
TEST_F(ViewWindow, TheListADropAndTheOpenPromptOpenFiles)
{
    const std::string a = dir.file("one.txt"), b = dir.file("two.txt"), dropped = dir.file("dropped file.txt");
    const std::string dropped_text = numbered_lines("dropped", 30);
    test::write_text(a, numbered_lines("one", 10));
    test::write_text(b, numbered_lines("two", 20));
    test::write_text(dropped, dropped_text);
    test::write_text(dir.file("typed-in.log"), numbered_lines("typed", 40));
    const StatusLog log{dir.file("status")};
    start({"--font", dejavu, a, b}, {"TEXTVIEW_STATUS_LOG=" + log.path});
    const std::string wid = window("one.txt");
    ASSERT_FALSE(wid.empty()) << test::read_text(dir.file("stderr"));
    EXPECT_TRUE(log.shows({"one.txt  file 1/2  line 1/10 "}));
    key(wid, "F3 Down Return");
    EXPECT_TRUE(log.shows({"two.txt  file 2/2  line 1/20 "}));
    // A click on the list's first name: the panel starts half a line into the text area, its
    // first row half a line further.
    Oracle o(dejavu, 16);
    const int row0 = o.line_h / 2 * 2 + o.line_h / 2;
    key(wid, "colon l");
    shell(test::bounded + "xdotool mousemove --window " + wid + " 60 " + std::to_string(row0) + " click 1 2>/dev/null");
    EXPECT_TRUE(log.shows({"one.txt  file 1/2  line 1/10 "}));
    int st = -1;
    shell(test::bounded + TEXTVIEW_XDND_DROP + " " + wid + " " + sh_quote(dropped), &st);
    EXPECT_EQ(st, 0) << "the drop was taken";
    EXPECT_TRUE(log.shows({"dropped file.txt  file 3/3  line 1/30 "}));
    int tw, th;
    text_area(o, 900, 600, &tw, &th);
    EXPECT_TRUE(shows(wid, compose(o, Scene{dropped_text}, tw, th), "dropped-file"));
    shell(test::bounded + TEXTVIEW_XDND_DROP + " " + wid + " " + sh_quote(dir.path), &st);
    EXPECT_TRUE(log.shows({"dropped file.txt  file 3/3", "is a folder"}));
    // The open prompt: the folder typed, "ty" completed by Tab to the one name it starts.
    key(wid, "colon e");
    shell(test::bounded + "xdotool type --window " + wid + " --delay 10 " + sh_quote(dir.path + "/ty") + " 2>/dev/null");
    key(wid, "Tab");
    EXPECT_TRUE(log.shows({"Open: " + dir.path + "/typed-in.log_"}));
    key(wid, "Return");
    EXPECT_TRUE(log.shows({"typed-in.log  file 4/4  line 1/40 "}));
    key(wid, "ctrl+o");
    shell(test::bounded + "xdotool type --window " + wid + " --delay 10 " + sh_quote(dir.path + "/nothing-here") + " 2>/dev/null");
    key(wid, "Return");
    EXPECT_TRUE(log.shows({"typed-in.log  file 4/4", "nothing-here': no such file"}));
    shell(test::bounded + TEXTRENDER_WM_CLOSE + " " + wid);
    EXPECT_EQ(wait_exit(5s), 0) << test::read_text(dir.file("stderr"));
}

// A thousand names, all but the last missing: the window opens on the last without opening the
// others (the process holds few descriptors), says what it skipped, and :p reaches the missing.
TEST_F(ViewWindow, AThousandNamesStartWithTheFirstThatOpens)
{
    std::vector<std::string> args = {"--font", dejavu};
    for (int i = 1; i < 1000; i++)
        args.push_back(dir.file("absent-" + std::to_string(i) + ".log"));
    const std::string last = dir.file("present.log");
    test::write_text(last, numbered_lines("present", 5));
    args.push_back(last);
    const StatusLog log{dir.file("status")};
    start(args, {"TEXTVIEW_STATUS_LOG=" + log.path});
    const std::string wid = window("present.log");
    ASSERT_FALSE(wid.empty()) << test::read_text(dir.file("stderr"));
    EXPECT_TRUE(log.shows({"present.log  file 1000/1000  line 1/5 ", "skipped 999 FILEs"}));
    const size_t fds = (size_t)std::distance(std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd"), {});
    EXPECT_LT(fds, 100u) << "descriptors held";
    key(wid, "colon p");
    EXPECT_TRUE(log.shows({"absent-999.log  file 999/1000", "absent-999.log': no such file"}));
    key(wid, "colon n");
    EXPECT_TRUE(log.shows({"present.log  file 1000/1000  line 1/5 "}, {"no such file"}));
    shell(test::bounded + TEXTRENDER_WM_CLOSE + " " + wid);
    EXPECT_EQ(wait_exit(5s), 0) << test::read_text(dir.file("stderr"));
}
