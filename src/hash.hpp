// hash — a fixed-capacity open-addressing map from a codepoint to an untyped pointer.
//
// One block holds the header and a power-of-two array of buckets; there is no removal, no
// growth and no rehashing. A bucket whose code is 0 is empty, so 0 is not a valid key.
// Probes start at hash(code) and step by triangular offsets (1, 3, 6, 10, ...), which visits
// every bucket once in `size` steps. A probe gives up after `size` buckets, so a full map never
// hangs: a search then misses and an insert of a new key returns null.
//
// Bucket pointers stay valid, and keep belonging to their key, until the map is destroyed.
// The map never reads or frees what `data` points at. Not safe for concurrent use.
#pragma once

#include <cstdint>

struct hm_entry {
    uint64_t code;  // the key, zero-extended; 0 marks an empty bucket
    void *data;     // the value, owned by the user
};

struct hm_ref {
    uint32_t items;      // 0 at creation; nothing reads or changes it afterwards
    uint32_t size;       // number of buckets, a power of two
    hm_entry bucket[];   // `size` buckets, in the same allocation as the header
};

// A new, empty map of at least `size` buckets (rounded up to a power of two), or null when
// size is 0 or above 4096. Exhausted memory ends the process.
hm_ref *hm_create(uint32_t size);
// Releases the map; null is ignored. The data pointers are not touched.
void hm_destroy(hm_ref *hm);
// The bucket holding code, or null when code is absent (or 0). Never changes the map.
hm_entry *hm_search(hm_ref *hm, uint32_t code);
// Copies *entry into the bucket of its key (replacing its data when the key is present, taking
// the first empty bucket of the probe otherwise) and returns that bucket. Null when the key is
// 0 or when the key is new and the probe finds no empty bucket.
hm_entry *hm_insert(hm_ref *hm, const hm_entry *entry);
