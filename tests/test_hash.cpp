// The codepoint map: sizes, start positions, triangular probing and full maps.
#include "hash.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace {

// Pins down where the codepoint map puts its keys. Tests insert through one helper and compare the
// index of the returned bucket with a position worked out by hand. In a large enough map a code
// below 128 starts at its own value and a higher one at a multiplicative hash under the size mask,
// and a taken bucket sends the key on by triangular steps. Searches must follow the same path as
// inserts, so tests often look a key up right after placing it. Maps are held in a unique_ptr, so
// an assertion that ends a test early still frees them.
struct map_deleter {
    void operator()(hm_ref *hm) const { hm_destroy(hm); }
};
using map_ptr = std::unique_ptr<hm_ref, map_deleter>;

map_ptr make_map(uint32_t size) { return map_ptr(hm_create(size)); }

long index_of(const hm_ref *hm, const hm_entry *b) { return b ? b - hm->bucket : -1; }

int occupied(const hm_ref *hm)
{
    // Code 0 marks an empty bucket, so counting the other codes gives the keys held without
    // relying on the map's own bookkeeping.
    int n = 0;
    for (uint32_t i = 0; i < hm->size; i++)
        n += hm->bucket[i].code != 0;
    return n;
}

hm_entry *put(hm_ref *hm, uint32_t code, void *data = nullptr)
{
    hm_entry e = {code, data};
    return hm_insert(hm, &e);
}

}  // namespace

TEST(HashCreate, RefusesZeroAndAbove4096)
{
    EXPECT_EQ(hm_create(0), nullptr);
    EXPECT_EQ(hm_create(4097), nullptr);
    // The next power of two above UINT32_MAX is 2^32, which a uint32_t cannot hold, so this
    // request tries the far end of the range as well as the first size past the limit.
    EXPECT_EQ(hm_create(UINT32_MAX), nullptr);
}

TEST(HashCreate, RoundsUpToPowerOfTwoAndStartsEmpty)
{
    struct { uint32_t request, size; } cases[] = {
        {1, 1}, {2, 2}, {3, 4}, {100, 128}, {512, 512}, {513, 1024}, {4096, 4096}};
    for (auto c : cases) {
        SCOPED_TRACE(c.request);
        map_ptr hm = make_map(c.request);
        ASSERT_NE(hm, nullptr);
        EXPECT_EQ(hm->size, c.size);
        EXPECT_EQ(hm->items, 0u);
        EXPECT_EQ(occupied(hm.get()), 0);
        // Even for size 1 this runs to 302, so it covers codes below and above 128, many of them
        // larger than the table.
        for (uint32_t code = 1; code <= 2 * c.size + 300; code++)
            ASSERT_EQ(hm_search(hm.get(), code), nullptr) << code;
    }
}

// A unique_ptr skips its deleter when it holds null, so only a direct call reaches this case.
TEST(HashDestroy, IgnoresNull) { hm_destroy(nullptr); }

// In an empty map a key lands on its start position, which shows the hash.
TEST(HashProbe, StartPositions)
{
    struct { uint32_t code; long index; } cases[] = {
        {1, 1}, {65, 65}, {127, 127}, {128, 79}, {129, 79}, {205, 126}, {206, 127},
        {0x10FFFF, 430}};  // 0x10FFFF * 0x9E3779B1 >> 32 = 688558, masked by 4095
    for (auto c : cases) {
        SCOPED_TRACE(c.code);
        // A new map for each case keeps the start visible: 128 and 129 both start at 79, and in a
        // shared map the second would be pushed on.
        map_ptr hm = make_map(4096);
        EXPECT_EQ(index_of(hm.get(), put(hm.get(), c.code)), c.index);
        EXPECT_EQ(index_of(hm.get(), hm_search(hm.get(), c.code)), c.index);
    }
}

TEST(HashInsert, SameKeyReplacesDataInItsBucket)
{
    map_ptr hm = make_map(512);
    int a = 0, b = 0;
    hm_entry *first = put(hm.get(), 65, &a);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(hm_search(hm.get(), 65), first);
    EXPECT_EQ(first->data, &a);

    EXPECT_EQ(put(hm.get(), 65, &b), first);
    EXPECT_EQ(hm_search(hm.get(), 65), first);
    EXPECT_EQ(first->data, &b);
    EXPECT_EQ(occupied(hm.get()), 1);
    EXPECT_EQ(hm->items, 0u);
}

// 79, 128 and 129 all start at 79; the probe then visits 80, 82, 85, ...
TEST(HashProbe, CollisionsFollowTriangularOffsets)
{
    map_ptr hm = make_map(512);
    EXPECT_EQ(index_of(hm.get(), put(hm.get(), 79)), 79);
    EXPECT_EQ(index_of(hm.get(), put(hm.get(), 128)), 80);
    EXPECT_EQ(index_of(hm.get(), hm_search(hm.get(), 79)), 79);
    EXPECT_EQ(index_of(hm.get(), hm_search(hm.get(), 128)), 80);
    EXPECT_EQ(hm_search(hm.get(), 129), nullptr);  // misses at the empty bucket 82

    EXPECT_EQ(index_of(hm.get(), put(hm.get(), 82)), 82);
    // 129 finds 79, 80 and 82 taken, so it lands at the next triangular offset, 79 + 6 = 85.
    EXPECT_EQ(index_of(hm.get(), put(hm.get(), 129)), 85);
    EXPECT_EQ(index_of(hm.get(), hm_search(hm.get(), 129)), 85);
    EXPECT_EQ(hm->items, 0u);
}

// The probe wraps around the mask: 127 + 1 in a 128-bucket map is bucket 0.
TEST(HashProbe, WrapsAroundTheTable)
{
    map_ptr hm = make_map(128);
    EXPECT_EQ(index_of(hm.get(), put(hm.get(), 127)), 127);
    EXPECT_EQ(index_of(hm.get(), put(hm.get(), 206)), 0);  // hash(206) = 127
}

TEST(HashKeyZero, IsNeverHeld)
{
    map_ptr hm = make_map(16);
    EXPECT_EQ(put(hm.get(), 0), nullptr);
    // An empty bucket also has code 0, so a plain comparison of codes would wrongly report a match
    // here.
    EXPECT_EQ(hm_search(hm.get(), 0), nullptr);
    EXPECT_EQ(occupied(hm.get()), 0);
}

// Every bucket taken: searches still answer, a new key is refused, known keys still update.
TEST(HashFull, AnswersSearchesAndRefusesNewKeys)
{
    for (uint32_t size : {1u, 2u, 8u, 128u, 512u, 4096u}) {
        SCOPED_TRACE(size);
        map_ptr hm = make_map(size);
        std::vector<int> data(size);
        const uint32_t first = 100;  // below and above 128, so start positions collide
        for (uint32_t k = 0; k < size; k++) {
            hm_entry *b = put(hm.get(), first + k, &data[k]);
            ASSERT_NE(b, nullptr) << k;
            // For size 1 the unsigned size - 2 wraps to UINT32_MAX, so this step is skipped; a
            // one-bucket map has no state between empty and full that holds a key.
            if (k == size - 2) {  // size - 1 keys: one empty bucket left
                for (uint32_t j = 0; j <= k; j++)
                    ASSERT_EQ(hm_search(hm.get(), first + j)->data, &data[j]);
                EXPECT_EQ(hm_search(hm.get(), first + size), nullptr);
            }
        }
        ASSERT_EQ(occupied(hm.get()), (int)size);

        for (uint32_t k = 0; k < size; k++)
            ASSERT_EQ(hm_search(hm.get(), first + k)->data, &data[k]) << k;
        // None of these codes lies in the inserted range, 100 to 100 + size - 1. With no empty
        // bucket to stop at, the search has to end by itself once the probe is exhausted.
        for (uint32_t code : {1u, first - 1, first + size, 0x10FFFFu})
            EXPECT_EQ(hm_search(hm.get(), code), nullptr) << code;
        EXPECT_EQ(put(hm.get(), first + size), nullptr);

        int other = 0;
        hm_entry *b = put(hm.get(), first, &other);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->data, &other);
        EXPECT_EQ(hm_search(hm.get(), first), b);
    }
}
