// Text layout: the quads that a text becomes, with the delivered font.
#include "font.hpp"
#include "gl_support.hpp"
#include "ren_private.hpp"

#include <cstring>

namespace {

using test::Renderer;

// Checks the vertices that text turns into, first for single glyphs with made-up records, then for
// whole strings in the delivered font. The fixture starts the renderer and measures one column and
// one line; each test lays out a text, and every quad on the font stack is compared with one
// rebuilt from the glyph's cached record and its expected pen position. The last tests go through
// the full render call, which also prints the text, draws it and empties the stack but keeps its
// memory. This sample gives 11 + 20 = 31 glyphs; the line feed gives none.
const char program_text[] = "Ciao Mamma!\nprova: òçà°ù§|¬³¼$£ì";

v_text vtx(int x, int y, int u, int v)
{
    v_text e{};
    e.pos.x = x, e.pos.y = y, e.uv.u = u, e.uv.v = v;
    return e;
}

// Comparing vertices as strings makes a failed check print both sets of coordinates, and needs no
// equality operator on the vertex type.
std::string show(const v_text &e)
{
    return "(" + std::to_string(e.pos.x) + ", " + std::to_string(e.pos.y) + "; " +
           std::to_string(e.uv.u) + ", " + std::to_string(e.uv.v) + ")";
}

TEST(GlyphQuad, SixVerticesTwoTrianglesAndTheAdvance)
{
    // The values are codepoint, u, v, width, height, advance, x offset and y offset. From pen (0,
    // 0) the quad spans x 1 to 9 and y 5 to 17, and the texture area u 40 to 48 and v 0 to 12.
    const font_glyph g = {'x', 40, 0, 8, 12, 10, 1, 5};
    vtstack s = vtstack_init();
    EXPECT_EQ(ren_push_glyph(&s, &g, 0, 0), 10) << "the pen moves by the advance alone";
    // Both triangles share the diagonal from bottom left to top right; y and v both grow
    // downwards, so the bottom edge carries the larger v.
    const v_text want[6] = {vtx(1, 17, 40, 12), vtx(9, 17, 48, 12), vtx(9, 5, 48, 0),
                            vtx(1, 17, 40, 12), vtx(9, 5, 48, 0),   vtx(1, 5, 40, 0)};
    ASSERT_EQ(s.idx, 6);
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(show(s.items[i]), show(want[i])) << i;
    vtstack_free(&s);
}

TEST(GlyphQuad, NegativeOffsetsMoveTheQuadLeftAndUp)
{
    // The record keeps offsets unsigned, so -1 is stored as its wrapped value and must act as -1
    // again when added to the pen: 10 - 1 = 9 for the left edge and 30 - 1 = 29 for the top.
    const font_glyph g = {'j', 0, 24, 5, 7, 12, (uint32_t)-1, (uint32_t)-1};
    vtstack s = vtstack_init();
    EXPECT_EQ(ren_push_glyph(&s, &g, 10, 30), 22);
    ASSERT_EQ(s.idx, 6);
    EXPECT_EQ(show(s.items[5]), show(vtx(9, 29, 0, 24)));
    EXPECT_EQ(show(s.items[1]), show(vtx(14, 36, 5, 31)));
    vtstack_free(&s);
}

// Layout with the delivered font, checked quad by quad against the glyph records.
class Layout : public Renderer {
protected:
    void SetUp() override
    {
        Renderer::SetUp();
        ASSERT_EQ(init(), 0) << ren_strerror();
        const font_glyph *m = font_get_glyph_texture(ren.font, 'M', nullptr);
        ASSERT_NE(m, nullptr);
        a = (int)m->a;
        line = (int)ren.font->glyph_max_h;
    }
    void TearDown() override
    {
        // A bare ren_layout_text leaves its quads on the stack, while ren_render_text empties it.
        vtstack_clear(&ren.font_stack);
        Renderer::TearDown();
    }
    // Returns a copy of the record. A missing glyph is reported with EXPECT, because ASSERT cannot
    // be used in a function that returns a value, and the zeroed record lets the test go on
    // without touching null.
    font_glyph record(uint32_t cp)
    {
        const font_glyph *g = font_get_glyph_texture(ren.font, cp, nullptr);
        EXPECT_NE(g, nullptr) << cp;
        return g ? *g : font_glyph{};
    }
    // Quad i is the glyph of cp anchored at pen (gx, gy).
    void expect_quad(int i, uint32_t cp, int gx, int gy)
    {
        // Quad i fills vertices 6i to 6i + 5, so this guards the reads below. A failure returns
        // from this helper only, and the calling test goes on.
        ASSERT_GE(ren.font_stack.idx, 6 * (i + 1)) << "quad " << i;
        font_glyph g = record(cp);
        // The expected quad is built from this same record, so a record belonging to another glyph
        // could go unnoticed without this check.
        EXPECT_EQ(g.codepoint, cp);
        int L = gx + (int)g.x, T = gy + (int)g.y, R = L + (int)g.w, B = T + (int)g.h;
        int uL = (int)g.u, vT = (int)g.v, uR = uL + (int)g.w, vB = vT + (int)g.h;
        const v_text want[6] = {vtx(L, B, uL, vB), vtx(R, B, uR, vB), vtx(R, T, uR, vT),
                                vtx(L, B, uL, vB), vtx(R, T, uR, vT), vtx(L, T, uL, vT)};
        for (int k = 0; k < 6; k++)
            EXPECT_EQ(show(ren.font_stack.items[6 * i + k]), show(want[k]))
                << "quad " << i << " (U+" << std::hex << cp << std::dec << ") vertex " << k;
    }
    int a = 0, line = 0;
};

TEST_F(Layout, ProgramTextIsThirtyOneQuadsOnTwoLines)
{
    ASSERT_EQ(ren_layout_text(program_text, 0, 0), 0);
    EXPECT_EQ(ren.font_stack.idx, 186);
    // UTF-32 literals hold one element per codepoint, so the index is also the column; in UTF-8
    // the accented letters take two bytes and would shift it.
    const char32_t first[] = U"Ciao Mamma!";
    const char32_t second[] = U"prova: òçà°ù§|¬³¼$£ì";
    int q = 0;
    for (int i = 0; first[i]; i++)
        expect_quad(q++, first[i], i * a, 0);
    for (int i = 0; second[i]; i++)
        expect_quad(q++, second[i], i * a, line);
    EXPECT_EQ(q, 31);
}

// Each case: a text at an origin, and the glyphs it must give with their pen positions in
// columns of the monospace advance and in lines.
struct LayoutCase {
    const char *name;
    const char *text;
    int x, y;
    std::vector<std::tuple<char32_t, int, int>> glyphs;  // codepoint, column, line
};

TEST_F(Layout, ControlCharactersAndLines)
{
    // The string after \x7f is split because a hex escape takes in every hex digit that follows,
    // and B is one.
    const LayoutCase cases[] = {
        {"space is a glyph", "A B", 0, 0, {{'A', 0, 0}, {' ', 1, 0}, {'B', 2, 0}}},
        {"tab draws and moves nothing", "A\tB", 0, 0, {{'A', 0, 0}, {'B', 1, 0}}},
        {"other controls likewise", "A\x01\x1b\x7f" "B", 0, 0, {{'A', 0, 0}, {'B', 1, 0}}},
        {"carriage return goes back to x", "AB\rC", 0, 0, {{'A', 0, 0}, {'B', 1, 0}, {'C', 0, 0}}},
        {"each line feed moves one line down", "A\n\nB", 0, 0, {{'A', 0, 0}, {'B', 0, 2}}},
        {"lines follow the origin", "A\nB", 10, 50, {{'A', 0, 0}, {'B', 0, 1}}},
        {"CR LF", "AB\r\nC", 7, 0, {{'A', 0, 0}, {'B', 1, 0}, {'C', 0, 1}}},
        {"U+0085 is a glyph", "\xc2\x85", 0, 0, {{0x85, 0, 0}}},
        {"U+20AC is a glyph", "A\xe2\x82\xac", 0, 0, {{'A', 0, 0}, {0x20AC, 1, 0}}},
        {"a malformed byte is U+FFFD", "A\xff" "B", 0, 0, {{'A', 0, 0}, {0xFFFD, 1, 0}, {'B', 2, 0}}},
        {"empty text", "", 0, 0, {}},
    };
    for (const LayoutCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Nothing clears the stack between cases, so each layout must start from an empty one, or
        // the count below would include the quads of the case before.
        ASSERT_EQ(ren_layout_text(c.text, c.x, c.y), 0);
        // The layout has put every glyph in the cache: the records below are hits.
        EXPECT_EQ(ren.font_stack.idx, 6 * (int)c.glyphs.size());
        int q = 0;
        for (const auto &[cp, col, ln] : c.glyphs) {
            font_glyph g = record(cp);
            // Every glyph of a monospace font advances alike, so columns give the pen.
            EXPECT_EQ((int)g.a, a) << "U+" << std::hex << (uint32_t)cp;
            expect_quad(q++, cp, c.x + col * a, c.y + ln * line);
        }
    }
}

TEST_F(Layout, RenderPrintsTheTextAndEmptiesTheStack)
{
    testing::internal::CaptureStdout();
    EXPECT_EQ(ren_render_text(program_text, 0, 0, 100, 100, 12), 0);
    EXPECT_EQ(ren_render_text("", 0, 0, 1, 1, 99), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              std::string("rendering text: ") + program_text + "\nrendering text: \n");
    EXPECT_EQ(ren.font_stack.idx, 0);
}

TEST_F(Layout, RedrawingTheSameTextAllocatesNothing)
{
    ASSERT_EQ(ren_render_text(program_text, 0, 0, 100, 100, 12), 0);
    // The first render has grown the stack to its full need, so the same pointer and capacity
    // after the loop show that it was not grown again.
    const v_text *items = ren.font_stack.items;
    int size = ren.font_stack.size;
    testing::internal::CaptureStdout();
    for (int i = 0; i < 20; i++)  // enough to cross the cache's clearing of marks
        ASSERT_EQ(ren_render_text(program_text, 0, 0, 100, 100, 12), 0);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(ren.font_stack.items, items);
    EXPECT_EQ(ren.font_stack.size, size);
    // 186 vertices need 24 steps of 8, as 23 steps give only 184.
    EXPECT_EQ(size, 192) << "grown 8 vertices at a time to hold 186";
}

TEST_F(Layout, SizeArgumentsChangeNothing)
{
    testing::internal::CaptureStdout();
    ASSERT_EQ(ren_render_text(program_text, 0, 0, 100, 100, 12), 0);
    // The index is back at 0 after a render, but the vertices are still in the buffer. They are
    // copied because the next render writes over the same memory.
    std::vector<v_text> a1(ren.font_stack.items, ren.font_stack.items + 186);
    // The picture has to be read before the second render draws into the same back buffer.
    test::Picture p1 = test::read_back_buffer(500, 500);
    ASSERT_EQ(ren_render_text(program_text, 0, 0, 1, 1, 99), 0);
    std::vector<v_text> a2(ren.font_stack.items, ren.font_stack.items + 186);
    test::Picture p2 = test::read_back_buffer(500, 500);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(memcmp(a1.data(), a2.data(), 186 * sizeof(v_text)), 0);
    EXPECT_EQ(p1.rgb, p2.rgb);
}

}  // namespace
