// Shaped text through the library's public header: a line in each of many scripts (from the first
// article of the Universal Declaration of Human Rights), kerning, ligatures on and off, runs
// across fallback fonts, both paragraph directions, hit testing by clusters, the layout cache,
// lines broken within a width (against libunibreak called here), and hostile text, each frame
// against HarfBuzz and FriBidi called here and stb_truetype's glyphs
// composed on the CPU (lib_reference.hpp), pixel for pixel.
#include "textrender.hpp"

#include "engine_window.hpp"
#include "gl_support.hpp"
#include "glyph_reference.hpp"
#include "lib_reference.hpp"
#include "udhr_lines.hpp"

#include <linebreak.h>

#include <chrono>
#include <map>
#include <set>

namespace {

const std::string noto = "/usr/share/fonts/truetype/noto/";
const std::string sans = noto + "NotoSans-Regular.ttf", arabic = noto + "NotoSansArabic-Regular.ttf",
                  hebrew = noto + "NotoSansHebrew-Regular.ttf", devanagari = noto + "NotoSansDevanagari-Regular.ttf",
                  bengali = noto + "NotoSansBengali-Regular.ttf", tamil = noto + "NotoSansTamil-Regular.ttf",
                  thai = noto + "NotoSansThai-Regular.ttf", wqy = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc",
                  ipa = "/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf",
                  emoji = noto + "NotoColorEmoji.ttf";

const tr_color grey = {40, 44, 52, 255}, white = {255, 255, 255, 255}, gold = {255, 200, 0, 255};
const tr_rect all = {0, 0, 1 << 20, 1 << 20};

// A hidden window with a GL 3.3 core context and one engine.
class Shape : public test::EngineWindow {
protected:
    void SetUp() override
    {
        open_engine("shape", W, H);
    }
    tr_font *open(const std::string &path, std::vector<const char *> fallbacks = {}, bool ligatures = true,
                  int direction = TR_DIR_AUTO)
    {
        tr_font_options fo = {};
        fo.path = path.c_str();
        fo.fallback_paths = fallbacks.data();
        fo.fallback_count = (int)fallbacks.size();
        fo.ligatures_off = !ligatures;
        fo.direction = direction;
        int r = TR_OK;
        tr_font *f = tr_font_open(e, &fo, &r);
        EXPECT_NE(f, nullptr) << path << ": " << tr_strerror(r);
        return f;
    }
    // The oracle's font for path, loaded once.
    const shaped_font &ref(const std::string &path)
    {
        auto it = refs.find(path);
        if (it == refs.end())
            it = refs.emplace(path, std::make_unique<shaped_font>(path)).first;
        return *it->second;
    }
    test::Picture frame_back() { return test::read_back_buffer(W, H); }
    static constexpr int W = 900, H = 700, PX = 20;
    std::map<std::string, std::unique_ptr<shaped_font>> refs;
};

// Every line of the table, each in its own font, in one frame and one draw: each glyph where
// HarfBuzz puts it, as stb_truetype draws it at its quarter-pixel phase; the pen ends where the
// shaped advances end.
TEST_F(Shape, ScriptsMatchTheShapedComposition)
{
    canvas want(W, H, grey);
    testing::internal::CaptureStdout();  // a GL error would print a line here
    tr_begin(e, W, H, grey);
    int y = 0;
    for (const udhr_line &l : udhr_lines) {
        SCOPED_TRACE(l.what);
        tr_font *f = open(l.font);
        ASSERT_NE(f, nullptr);
        const shaped_font &sf = ref(l.font);
        ASSERT_TRUE(sf.ok());
        const std::string s = l.text;
        const shaped_line line = shape_reference({&sf}, s, PX);
        for (const shaped_glyph &g : line.glyphs)
            EXPECT_NE(g.glyph, 0u) << "the font lacks a glyph of the line";
        const int end = tr_text(e, f, PX, s.data(), s.size(), 6, y, white, all);
        EXPECT_EQ(end, draw_shaped(want, line, PX, 6, y, tr_baseline(e, f, PX), white, all));
        EXPECT_EQ(tr_text_width(e, f, PX, s.data(), s.size()), line.width);
        y += tr_line_height(e, f, PX) * 3 / 4;
    }
    EXPECT_EQ(tr_end(e), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(compare(frame_back(), want.picture()), "");
}

// The fixtures show what they are for: the acute sits over its e (no advance of its own), Arabic
// joins (fewer distinct forms than isolated letters would give) and reads right to left, the
// Devanagari conjunct is formed, "AV" is kerned.
TEST_F(Shape, TheTableShowsShaping)
{
    auto glyph_of = [](const shaped_font &f, uint32_t cp) { return (unsigned)stbtt_FindGlyphIndex(&f.fi, (int)cp); };
    const shaped_font &latin = ref(sans);
    const shaped_line acute = shape_reference({&latin}, "e\xcc\x81", PX);
    ASSERT_GE(acute.glyphs.size(), 1u);
    if (acute.glyphs.size() == 2) {
        EXPECT_EQ(acute.glyphs[1].adv64, 0);
    }
    EXPECT_EQ(acute.width, shape_reference({&latin}, "e", PX).width);
    const shaped_line mrhb = shape_reference({&ref(arabic)}, "\xd9\x85\xd8\xb1\xd8\xad\xd8\xa8\xd8\xa7", PX);
    ASSERT_EQ(mrhb.glyphs.size(), 5u);
    EXPECT_TRUE(mrhb.rtl);
    EXPECT_EQ(mrhb.glyphs.back().cluster, 0u);  // the first letter drawn rightmost
    EXPECT_NE(mrhb.glyphs.back().glyph, glyph_of(ref(arabic), 0x645));  // meem in its initial form
    const shaped_line ksha = shape_reference({&ref(devanagari)}, "\xe0\xa4\x95\xe0\xa5\x8d\xe0\xa4\xb7", PX);
    EXPECT_EQ(ksha.glyphs.size(), 1u);  // k + virama + ssa: one conjunct
    auto pen_end = [&](const char *t) {
        long long sum = 0;
        for (const shaped_glyph &g : shape_reference({&latin}, t, PX).glyphs)
            sum += g.adv64;
        return sum;
    };
    EXPECT_LT(pen_end("AV"), pen_end("A") + pen_end("V"));
    EXPECT_LT(pen_end("To"), pen_end("T") + pen_end("o"));
}

// A ligature on and off: "fi" in Noto Sans is one glyph with ligatures, two without; either way
// the frame is the oracle's, and switching reshapes the line.
TEST_F(Shape, LigaturesOnAndOff)
{
    const std::string s = "fish fine ffi";
    const shaped_font &sf = ref(sans);
    const shaped_line on = shape_reference({&sf}, s, PX, TR_DIR_AUTO, true),
                      off = shape_reference({&sf}, s, PX, TR_DIR_AUTO, false);
    ASSERT_LT(on.glyphs.size(), off.glyphs.size()) << "the fixture no longer has the fi ligature";
    tr_font *f = open(sans);
    ASSERT_NE(f, nullptr);
    for (bool lig : {true, false, true}) {
        SCOPED_TRACE(lig);
        tr_font_set_ligatures(f, lig);
        canvas want(W, H, grey);
        tr_begin(e, W, H, grey);
        tr_text(e, f, PX, s.data(), s.size(), 3, 3, gold, all);
        draw_shaped(want, lig ? on : off, PX, 3, 3, tr_baseline(e, f, PX), gold, all);
        tr_end(e);
        EXPECT_EQ(compare(frame_back(), want.picture()), "");
    }
    tr_font *fo = open(sans, {}, false);
    ASSERT_NE(fo, nullptr);
    EXPECT_EQ(tr_text_width(e, fo, PX, s.data(), s.size()), off.width);
}

// Runs split where the fallback font changes and where the script does: Latin in Noto Sans,
// Arabic and Hebrew from fallbacks, Devanagari from a third, each run shaped in its own font and
// direction and the runs in visual order; the missing glyph for a codepoint no font has.
TEST_F(Shape, RunsAcrossFallbackFonts)
{
    const std::vector<const char *> chain = {arabic.c_str(), hebrew.c_str(), devanagari.c_str()};
    tr_font *f = open(sans, chain);
    ASSERT_NE(f, nullptr);
    const std::vector<const shaped_font *> fonts = {&ref(sans), &ref(arabic), &ref(hebrew), &ref(devanagari)};
    const char *lines[] = {
        "Hello \xd9\x85\xd8\xb1\xd8\xad\xd8\xa8\xd8\xa7 \xd8\xa8\xd8\xa7\xd9\x84\xd8\xb9\xd8\xa7\xd9\x84\xd9\x85 world",
        "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d, \xd7\xa2\xd7\x95\xd7\x9c\xd7\x9d 2027 and more",
        "Namaste \xe0\xa4\xa8\xe0\xa4\xae\xe0\xa4\xb8\xe0\xa5\x8d\xe0\xa4\xa4\xe0\xa5\x87 and e\xcc\x81\xcc\xa3",
        "a\xf0\x9f\x82\xa1\x62 (\xd8\xb3\xd9\x84\xd8\xa7\xd9\x85)",  // \x62: "b", after the 4-byte one
    };
    canvas want(W, H, grey);
    tr_begin(e, W, H, grey);
    for (size_t i = 0; i < std::size(lines); i++) {
        SCOPED_TRACE(lines[i]);
        const int y = 4 + (int)i * 40;
        const int end = tr_text(e, f, PX, lines[i], strlen(lines[i]), 4, y, white, all);
        EXPECT_EQ(end, draw_shaped(want, shape_reference(fonts, lines[i], PX), PX, 4, y, tr_baseline(e, f, PX), white, all));
    }
    EXPECT_EQ(tr_end(e), 1);
    EXPECT_EQ(compare(frame_back(), want.picture()), "");
}

// The paragraph's direction: from the first strong character by default, or the caller's. A
// Latin line set right to left puts its trailing digits' run first; Hebrew set left to right keeps
// its word right to left inside.
TEST_F(Shape, ParagraphDirection)
{
    const std::vector<const char *> chain = {hebrew.c_str()};
    const std::vector<const shaped_font *> fonts = {&ref(sans), &ref(hebrew)};
    const std::string s = "abc \xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d 123!";
    for (int dir : {TR_DIR_AUTO, TR_DIR_RTL, TR_DIR_LTR}) {
        SCOPED_TRACE(dir);
        tr_font *f = open(sans, chain, true, dir);
        ASSERT_NE(f, nullptr);
        canvas want(W, H, grey);
        tr_begin(e, W, H, grey);
        tr_text(e, f, PX, s.data(), s.size(), 10, 10, white, all);
        const shaped_line line = shape_reference(fonts, s, PX, dir);
        EXPECT_EQ(line.rtl, dir == TR_DIR_RTL);
        draw_shaped(want, line, PX, 10, 10, tr_baseline(e, f, PX), white, all);
        tr_end(e);
        EXPECT_EQ(compare(frame_back(), want.picture()), "");
    }
    tr_font *f = open(sans);
    EXPECT_EQ(tr_font_set_direction(f, 7), TR_INVAL);
    EXPECT_EQ(tr_font_set_direction(f, TR_DIR_RTL), TR_OK);
    tr_font_options bad = {};
    bad.path = sans.c_str();
    bad.direction = -1;
    int r = TR_OK;
    EXPECT_EQ(tr_font_open(e, &bad, &r), nullptr);
    EXPECT_EQ(r, TR_INVAL);
}

// Hits are whole clusters: every column of a line answers the first byte of the cluster whose
// glyph covers the column's middle in the oracle's shaped line (a base and its marks, a
// ligature, a conjunct are one answer each); left and right of a right-to-left line answer its
// end and its start.
TEST_F(Shape, HitsAreWholeClustersInVisualOrder)
{
    struct {
        const std::string *font;
        const char *text;
    } cases[] = {
        {&sans, "fine e\xcc\x81\xcc\xa3te AV"},
        {&arabic, "\xd9\x85\xd8\xb1\xd8\xad\xd8\xa8\xd8\xa7 \xd8\xa8\xd8\xa7\xd9\x84\xd8\xb9\xd8\xa7\xd9\x84\xd9\x85 12"},
        {&devanagari, "\xe0\xa4\x95\xe0\xa5\x8d\xe0\xa4\xb7\xe0\xa4\xbf \xe0\xa4\xb8\xe0\xa5\x8d\xe0\xa4\xa4\xe0\xa5\x8d\xe0\xa4\xb0\xe0\xa5\x80"},
        {&hebrew, "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        tr_font *f = open(*c.font);
        ASSERT_NE(f, nullptr);
        const std::string s = c.text;
        const shaped_line line = shape_reference({&ref(*c.font)}, s, PX);
        std::set<size_t> starts;
        for (const shaped_glyph &g : line.glyphs)
            starts.insert(g.cluster);
        for (int x = -3; x < line.width + 3; x++) {
            size_t want = x < 0 ? (line.rtl ? s.size() : 0) : (line.rtl ? 0 : s.size());
            const long long mid = 64LL * x + 32;
            bool inside = false;
            for (const shaped_glyph &g : line.glyphs)
                if (g.adv64 > 0 && mid >= g.pen64 && mid < g.pen64 + g.adv64)
                    want = g.cluster, inside = true;
            if (x >= 0 && !inside && mid < 64LL * line.width)
                continue;  // between glyphs of a negative advance: no claim
            const size_t got = tr_hit(e, f, PX, s.data(), s.size(), x);
            EXPECT_EQ(got, want) << "x " << x;
            EXPECT_TRUE(got == s.size() || starts.count(got)) << "x " << x << " splits a cluster";
        }
    }
}

// A page drawn again is not shaped again: the second frame shapes nothing and draws the same;
// a changed line is shaped alone.
TEST_F(Shape, AnUnchangedPageReshapesNothing)
{
    tr_font *f = open(sans, {arabic.c_str()});
    ASSERT_NE(f, nullptr);
    std::vector<std::string> page;
    for (int i = 0; i < 12; i++)
        page.push_back("Line " + std::to_string(i) + " \xd9\x85\xd8\xb1\xd8\xad\xd8\xa8\xd8\xa7 AV");
    auto draw = [&] {
        tr_begin(e, W, H, grey);
        for (size_t i = 0; i < page.size(); i++)
            tr_text(e, f, PX, page[i].data(), page[i].size(), 0, (int)i * 30, white, all);
        tr_end(e);
        return frame_back();
    };
    const test::Picture first = draw();
    const uint64_t shaped = tr_get_stats(e).lines_shaped;
    EXPECT_EQ(shaped, page.size());
    EXPECT_EQ(compare(draw(), first), "");
    EXPECT_EQ(tr_get_stats(e).lines_shaped, shaped);
    page[3] += "!";
    draw();
    EXPECT_EQ(tr_get_stats(e).lines_shaped, shaped + 1);
    EXPECT_EQ(tr_get_stats(e).layouts_kept, page.size() + 1);
}

// Hostile text: each is measured, hit and drawn, within a generous bound, and nothing breaks.
TEST_F(Shape, HostileTextIsBounded)
{
    std::string marks = "e";
    for (int i = 0; i < 100000; i++)
        marks += "\xcc\x81";
    std::string embeddings;
    const char *controls[] = {"\xe2\x80\xae", "\xe2\x80\xad", "\xe2\x80\xac", "\xe2\x81\xa7", "\xe2\x81\xa6",
                              "\xe2\x81\xa9", "\xd7\x90", "a"};  // RLO LRO PDF RLI LRI PDI, alef, a
    for (int i = 0; i < 100000; i++)
        embeddings += controls[(i * 7 + i / 3) % 8];
    std::string nested;
    for (int i = 0; i < 300; i++)
        nested += i % 2 ? "\xe2\x81\xa6" : "\xe2\x80\xab";  // LRI, RLE: past 125 levels
    nested += "x\xd7\x90";
    std::string zwj = "\xf0\x9f\x91\xa9";
    for (int i = 0; i < 10000; i++)
        zwj += "\xe2\x80\x8d\xf0\x9f\x91\xa9";
    const std::string invalid = "e\xcc\x81\xff\xcc\x81\xc3\xd9\x85\xd9\x8e\x80\xd8\xb1";
    const std::string surrogates = "a\xed\xa0\x80\xcc\x81\xed\xbf\xbf\xd9\x85\xed\xb0\x80" "b";
    tr_font *f = open(sans, {arabic.c_str(), hebrew.c_str()});
    ASSERT_NE(f, nullptr);
    struct {
        const char *what;
        const std::string *s;
    } cases[] = {{"100,000 marks on one base", &marks}, {"100,000 embeddings and isolates", &embeddings},
                 {"nested past 125 levels", &nested}, {"a ZWJ chain of 10,000", &zwj},
                 {"invalid UTF-8 inside clusters", &invalid}, {"surrogates in UTF-8", &surrogates}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const auto t0 = std::chrono::steady_clock::now();
        const int w = tr_text_width(e, f, PX, c.s->data(), c.s->size());
        EXPECT_GE(w, 0);
        EXPECT_LE(tr_hit(e, f, PX, c.s->data(), c.s->size(), w / 2), c.s->size());
        tr_begin(e, W, H, grey);
        EXPECT_EQ(tr_text(e, f, PX, c.s->data(), c.s->size(), 0, 0, white, all), w);
        EXPECT_GE(tr_end(e), 0);
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 20.0);
    }
    // The short ones are drawn as the oracle draws them (U+FFFD for each bad sequence).
    const std::vector<const shaped_font *> fonts = {&ref(sans), &ref(arabic), &ref(hebrew)};
    for (const std::string *s : std::vector<const std::string *>{&invalid, &surrogates, &nested}) {
        canvas want(W, H, grey);
        tr_begin(e, W, H, grey);
        tr_text(e, f, PX, s->data(), s->size(), 5, 5, white, all);
        draw_shaped(want, shape_reference(fonts, *s, PX), PX, 5, 5, tr_baseline(e, f, PX), white, all);
        tr_end(e);
        EXPECT_EQ(compare(frame_back(), want.picture()), "");
    }
}

// Lines within a width, checked against libunibreak called here and each line shaped alone by the
// oracle: the lines cover the text; each ends at an opportunity (or a mandatory break) and fits,
// and the next opportunity would not have fitted; a line with no opportunity that fits ends at a
// cluster boundary of the shaped text, with as many clusters as fit; no line feed inside a line.
TEST_F(Shape, LinesBreakAtOpportunitiesWithinTheWidth)
{
    struct {
        const std::string *font;
        const char *text;
        int width;
    } cases[] = {
        {&sans, "All human beings are born free and equal in dignity and rights. They are endowed with reason and conscience.", 150},
        {&sans, "All human beings are born free and equal in dignity and rights. They are endowed with reason and conscience.", 333},
        {&sans, "Pneumonoultrami\x63roscopicsilicovolcanoconiosis is one word, e\xcc\x81" "e\xcc\x81" "e\xcc\x81" "e\xcc\x81" "e\xcc\x81" "e\xcc\x81 too", 60},
        {&sans, "first line\nsecond line\n\nfourth", 1000},
        {&sans, "no room: every cluster alone", 0},
        {&wqy, "\xe4\xba\xba\xe4\xba\xba\xe7\x94\x9f\xe8\x80\x8c\xe8\x87\xaa\xe7\x94\xb1\xef\xbc\x8c\xe5\x9c\xa8\xe5\xb0\x8a\xe4\xb8\xa5\xe5\x92\x8c\xe6\x9d\x83\xe5\x88\xa9\xe4\xb8\x8a\xe4\xb8\x80\xe5\xbe\x8b\xe5\xb9\xb3\xe7\xad\x89\xe3\x80\x82", 100},
        {&arabic, "\xd9\x8a\xd9\x88\xd9\x84\xd8\xaf \xd8\xac\xd9\x85\xd9\x8a\xd8\xb9 \xd8\xa7\xd9\x84\xd9\x86\xd8\xa7\xd8\xb3 \xd8\xa3\xd8\xad\xd8\xb1\xd8\xa7\xd8\xb1\xd9\x8b\xd8\xa7 \xd9\x85\xd8\xaa\xd8\xb3\xd8\xa7\xd9\x88\xd9\x8a\xd9\x86 \xd9\x81\xd9\x8a \xd8\xa7\xd9\x84\xd9\x83\xd8\xb1\xd8\xa7\xd9\x85\xd8\xa9 \xd9\x88\xd8\xa7\xd9\x84\xd8\xad\xd9\x82\xd9\x88\xd9\x82", 120},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.text) + " in " + std::to_string(c.width));
        tr_font *f = open(*c.font);
        ASSERT_NE(f, nullptr);
        const std::string s = c.text;
        const std::vector<const shaped_font *> fonts = {&ref(*c.font)};
        std::vector<char> rules(s.size());
        set_linebreaks_utf8((const utf8_t *)s.data(), s.size(), nullptr, rules.data());
        std::set<size_t> clusters = {s.size()};
        for (const shaped_glyph &g : shape_reference(fonts, s, PX).glyphs)
            clusters.insert(g.cluster);
        for (size_t i = 0; i < s.size(); i++)
            if ((unsigned char)s[i] < 32)
                clusters.insert(i), clusters.insert(i + 1);
        auto opportunity = [&](size_t p) {
            return clusters.count(p) && (p == s.size() || rules[p - 1] == LINEBREAK_ALLOWBREAK || rules[p - 1] == LINEBREAK_MUSTBREAK);
        };
        auto width64 = [&](size_t a, size_t p) {
            while (p > a && ((unsigned char)s[p - 1] == ' ' || (unsigned char)s[p - 1] < 32))
                p--;
            long long sum = 0;
            for (const shaped_glyph &g : shape_reference(fonts, s.substr(a, p - a), PX).glyphs)
                sum += g.adv64;
            return sum;
        };
        const long long limit = 64LL * c.width;
        std::vector<size_t> ends(s.size() + 1);
        const size_t n = tr_break_lines(e, f, PX, s.data(), s.size(), c.width, ends.data(), ends.size());
        ASSERT_GE(n, 1u);
        ASSERT_EQ(ends[n - 1], s.size());
        for (size_t i = 0, a = 0; i < n; a = ends[i++]) {
            const size_t end = ends[i];
            SCOPED_TRACE("line " + std::to_string(i) + ": " + s.substr(a, end - a));
            ASSERT_GT(end, a);
            for (size_t p = a + 1; p < end; p++)
                EXPECT_FALSE(rules[p - 1] == LINEBREAK_MUSTBREAK) << "a mandatory break inside, at " << p;
            const bool mandatory = end < s.size() && rules[end - 1] == LINEBREAK_MUSTBREAK;
            size_t next = end + 1;
            while (next <= s.size() && !opportunity(next))
                next++;
            if (opportunity(end) && width64(a, end) <= limit) {
                if (!mandatory && next <= s.size()) {
                    EXPECT_GT(width64(a, next), limit) << "the line could have reached " << next;
                }
                continue;
            }
            // Broken by clusters: no opportunity of the line fits, the end is a cluster's edge, and
            // one more cluster would not fit (or it is a single cluster).
            EXPECT_TRUE(clusters.count(end)) << "ends inside a cluster at " << end;
            for (size_t p = a + 1; p <= end; p++)
                EXPECT_FALSE(opportunity(p) && width64(a, p) <= limit && p != end) << "an opportunity fit at " << p;
            const auto more = clusters.upper_bound(end);
            if (width64(a, end) <= limit) {
                if (more != clusters.end()) {
                    EXPECT_GT(width64(a, *more), limit);
                }
            } else {
                EXPECT_EQ(*clusters.upper_bound(a), end) << "more than one cluster past the width";
            }
        }
    }
    tr_font *f = open(sans);
    size_t two[2] = {0, 0};
    const std::string words = "one two three four five six";
    const size_t n = tr_break_lines(e, f, PX, words.data(), words.size(), 40, two, 2);
    EXPECT_GT(n, 2u);  // the count of every line, two of them written
    EXPECT_GT(two[1], two[0]);
    EXPECT_EQ(tr_break_lines(e, f, PX, "", 0, 100, two, 2), 0u);
    EXPECT_EQ(tr_break_lines(e, f, PX, words.data(), words.size(), 100, nullptr, 5), 0u);
}

// A text that stresses the breaker: a word of 100,000 marks, 100,000 narrow words, invalid UTF-8:
// bounded, covering the text.
TEST_F(Shape, HostileLinesAreBounded)
{
    tr_font *f = open(sans);
    ASSERT_NE(f, nullptr);
    std::string marks = "e", words, invalid;
    for (int i = 0; i < 100000; i++) {
        marks += "\xcc\x81";
        words += "a ";
        invalid += i % 3 ? "\xff" : "\xe2\x80";
    }
    for (const std::string *s : std::vector<const std::string *>{&marks, &words, &invalid}) {
        const auto t0 = std::chrono::steady_clock::now();
        std::vector<size_t> ends(s->size() + 1);
        const size_t n = tr_break_lines(e, f, PX, s->data(), s->size(), 30, ends.data(), ends.size());
        ASSERT_GE(n, 1u);
        EXPECT_EQ(ends[n - 1], s->size());
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 30.0);
    }
}

// Colour emoji from a fallback of colour bitmaps (CBDT/CBLC): each glyph's PNG, as HarfBuzz gives
// it, decoded and resized to its box, in its own colours beside the text, in the same frame and
// draw; sequences through the font's own substitutions: a ZWJ sequence, a family, a skin tone, a
// flag, a heart and a keycap asked for with U+FE0F.
TEST_F(Shape, ColourEmojiSequences)
{
    tr_font *f = open(sans, {emoji.c_str()});
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(tr_fallback_result(f, 0), TR_OK);
    const shaped_font &colour = ref(emoji);
    ASSERT_TRUE(colour.colour);
    const std::vector<const shaped_font *> fonts = {&ref(sans), &colour};
    const std::string coder = "\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x92\xbb";  // woman, ZWJ, laptop
    EXPECT_EQ(shape_reference(fonts, coder, PX).glyphs.size(), 1u) << "the fixture's sequence is not one glyph";
    const char *lines[] = {
        "Hi \xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x92\xbb and \xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7!",
        "\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd \xf0\x9f\x87\xab\xf0\x9f\x87\xb7 \xe2\x9d\xa4\xef\xb8\x8f 1\xef\xb8\x8f\xe2\x83\xa3 \xe2\x98\xba end",
    };
    canvas want(W, H, grey);
    tr_begin(e, W, H, grey);
    tr_fill(e, {0, 0, 200, 30}, {30, 90, 220, 255}, all);
    want.fill({0, 0, 200, 30}, {30, 90, 220, 255}, all);
    for (size_t i = 0; i < std::size(lines); i++) {
        SCOPED_TRACE(lines[i]);
        const int y = 4 + (int)i * 40;
        const int end = tr_text(e, f, PX, lines[i], strlen(lines[i]), 6, y, white, all);
        EXPECT_EQ(end, draw_shaped(want, shape_reference(fonts, lines[i], PX), PX, 6, y, tr_baseline(e, f, PX), white, all));
    }
    EXPECT_EQ(tr_end(e), 1);
    EXPECT_EQ(compare(frame_back(), want.picture()), "");
}

// Frames with and without colour glyphs in turn, and a frame of fills alone between them: each
// frame's pixels the oracle's, whichever way the engine draws the one before.
TEST_F(Shape, FramesWithAndWithoutColourGlyphsInTurn)
{
    tr_font *f = open(sans, {emoji.c_str()});
    ASSERT_NE(f, nullptr);
    const std::vector<const shaped_font *> fonts = {&ref(sans), &ref(emoji)};
    const std::string text = "plain text, no emoji", with = "a \xf0\x9f\x98\x80 b \xe2\x9d\xa4\xef\xb8\x8f c";
    const struct {
        const char *name;
        std::vector<const std::string *> lines;
    } frames[] = {
        {"colour first", {&with}},     {"text alone after colour", {&text}}, {"fills alone", {}},
        {"both, text first", {&text, &with}}, {"text alone again", {&text}}, {"colour alone", {&with}},
    };
    for (const auto &fr : frames) {
        SCOPED_TRACE(fr.name);
        canvas want(W, H, grey);
        tr_begin(e, W, H, grey);
        tr_fill(e, {10, 100, 50, 20}, gold, all);
        want.fill({10, 100, 50, 20}, gold, all);
        for (size_t i = 0; i < fr.lines.size(); i++) {
            const std::string &l = *fr.lines[i];
            const int y = 4 + (int)i * 40;
            tr_text(e, f, PX, l.data(), l.size(), 6, y, white, all);
            draw_shaped(want, shape_reference(fonts, l, PX), PX, 6, y, tr_baseline(e, f, PX), white, all);
        }
        EXPECT_EQ(tr_end(e), 1);
        EXPECT_EQ(compare(frame_back(), want.picture()), "");
    }
}

// Colour bitmaps that lie: every PNG of the font made to claim 60,000 x 60,000 pixels, or its
// bytes past the headers overwritten: no image (nothing drawn, no box held), the text around them
// drawn, in bounded time.
TEST_F(Shape, DamagedColourBitmapsDrawNothing)
{
    const test::font_bytes good = test::read_bytes(emoji);
    ASSERT_FALSE(good.empty());
    for (int damage = 0; damage < 2; damage++) {
        SCOPED_TRACE(damage ? "PNG data overwritten" : "60,000 x 60,000 PNGs");
        std::vector<unsigned char> bad(good.begin(), good.end());
        int pngs = 0;
        for (size_t i = 0; i + 16 < bad.size(); i++)
            if (memcmp(&bad[i], "IHDR", 4) == 0) {
                pngs++;
                if (damage == 0) {
                    const unsigned char big[8] = {0, 0, 0xEA, 0x60, 0, 0, 0xEA, 0x60};
                    memcpy(&bad[i + 4], big, 8);
                } else {
                    memset(&bad[i + 4], 0xFF, 13);
                }
            }
        ASSERT_GT(pngs, 100);
        test::TempDir dir;
        const std::string path = dir.file("emoji.ttf");
        test::write_text(path, std::string(bad.begin(), bad.end()));
        tr_font *f = open(sans, {path.c_str()});
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(tr_fallback_result(f, 0), TR_OK);
        const std::string s = "a\xf0\x9f\x98\x80\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd b";
        const auto t0 = std::chrono::steady_clock::now();
        tr_begin(e, W, H, grey);
        const int end = tr_text(e, f, PX, s.data(), s.size(), 0, 0, white, all);
        tr_end(e);
        const test::Picture got = frame_back();
        const int from = tr_text_width(e, f, PX, "a", 1), to = end - tr_text_width(e, f, PX, " b", 2);
        EXPECT_GT(to - from, 2 * PX) << "the emoji keep their advances";
        int drawn = 0;
        for (int y = 0; y < tr_line_height(e, f, PX); y++)
            for (int x = from + 1; x < to - 1; x++)
                drawn += memcmp(got.at(x, y), got.at(W - 1, H - 1), 3) != 0;
        EXPECT_EQ(drawn, 0) << "pixels drawn where the damaged emoji stand";
        EXPECT_GT(tr_get_stats(e).glyphs_in_use, 3u);
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 20.0);
    }
}

// Fonts whose lookups never take a printable ASCII glyph (Go Mono, IPA Gothic) have their ASCII
// runs mapped and advanced without HarfBuzz: the same pixels as HarfBuzz's shaping, ligatures on
// and off, and beside a run HarfBuzz shapes.
TEST_F(Shape, PlainAsciiRunsMatchHarfBuzz)
{
    const std::string go = "/usr/share/fonts/fonts-go/Go-Mono.ttf";
    const std::string s = "The quick brown fox jumps over the lazy dog 0123456789 !\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~ fi",
                      mixed = "ASCII then \xc3\xa9\xcc\x81 and back";
    for (const std::string *font : {&go, &ipa}) {
        SCOPED_TRACE(*font);
        for (bool lig : {true, false}) {
            tr_font *f = open(*font, {}, lig);
            ASSERT_NE(f, nullptr);
            canvas want(W, H, grey);
            tr_begin(e, W, H, grey);
            tr_text(e, f, PX, s.data(), s.size(), 2, 2, white, all);
            tr_text(e, f, PX, mixed.data(), mixed.size(), 2, 40, white, all);
            draw_shaped(want, shape_reference({&ref(*font)}, s, PX, TR_DIR_AUTO, lig), PX, 2, 2, tr_baseline(e, f, PX), white, all);
            draw_shaped(want, shape_reference({&ref(*font)}, mixed, PX, TR_DIR_AUTO, lig), PX, 2, 40, tr_baseline(e, f, PX), white, all);
            tr_end(e);
            EXPECT_EQ(compare(frame_back(), want.picture()), "") << "ligatures " << lig;
        }
    }
}

}  // namespace
