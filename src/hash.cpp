#include "hash.hpp"

#include "util.hpp"

#include <cstddef>

// Codes below 128 skip the multiplication; the others take the high half of a Fibonacci
// product, which lands codes 128..205 on 79..126 (probing sorts out the overlap with ASCII).
static uint32_t hash(uint32_t code)
{
    if (code < 128)
        return code;
    return (uint32_t)(((uint64_t)code * 2654435761u) >> 32);
}

// The bucket where a probe for code stops: the first empty one or the one holding code.
// Null once `size` buckets have been visited without either, which only a full map allows.
static hm_entry *lookup(hm_ref *hm, uint32_t code)
{
    uint32_t mask = hm->size - 1;
    uint32_t i = hash(code);
    uint32_t j = 1;
    for (uint32_t n = 0; n < hm->size; n++) {
        hm_entry *b = &hm->bucket[i & mask];
        if (b->code == 0)
            return b;
        if (b->code == code)
            return b;
        i += j;
        j++;
    }
    return nullptr;
}

hm_ref *hm_create(uint32_t size)
{
    if (size == 0 || size > 4096)
        return nullptr;
    uint32_t n = 1;
    while (n < size)
        n <<= 1;
    size_t bytes = sizeof(hm_ref) + (size_t)n * sizeof(hm_entry);
    hm_ref *hm = (hm_ref *)emalloc(bytes);
    hm->items = 0;
    hm->size = n;
    for (uint32_t i = 0; i < n; i++)
        hm->bucket[i] = hm_entry{0, nullptr};
    return hm;
}

void hm_destroy(hm_ref *hm) { efree(hm); }

hm_entry *hm_search(hm_ref *hm, uint32_t code)
{
    if (code == 0)
        return nullptr;
    hm_entry *b = lookup(hm, code);
    if (!b || b->code == 0)
        return nullptr;
    return b;
}

hm_entry *hm_insert(hm_ref *hm, const hm_entry *entry)
{
    if ((uint32_t)entry->code == 0)
        return nullptr;
    hm_entry *b = lookup(hm, (uint32_t)entry->code);
    if (!b)
        return nullptr;
    b->code = entry->code;
    b->data = entry->data;
    return b;
}
