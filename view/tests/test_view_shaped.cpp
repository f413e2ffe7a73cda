// Shaped text in the grid without a window: clusters (against grep -P's \X, PCRE2's own grapheme
// clusters), each cluster's columns, the visual order of a line's clusters (against FriBidi
// called here), and the fallback fonts chosen for emoji and for a character set that claims
// more than its font has (against fontconfig's own listing).
#include "fontpick.hpp"
#include "layout.hpp"
#include "support.hpp"
#include "visual.hpp"

#include <fribidi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace {

std::string run(const std::string &cmd)
{
    FILE *p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[4096];
    for (size_t n; p && (n = fread(buf, 1, sizeof buf, p)) > 0;)
        out.append(buf, n);
    if (p)
        pclose(p);
    return out;
}

// The grapheme clusters of s as grep -oP '\X' cuts them (s holds no line feed).
std::vector<std::string> grep_clusters(const std::string &s)
{
    test::TempDir t;
    std::ofstream(t.file("in")) << s << "\n";
    const std::string out = run("LC_ALL=C.UTF-8 grep -oP '\\X' " + t.file("in"));
    std::vector<std::string> parts;
    for (size_t at = 0; at < out.size();) {
        const size_t nl = out.find('\n', at);
        parts.push_back(out.substr(at, nl - at));
        at = nl + 1;
    }
    return parts;
}

// The grid as textview's frame has it: a column of 10 pixels, ASCII one, others by their columns.
int grid_advance(const void *, uint32_t cp) { return layout_columns(cp) * 10; }

std::vector<std::string> clusters_of(const std::string &s, const layout_metrics &m)
{
    std::vector<std::string> out;
    for (size_t i = 0; i < s.size();) {
        int w;
        const size_t n = layout_cluster(s.data() + i, s.size() - i, m, &w);
        out.push_back(s.substr(i, n));
        i += n;
    }
    return out;
}

const std::string e_acute = "e\xcc\x81", smile = "\xf0\x9f\x98\x80", heart = "\xe2\x9d\xa4",
                  vs16 = "\xef\xb8\x8f", thumb_tone = "\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd",
                  family = "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7",
                  flag_fr = "\xf0\x9f\x87\xab\xf0\x9f\x87\xb7", flag_de = "\xf0\x9f\x87\xa9\xf0\x9f\x87\xaa",
                  keycap = "1\xef\xb8\x8f\xe2\x83\xa3", copyright = "\xc2\xa9", kanji = "\xe6\x97\xa5",
                  shalom = "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d", olam = "\xd7\xa2\xd7\x95\xd7\x9c\xd7\x9d",
                  marhaba = "\xd9\x85\xd8\xb1\xd8\xad\xd8\xa8\xd8\xa7",
                  hebrew_point = "\xd7\xa9\xd7\x81";  // shin and its dot: one cluster

// Each line is cut where grep's \X cuts it, a hit never lands inside a cluster, and the columns
// are the grid's: a wide character or an emoji sequence two, a base with its marks one.
TEST(ViewClusters, CutAsGrepCutsAndEmojiSequencesTakeTwoColumns)
{
    const struct {
        std::string text;
        size_t columns;
    } cases[] = {
        {"a" + e_acute + "b", 3},
        {smile + "x", 3},
        {heart + " " + heart + vs16, 4},        // text form one column, U+FE0F's emoji two
        {thumb_tone, 2},                          // not 2 + 2
        {family + "!", 3},                        // one picture, not three
        {flag_fr + "x", 3},
        {keycap + copyright, 3},
        {kanji + e_acute, 3},
        {shalom + " " + hebrew_point, 6},
    };
    const layout_metrics m = layout_metrics_of(grid_advance);
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        const std::vector<std::string> want = grep_clusters(c.text);
        ASSERT_EQ(clusters_of(c.text, m), want);
        EXPECT_EQ(layout_column(c.text.data(), c.text.size(), c.text.size()), c.columns);
        std::vector<layout_piece> pieces;
        layout_line(c.text.data(), c.text.size(), m, 1 << 30, &pieces);
        // A hit in each cluster's right half is the next one's start, in its left half its own.
        size_t at = 0;
        for (const std::string &k : want) {
            const int x = layout_x_of(c.text.data(), c.text.size(), pieces, m, at);
            const int w = layout_x_of(c.text.data(), c.text.size(), pieces, m, at + k.size()) - x;
            EXPECT_EQ(layout_hit(c.text.data(), c.text.size(), pieces, m, x + w * 3 / 4), at + k.size()) << k;
            EXPECT_EQ(layout_hit(c.text.data(), c.text.size(), pieces, m, x + w / 4), at) << k;
            // An offset inside the cluster: its start, or with after its end.
            if (k.size() > 1) {
                EXPECT_EQ(layout_x_of(c.text.data(), c.text.size(), pieces, m, at + 1), x);
                EXPECT_EQ(layout_x_of(c.text.data(), c.text.size(), pieces, m, at + 1, true), x + w);
            }
            at += k.size();
        }
    }
    // Regional indicators pair off: two flags are two clusters (PCRE2's \X here keeps a run of
    // them together, against Unicode's rule for them, so it is no oracle for this one).
    const std::string flags = flag_fr + flag_de;
    EXPECT_EQ(clusters_of(flags, m), (std::vector<std::string>{flag_fr, flag_de}));
    EXPECT_EQ(layout_column(flags.data(), flags.size(), flags.size()), 4u);
}

// A long line is cut only between clusters: wherever a cut is asked for inside a ZWJ sequence
// or a base with its marks, the boundary given is grep's next one.
TEST(ViewClusters, ALongLineIsCutBetweenClusters)
{
    const std::string unit = "ab" + family + e_acute + "\xd7\xa9\xd7\x81" + thumb_tone + " ";
    std::string line;
    while (line.size() < 3 * LAYOUT_CLUSTER_LOOKBACK)
        line += unit;
    std::vector<size_t> ends;  // grep's cluster ends
    size_t at = 0;
    for (const std::string &k : grep_clusters(line))
        ends.push_back(at += k.size());
    ASSERT_EQ(at, line.size());
    for (size_t cut = 0; cut < line.size(); cut++) {
        if (((unsigned char)line[cut] & 0xC0) == 0x80)
            continue;
        const size_t want = cut == 0 ? 0 : *std::lower_bound(ends.begin(), ends.end(), cut);
        ASSERT_EQ(layout_cluster_boundary(line.data(), line.size(), cut), want) << cut;
    }
}

// FriBidi's own answer for a line: the paragraph's direction as it resolves it from the first
// strong character (isolates passed over), and the visual position of each codepoint (log2vis,
// which applies the rules for trailing white space and reordering itself).
struct Bidi {
    bool rtl;
    std::vector<FriBidiStrIndex> l2v;
};
Bidi fribidi_of(const std::string &s)
{
    FriBidiChar u[256];
    const FriBidiStrIndex n = fribidi_charset_to_unicode(FRIBIDI_CHAR_SET_UTF8, s.data(), (FriBidiStrIndex)s.size(), u);
    FriBidiParType base = FRIBIDI_PAR_ON;
    std::vector<FriBidiChar> vis((size_t)n + 1);
    std::vector<FriBidiStrIndex> l2v((size_t)n);
    EXPECT_NE(fribidi_log2vis(u, n, &base, vis.data(), l2v.data(), nullptr, nullptr), 0);
    return {base == FRIBIDI_PAR_RTL, l2v};
}

// The clusters of each line placed left to right as FriBidi orders their codepoints: pure left to
// right, pure right to left, numbers and Latin in Hebrew, brackets, marks over their bases and
// emoji sequences inside right-to-left text, Arabic; each cluster in its own columns, together
// filling the run's width from its start.
TEST(ViewVisual, ClustersInFriBidisOrder)
{
    const std::string lines[] = {
        "plain text, 123.",
        shalom + " " + olam,
        shalom + " 123 abc!",
        "abc " + shalom + " 12 " + olam + " def",
        shalom + " (1) " + olam,
        hebrew_point + "\xd7\x91\xd6\xbc" + " x",
        shalom + " " + family + " " + flag_fr + " " + olam,
        marhaba + " 2027",
        "- " + shalom,  // no strong character before the Hebrew: right to left
        "12 abc " + shalom,
        "\xe2\x81\xa7" "abc\xe2\x81\xa9 " + shalom,  // an isolate's "abc" does not decide: right to left
    };
    const layout_metrics m = layout_metrics_of(grid_advance);
    for (const std::string &s : lines) {
        SCOPED_TRACE(s);
        const Bidi want = fribidi_of(s);
        const int dir = visual_direction(s.data(), s.size());
        EXPECT_EQ(dir == VISUAL_RTL, want.rtl);
        std::vector<visual_cell> cells;
        visual_cells(s.data(), s.size(), m, dir, 7, &cells);
        // Each cluster's first codepoint's visual place: the order the cells must have.
        std::vector<size_t> cp_at(s.size() + 1);  // byte offset -> codepoint index (the fixtures are valid UTF-8)
        for (size_t i = 0, k = 0; i < s.size(); i++)
            if (((unsigned char)s[i] & 0xC0) != 0x80)
                cp_at[i] = k++;
        // Zero-width cells (an isolate's marks) show nothing and take no hit: their place is free.
        std::vector<size_t> by_fribidi, by_x;
        for (size_t c = 0; c < cells.size(); c++)
            if (cells[c].w > 0)
                by_fribidi.push_back(c), by_x.push_back(c);
        std::sort(by_fribidi.begin(), by_fribidi.end(), [&](size_t a, size_t b) {
            return want.l2v[cp_at[cells[a].off]] < want.l2v[cp_at[cells[b].off]];
        });
        std::sort(by_x.begin(), by_x.end(), [&](size_t a, size_t b) { return cells[a].x < cells[b].x; });
        EXPECT_EQ(by_x, by_fribidi);
        int x = 7;
        for (size_t c : by_x) {
            EXPECT_EQ(cells[c].x, x);
            int w;
            layout_cluster(s.data() + cells[c].off, s.size() - cells[c].off, m, &w);
            EXPECT_EQ(cells[c].w, w);
            x += cells[c].w;
        }
        EXPECT_EQ((size_t)(x - 7) / 10, layout_column(s.data(), s.size(), s.size())) << "columns kept";
        EXPECT_EQ(visual_needed(s.data(), s.size(), dir), s != lines[0]);
    }
}

// Hostile lines (explicit embeddings and isolates left open, marks with no base, lone joiners,
// invalid and cut sequences, among Hebrew, Arabic, digits and emoji): the cells still cover the
// run once each, in order, and tile its width in some order; a hit anywhere in it is a cluster
// boundary of the run.
TEST(ViewVisual, AnyBytesGiveWholeCellsThatTileTheRun)
{
    const std::string pieces[] = {"a", " ", "1", "(", ")", ".", shalom, marhaba, "\xd9\xa3", "\xcc\x81",
                                  "\xe2\x80\x8d", vs16, "\xf0\x9f\x87\xab", family, "\xe2\x80\xab",
                                  "\xe2\x80\xae", "\xe2\x80\xac", "\xe2\x81\xa7", "\xe2\x81\xa9",
                                  "\xe2\x80\x8f", "\x80", "\xff", "\xe2\x82", "\xf0\x9f", kanji};
    const layout_metrics m = layout_metrics_of(grid_advance);
    uint32_t seed = 12345;
    auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
    for (int round = 0; round < 2000; round++) {
        std::string s;
        for (int n = (int)(next() % 40); n > 0; n--)
            s += pieces[next() % std::size(pieces)];
        SCOPED_TRACE(testing::PrintToString(s));
        const int dir = visual_direction(s.data(), s.size());
        std::vector<visual_cell> cells;
        visual_cells(s.data(), s.size(), m, dir, 0, &cells);
        size_t at = 0;
        int width = 0;
        std::vector<std::pair<int, int>> spans;
        std::set<size_t> bounds = {0};
        for (const visual_cell &c : cells) {
            ASSERT_EQ(c.off, at);
            ASSERT_GT(c.len, 0u);
            at += c.len;
            bounds.insert(at);
            width += c.w;
            spans.push_back({c.x, c.w});
        }
        ASSERT_EQ(at, s.size());
        std::sort(spans.begin(), spans.end());
        int x = 0;
        for (auto [cx, cw] : spans) {
            ASSERT_EQ(cx, x);
            x += cw;
        }
        ASSERT_EQ(x, width);
        for (int px = 0; px < width; px++) {
            const int64_t hit = visual_hit(cells, px);
            ASSERT_TRUE(hit >= 0 && bounds.count((size_t)hit)) << px;
        }
    }
}

// ---- fallback fonts

// The files fontconfig lists for a pattern.
std::vector<std::string> fc_files(const std::string &pattern)
{
    const std::string out = run("fc-list '" + pattern + "' file --format '%{file}\\n'");
    std::vector<std::string> files;
    for (size_t at = 0; at < out.size();) {
        const size_t nl = out.find('\n', at);
        files.push_back(out.substr(at, nl - at));
        at = nl + 1;
    }
    return files;
}

// An emoji comes from a colour font, wherever fontconfig's sorted list for the monospace font
// has one (a monochrome font with the same character comes first there); U+FE0F, asked for
// after a character that is text by default, brings the colour font too; a
// pictograph that is text by default (U+2764, U+00A9) from the list's order as before.
TEST(ViewFont, EmojiComeFromAColourFont)
{
    const std::vector<std::string> colour = fc_files(":charset=1f600:color=true");
    ASSERT_FALSE(colour.empty()) << "no colour emoji font installed";
    for (uint32_t cp : {0x1F600u, 0x1F44Du, 0xFE0Fu, 0x1F1EBu}) {
        fontpick_fallbacks fb;
        fb.spec = "monospace";
        fontpick_face got;
        ASSERT_TRUE(fontpick_covering(&fb, cp, &got)) << std::hex << cp;
        EXPECT_NE(std::find(colour.begin(), colour.end(), got.file), colour.end()) << std::hex << cp << ": " << got.file;
        fontpick_fallbacks_free(&fb);
    }
    fontpick_fallbacks fb;
    fb.spec = "monospace";
    fontpick_face got;
    ASSERT_TRUE(fontpick_covering(&fb, 0x2764, &got));
    EXPECT_EQ(std::find(colour.begin(), colour.end(), got.file), colour.end()) << got.file;
    fontpick_fallbacks_free(&fb);
}

// A configuration whose scan gives DejaVu Sans Mono's character set the Hebrew letters it has
// not: asked for alef, the choice passes it by (the font's own character map lacks it) and takes
// the next font that has it; for a letter it has, it is still the one.
TEST(ViewFont, ACharacterSetThatClaimsMoreThanTheFontHasIsPassedBy)
{
    test::TempDir t;
    const std::string liar = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf",
                      honest = "/usr/share/fonts/truetype/noto/NotoSansHebrew-Regular.ttf";
    ASSERT_TRUE(std::filesystem::exists(liar) && std::filesystem::exists(honest));
    std::filesystem::create_directory(t.file("fonts"));
    std::filesystem::copy_file(liar, t.file("fonts/liar.ttf"));
    std::filesystem::copy_file(honest, t.file("fonts/honest.ttf"));
    std::ofstream(t.file("fonts.conf"))
        << "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>\n"
        << "<dir>" << t.file("fonts") << "</dir>\n<cachedir>" << t.file("cache") << "</cachedir>\n"
        << "<match target=\"scan\"><test name=\"family\"><string>DejaVu Sans Mono</string></test>\n"
        << "<edit name=\"charset\" mode=\"assign\"><plus><name>charset</name><charset><range><int>0x05d0</int>"
        << "<int>0x05ea</int></range></charset></plus></edit></match>\n</fontconfig>\n";
    const char *was = getenv("FONTCONFIG_FILE");
    const std::string before = was ? was : "";
    setenv("FONTCONFIG_FILE", t.file("fonts.conf").c_str(), 1);
    // The fixture: fontconfig itself says the liar has alef, and lists it first.
    const std::string claims = run("fc-list ':charset=5d0' file --format '%{file}\\n' | sort");
    EXPECT_EQ(claims, t.file("fonts/honest.ttf") + "\n" + t.file("fonts/liar.ttf") + "\n");
    const std::string first = run("fc-match -s 'DejaVu Sans Mono' --format '%{file}\\n' | head -n1");
    EXPECT_EQ(first, t.file("fonts/liar.ttf") + "\n");
    fontpick_fallbacks fb;
    fb.spec = "DejaVu Sans Mono";
    fontpick_face got;
    EXPECT_TRUE(fontpick_covering(&fb, 0x5D0, &got));
    EXPECT_EQ(got.file, t.file("fonts/honest.ttf"));
    EXPECT_TRUE(fontpick_covering(&fb, 'A', &got));
    EXPECT_EQ(got.file, t.file("fonts/liar.ttf"));
    fontpick_fallbacks_free(&fb);
    if (was)
        setenv("FONTCONFIG_FILE", before.c_str(), 1);
    else
        unsetenv("FONTCONFIG_FILE");
}

}  // namespace
