// The glyph slot cache: marks, the clear on every 256th mark, stale slots and a full map.
//
// The cache's state is module-level and starts at zero with the process. CTest runs every case
// in its own process, so each case below starts from program start; run directly, only the
// first case of a process runs and the others skip.
#include "cache.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <vector>

namespace {

bool cache_used_in_process = false;

class Cache : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (cache_used_in_process)
            GTEST_SKIP() << "needs a fresh process (run through ctest)";
        cache_used_in_process = true;
        cache_init();
    }
    void TearDown() override { cache_destroy(); }
};

// A record whose fields tell its codepoint and slot apart.
font_glyph glyph(uint32_t code, uint32_t slot = 0)
{
    return font_glyph{code, slot, slot + 1, 7, 9, 11, (uint32_t)-1, code + 3};
}

const font_glyph *insert(uint32_t code, uint32_t slot)
{
    font_glyph g = glyph(code, slot);
    return cache_insert(&g, slot);
}

void expect_same(const font_glyph *a, const font_glyph &b)
{
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->codepoint, b.codepoint);
    EXPECT_EQ(a->u, b.u);
    EXPECT_EQ(a->v, b.v);
    EXPECT_EQ(a->w, b.w);
    EXPECT_EQ(a->h, b.h);
    EXPECT_EQ(a->a, b.a);
    EXPECT_EQ(a->x, b.x);
    EXPECT_EQ(a->y, b.y);
}

}  // namespace

TEST_F(Cache, FillsLowestFreeSlots)
{
    EXPECT_EQ(cache_get(), 0u);
    const font_glyph *first = nullptr;
    for (uint32_t k = 0; k < 10; k++) {
        const font_glyph *r = insert(1000 + k, k);
        expect_same(r, glyph(1000 + k, k));
        if (k == 0)
            first = r;
        EXPECT_EQ(cache_get(), k + 1);
    }
    EXPECT_EQ(cache_search(1000), first);
    expect_same(cache_search(1009), glyph(1009, 9));
    EXPECT_EQ(cache_search(999), nullptr);
}

TEST_F(Cache, MarkedSlotIsRefusedWithoutChange)
{
    const font_glyph *a = insert('A', 3);
    EXPECT_EQ(insert('B', 3), nullptr);
    expect_same(a, glyph('A', 3));
    EXPECT_EQ(cache_search('B'), nullptr);
    EXPECT_EQ(cache_search('A'), a);
    EXPECT_EQ(cache_get(), 0u);
}

TEST_F(Cache, SlotBeyondTheArrayIsRefused)
{
    for (uint32_t slot : {512u, 513u, 1000u, UINT32_MAX}) {
        font_glyph g = glyph(500, slot);
        EXPECT_EQ(cache_insert(&g, slot), nullptr) << slot;
    }
    font_glyph zero = glyph(0, 5);
    EXPECT_EQ(cache_insert(&zero, 5), nullptr);
    EXPECT_EQ(cache_search(500), nullptr);
    EXPECT_EQ(cache_get(), 0u);

    // None of the refusals counted as a mark: the clear still comes on mark 256.
    insert('x', 0);
    for (int k = 2; k <= 255; k++)
        ASSERT_NE(cache_search('x'), nullptr);
    EXPECT_EQ(cache_get(), 1u);
    insert('y', 1);  // mark 256 wipes the mark of slot 0
    EXPECT_EQ(cache_get(), 0u);
}

TEST_F(Cache, MissesAndRefusalsMakeNoMark)
{
    insert('x', 0);                    // mark 1
    insert('a', 3);                    // mark 2
    EXPECT_EQ(insert('b', 3), nullptr);
    for (int k = 3; k <= 255; k++) {   // marks 3..255, with misses in between
        ASSERT_NE(cache_search('a'), nullptr);
        ASSERT_EQ(cache_search('q'), nullptr);
    }
    EXPECT_EQ(cache_get(), 1u);        // slot 0 still marked: no clear yet
    ASSERT_NE(cache_search('a'), nullptr);  // mark 256
    EXPECT_EQ(cache_get(), 0u);
    EXPECT_EQ(insert('z', 3), nullptr);     // the 256th mark set slot 3 again
}

// cache_slot names the slot of each record the cache hands out; cache_mark is a hit on a slot
// without the search: it counts towards the clear like one and changes no record.
TEST_F(Cache, MarkIsAHitOnItsSlot)
{
    const font_glyph *x = insert('x', 0);  // mark 1
    const font_glyph *a = insert('a', 3);  // mark 2
    EXPECT_EQ(cache_slot(x), 0u);
    EXPECT_EQ(cache_slot(a), 3u);
    EXPECT_EQ(cache_slot(cache_search('a')), 3u);  // mark 3
    const font_glyph copy = *a;
    for (const font_glyph *p : {(const font_glyph *)nullptr, &copy, x + CACHE_SLOTS,
                                (const font_glyph *)(const void *)((const char *)a + 4)})
        EXPECT_EQ(cache_slot(p), (uint32_t)CACHE_SLOTS);
    for (int k = 4; k <= 255; k++)
        cache_mark(3);
    EXPECT_EQ(cache_get(), 1u);  // slot 0 still marked: no clear yet
    cache_mark(3);               // mark 256 clears, then marks slot 3
    EXPECT_EQ(cache_get(), 0u);
    EXPECT_EQ(insert('z', 3), nullptr);
    expect_same(cache_search('a'), glyph('a', 3));
    EXPECT_EQ(cache_search('x'), x);  // cleared, still held
}

TEST_F(Cache, Mark256ClearsThenSetsItsOwnBit)
{
    for (uint32_t k = 0; k < 255; k++)
        ASSERT_NE(insert(2000 + k, k), nullptr);
    EXPECT_EQ(cache_get(), 255u);
    ASSERT_NE(insert(2255, 255), nullptr);  // mark 256
    EXPECT_EQ(cache_get(), 0u);
    EXPECT_EQ(insert(9, 255), nullptr);     // only slot 255 is marked

    // The cleared slots still hold their glyphs; a hit marks the slot again.
    expect_same(cache_search(2003), glyph(2003, 3));
    for (uint32_t k : {0u, 1u, 2u})
        ASSERT_NE(insert(3000 + k, k), nullptr);
    EXPECT_EQ(cache_get(), 4u);
}

TEST_F(Cache, ReusedSlotMakesTheOldCodepointMiss)
{
    const font_glyph *a = insert('A', 2);  // mark 1
    insert('F', 0);                        // mark 2
    for (int k = 3; k <= 256; k++)         // mark 256 clears, then marks slot 0
        ASSERT_NE(cache_search('F'), nullptr);
    EXPECT_EQ(cache_get(), 1u);

    const font_glyph *b = insert('B', 2);
    EXPECT_EQ(b, a);
    EXPECT_EQ(cache_search('A'), nullptr);
    expect_same(cache_search('B'), glyph('B', 2));

    const font_glyph *again = insert('A', cache_get());
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again - a, 1 - 2);  // slot 1
    EXPECT_EQ(cache_search('A'), again);
    EXPECT_EQ(cache_search('B'), b);
}

TEST_F(Cache, CopyOutlivesSlotReuse)
{
    font_glyph copy = *insert('A', 0);
    for (int k = 2; k <= 256; k++)
        ASSERT_NE(cache_search('A'), nullptr);  // mark 256 leaves slot 0 alone marked
    insert('B', 1);
    for (int k = 2; k <= 256; k++)
        ASSERT_NE(cache_search('B'), nullptr);  // clears slot 0
    ASSERT_NE(insert('C', 0), nullptr);
    expect_same(&copy, glyph('A', 0));
}

// Thousands of distinct codepoints, far more than the map's 512 buckets, mixed with hits.
// Every new codepoint goes where cache_get says; the scan never passes 256; and afterwards
// every codepoint still in a slot is found there while every evicted one misses.
TEST_F(Cache, ManyDistinctCodepointsKeepWorking)
{
    std::map<uint32_t, uint32_t> latest;     // codepoint -> slot it was last put in
    std::vector<uint32_t> in_slot(512, 0);   // slot -> codepoint it holds
    uint32_t seed = 12345;
    uint32_t next_code = 0x100;
    for (int step = 0; step < 20000; step++) {
        seed = seed * 1103515245u + 12345u;
        if (seed >> 30 == 0 && !latest.empty()) {  // a hit or stale miss on an older code
            uint32_t code = 0x100 + (seed >> 8) % (next_code - 0x100);
            const font_glyph *r = cache_search(code);
            auto it = latest.find(code);
            bool live = it != latest.end() && in_slot[it->second] == code;
            ASSERT_EQ(r != nullptr, live) << code;
            continue;
        }
        uint32_t slot = cache_get();
        ASSERT_LE(slot, 256u) << step;
        uint32_t code = next_code < 0x100 + 2000 ? next_code++
                                                 : 0x100 + (seed >> 8) % 2000;
        const font_glyph *r = insert(code, slot);
        ASSERT_NE(r, nullptr) << step;
        latest[code] = slot;
        in_slot[slot] = code;
        ASSERT_EQ(cache_search(code), r);
    }
    EXPECT_EQ(next_code, 0x100u + 2000);
    for (auto [code, slot] : latest) {
        const font_glyph *r = cache_search(code);
        if (in_slot[slot] == code)
            expect_same(r, glyph(code, slot));
        else
            EXPECT_EQ(r, nullptr) << code;
    }
}

// A peek finds what a search finds but marks nothing, so it changes no recycling: after the
// clear, 'A' keeps its record in slot 0 unmarked until a search marks it, and a peek never does.
TEST_F(Cache, PeekFindsWithoutMarking)
{
    const font_glyph *a = insert('A', 0);
    insert('B', 1);
    for (int i = 2; i < CACHE_CLEAR_PERIOD; i++)  // the 256th mark clears all, then marks B
        ASSERT_NE(cache_search('B'), nullptr);
    ASSERT_EQ(cache_get(), 0u) << "the clear left A's slot unmarked";
    EXPECT_EQ(cache_peek('A'), a);
    EXPECT_EQ(cache_peek('B'), cache_search('B'));
    EXPECT_EQ(cache_peek('C'), nullptr);
    EXPECT_EQ(cache_get(), 0u) << "peeking marked nothing";
    EXPECT_EQ(cache_search('A'), a);
    EXPECT_EQ(cache_get(), 2u) << "a search marks";
    expect_same(cache_peek('A'), glyph('A', 0));
}
