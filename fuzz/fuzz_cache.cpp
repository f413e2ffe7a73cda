// Fuzz target: a sequence of glyph-cache operations read from the input, checked against a
// model of which slot each codepoint was last inserted into.
//
// Each input starts with a fresh map (cache_destroy, cache_init); the slots and marks carry over
// from earlier inputs, as they do in the program, so only what this input did is modelled:
//   - cache_get is never above 256 (at most 256 marks), and never a slot just marked;
//   - an insert into the slot cache_get offers succeeds and returns a copy of the record;
//   - an insert into a marked slot, a slot of 512 or more, or of codepoint 0 returns null;
//   - a search hits exactly when the codepoint's last slot still holds it, and then returns
//     that slot's record.
#include "cache.hpp"
#include "fuzz_common.hpp"

#include <cstdint>
#include <cstring>
#include <unordered_map>

namespace {

struct reader {
    const uint8_t *p;
    size_t left;
    uint32_t byte() { return left ? (left--, *p++) : 0; }
    uint32_t u16() { return byte() << 8 | byte(); }
};

struct model {
    const font_glyph *base = nullptr;              // slot 0's record, learnt from a first insert
    std::unordered_map<uint32_t, uint32_t> last;   // codepoint -> slot of its last insert
    std::unordered_map<uint32_t, uint32_t> holds;  // slot -> codepoint, for slots inserted into
};

font_glyph make_glyph(uint32_t code, uint32_t salt)
{
    return font_glyph{code, salt, salt + 1, salt % 17, salt % 19, salt % 23, salt ^ code, ~salt};
}

// A small codepoint range gives hits and slot reuse; the wide one overfills the map.
uint32_t pick_code(reader &in)
{
    uint32_t sel = in.byte();
    return sel & 1 ? in.u16() : in.byte() % 64;
}

void check_search(model &m, uint32_t code)
{
    const font_glyph *g = cache_search(code);
    auto it = m.last.find(code);
    bool expect = it != m.last.end() && m.holds[it->second] == code;
    FUZZ_CHECK((g != nullptr) == expect);
    if (g) {
        FUZZ_CHECK(g->codepoint == code);
        FUZZ_CHECK(g == m.base + it->second);
        FUZZ_CHECK(cache_get() != it->second);
    }
}

void check_insert(model &m, uint32_t code, uint32_t x, bool free_slot, uint32_t salt)
{
    font_glyph g = make_glyph(code, salt);
    const font_glyph *r = cache_insert(&g, x);
    if (x >= 512 || code == 0) {
        FUZZ_CHECK(r == nullptr);
        return;
    }
    if (free_slot)
        FUZZ_CHECK(r != nullptr);
    if (!r)
        return;  // a marked slot
    FUZZ_CHECK(memcmp(r, &g, sizeof g) == 0);
    if (!m.base)
        m.base = r - x;
    FUZZ_CHECK(r == m.base + x);
    m.last[code] = x;
    m.holds[x] = code;
    FUZZ_CHECK(cache_get() != x);
    FUZZ_CHECK(cache_search(code) == r);
    FUZZ_CHECK(cache_insert(&g, x) == nullptr);  // now marked
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const font_glyph *base;  // slot addresses never move
    cache_destroy();
    cache_init();
    model m;
    m.base = base;
    reader in{data, size};
    uint32_t salt = 0;
    while (in.left) {
        uint32_t op = in.byte() % 4;
        uint32_t got = cache_get();
        FUZZ_CHECK(got <= 256);
        switch (op) {
        case 0:
            check_search(m, pick_code(in));
            break;
        case 1:
            check_insert(m, pick_code(in), got, true, salt++);
            break;
        case 2: {
            uint32_t x = in.u16() % 600;
            check_insert(m, pick_code(in), x, x == got, salt++);
            break;
        }
        default:  // a run of inserts of distinct codepoints, as a long text would cause
            for (uint32_t k = 0, n = in.byte(); k < n; k++, salt++)
                check_insert(m, 0x10000 + salt, cache_get(), true, salt);
            break;
        }
        FUZZ_CHECK(cache_get() <= 256);
    }
    base = m.base;
    cache_destroy();
    return 0;
}
