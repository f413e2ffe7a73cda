/*
 * Checks the growable stacks of vertices that the renderer fills for a draw. Storage is allocated
 * on the first push and grows by eight slots when full; idx counts the used slots and size the
 * allocated ones. Clearing resets idx and keeps the storage, and popping an empty stack gives a
 * zeroed record. Most cases use the text stack through a fixture that frees it, and the last
 * repeats the main steps on the coloured one.
 */
#include "ren_stack.hpp"

#include <gtest/gtest.h>

namespace {

v_text vertex(int x, int y, int u, int v)
{
    v_text e{};
    e.pos.x = x, e.pos.y = y, e.uv.u = u, e.uv.v = v;
    return e;
}

bool is_zero(const v_text &e)
{
    return e.pos.x == 0 && e.pos.y == 0 && e.uv.u == 0 && e.uv.v == 0;
}

// Comparing bytes is enough because the record is four ints with no padding between them.
bool same(const v_text &a, const v_text &b)
{
    return memcmp(&a, &b, sizeof a) == 0;
}

// A stack that is freed at the end of each test.
class Stack : public ::testing::Test {
protected:
    // Runs even when an assertion has ended the test early, so the storage is released either way.
    void TearDown() override { vtstack_free(&s); }
    vtstack s = vtstack_init();
};

}  // namespace

TEST(VertexRecords, BothViewsNameTheSameInt)
{
    vec2_i p{};
    // Written through x and y and read through u and v: the two pairs of names share the same
    // storage.
    p.x = 7, p.y = -3;
    EXPECT_EQ(p.u, 7);
    EXPECT_EQ(p.v, -3);
}

TEST_F(Stack, FreshStackOwnsNothing)
{
    EXPECT_EQ(s.items, nullptr);
    EXPECT_EQ(s.size, 0);
    EXPECT_EQ(s.idx, 0);
    EXPECT_TRUE(is_zero(vtstack_pop(&s)));
    EXPECT_EQ(vtstack_clear(&s), 0);
    EXPECT_EQ(s.idx, 0);
}

TEST_F(Stack, GrowsByEightOnlyWhenFullWithZeroedSlots)
{
    struct Step { int pushes; int size; };
    // Cumulative pushes and the capacity expected after them.
    const Step steps[] = {{1, 8}, {8, 8}, {9, 16}, {16, 16}, {17, 24}};
    int pushed = 0;
    for (const Step &st : steps) {
        // pushed carries on from step to step, so the totals are cumulative: the ninth push takes
        // the size from 8 to 16, the seventeenth to 24.
        for (; pushed < st.pushes; pushed++) {
            v_text e = vertex(pushed + 1, 2, 3, 4);
            ASSERT_EQ(vtstack_push(&s, &e), 0);
        }
        EXPECT_EQ(s.size, st.size) << "after " << st.pushes << " pushes";
        EXPECT_EQ(s.idx, st.pushes);
        for (int i = s.idx; i < s.size; i++)
            EXPECT_TRUE(is_zero(s.items[i])) << "slot " << i;
        for (int i = 0; i < s.idx; i++)
            EXPECT_EQ(s.items[i].pos.x, i + 1) << "slot " << i;
    }
}

TEST_F(Stack, ClearKeepsStorageSoAFrameRepeatsWithoutGrowth)
{
    // 32 glyphs of six vertices.
    for (int i = 0; i < 192; i++) {
        v_text e = vertex(i, i, i, i);
        vtstack_push(&s, &e);
    }
    EXPECT_EQ(s.size, 192);
    EXPECT_EQ(s.idx, 192);
    // Kept to show later that the second round wrote into the same block.
    v_text *storage = s.items;

    EXPECT_EQ(vtstack_clear(&s), 0);
    EXPECT_EQ(s.idx, 0);
    EXPECT_EQ(s.size, 192);
    for (int i = 0; i < 192; i++) {
        // Negative values tell the second round's records from the first's, so slot 191 must end
        // as -191.
        v_text e = vertex(-i, 0, 0, 0);
        vtstack_push(&s, &e);
    }
    EXPECT_EQ(s.items, storage);
    EXPECT_EQ(s.size, 192);
    EXPECT_EQ(s.items[191].pos.x, -191);
}

TEST_F(Stack, PopReturnsLastInFirstOutThenZero)
{
    v_text a = vertex(1, 2, 3, 4), b = vertex(5, 6, 7, 8);
    vtstack_push(&s, &a);
    vtstack_push(&s, &b);
    EXPECT_TRUE(same(vtstack_pop(&s), b));
    EXPECT_TRUE(same(vtstack_pop(&s), a));
    EXPECT_TRUE(is_zero(vtstack_pop(&s)));
    EXPECT_EQ(s.idx, 0);
    EXPECT_EQ(s.size, 8);
}

TEST_F(Stack, PushOntoTheLastFreeSlotFillsWithoutGrowing)
{
    v_text e = vertex(9, 9, 9, 9);
    for (int i = 0; i < 7; i++)
        vtstack_push(&s, &e);
    v_text last = vertex(1, 1, 1, 1);
    vtstack_push(&s, &last);
    // The eighth push makes idx equal to size; growth waits for the next push.
    EXPECT_EQ(s.idx, s.size);
    EXPECT_EQ(s.size, 8);
    EXPECT_TRUE(same(vtstack_pop(&s), last));
}

TEST_F(Stack, NullArgumentsFailWithoutChange)
{
    v_text e = vertex(1, 1, 1, 1);
    vtstack_push(&s, &e);
    EXPECT_EQ(vtstack_push(&s, nullptr), -1);
    EXPECT_EQ(s.idx, 1);
    EXPECT_EQ(s.size, 8);
    EXPECT_EQ(vtstack_push(nullptr, &e), -1);
    EXPECT_EQ(vtstack_grow(nullptr, 8), -1);
    EXPECT_EQ(vtstack_clear(nullptr), -1);
    EXPECT_EQ(vtstack_free(nullptr), 0);
    EXPECT_TRUE(is_zero(vtstack_pop(nullptr)));
}

TEST_F(Stack, GrowthThatCannotBeMadeLeavesTheStackIntact)
{
    v_text e = vertex(4, 3, 2, 1);
    vtstack_push(&s, &e);
    v_text *items = s.items;
    // A step that is not positive, or one whose element count would not fit an int.
    EXPECT_EQ(vtstack_grow(&s, 0), -1);
    EXPECT_EQ(vtstack_grow(&s, -8), -1);
    // Added to the 8 slots already there, this step would overflow an int, so it must be refused
    // before any allocation.
    EXPECT_EQ(vtstack_grow(&s, __INT_MAX__), -1);
    EXPECT_EQ(s.items, items);
    EXPECT_EQ(s.size, 8);
    EXPECT_EQ(s.idx, 1);
    EXPECT_TRUE(same(s.items[0], e));
}

TEST(ColouredStack, BehavesLikeTheTextStack)
{
    vcstack c = vcstack_init();
    v_col e{};
    e.pos.x = 3, e.col.x = 0x00FF00;
    for (int i = 0; i < 9; i++)
        ASSERT_EQ(vcstack_push(&c, &e), 0);
    EXPECT_EQ(c.size, 16);
    EXPECT_EQ(c.idx, 9);
    EXPECT_EQ(vcstack_pop(&c).col.x, 0x00FF00);
    EXPECT_EQ(vcstack_clear(&c), 0);
    EXPECT_EQ(vcstack_pop(&c).pos.x, 0);
    // Growing directly adds slots to an empty stack as well: 16 + 8 = 24.
    EXPECT_EQ(vcstack_grow(&c, 8), 0);
    EXPECT_EQ(c.size, 24);
    EXPECT_EQ(vcstack_free(&c), 0);
}
