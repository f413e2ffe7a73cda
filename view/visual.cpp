/*
 * Works out where the clusters of mixed left-to-right and right-to-left text go on screen, and
 * turns a pixel back into a byte offset. The direction from visual_direction is what visual_needed
 * and visual_cells take as dir. visual_cells splits a run into clusters, has FriBidi give each
 * codepoint a level, and sets x by walking a reordered list of cell indexes; visual_hit then reads
 * the x and rtl it left. Nothing passes from one call to the next but the buffers of the caller's
 * visual_scratch, whose old contents are not used.
 */
#include "visual.hpp"

#include <textrender.hpp>

#include <fribidi.h>

#include <algorithm>
#include <cctype>

static bool strong_rtl(FriBidiCharType t) { return t == FRIBIDI_TYPE_RTL || t == FRIBIDI_TYPE_AL; }

// The first strong character outside isolates (what an isolate holds does not decide).
int visual_direction(const char *s, size_t len)
{
    len = std::min(len, VISUAL_SCAN_BYTES);
    // Depth of open isolates. An end mark with none open is ignored; an isolate never closed hides
    // the rest of the scan, so the answer is then left to right.
    int isolated = 0;
    for (size_t i = 0; i < len;) {
        if ((unsigned char)s[i] < 0x80) {  // ASCII: a letter is strong left to right
            if (!isolated && isalpha((unsigned char)s[i]))
                return VISUAL_LTR;
            i++;
            continue;
        }
        uint32_t cp;
        // The step is held to the bytes left, so a character cut by the end of the scan cannot
        // carry i past len.
        i += std::min(tr_utf8_decode(s + i, len - i, &cp), len - i);
        const FriBidiCharType t = fribidi_get_bidi_type(cp);
        if (t == FRIBIDI_TYPE_LRI || t == FRIBIDI_TYPE_RLI || t == FRIBIDI_TYPE_FSI)
            isolated++;
        else if (t == FRIBIDI_TYPE_PDI && isolated > 0)
            isolated--;
        else if (!isolated && t == FRIBIDI_TYPE_LTR)
            return VISUAL_LTR;
        else if (!isolated && strong_rtl(t))
            return VISUAL_RTL;
    }
    return VISUAL_LTR;
}

// Whether some codepoint of s past ASCII (whose bidi types need no look-up here) has a bidi type
// for which is(type) holds.
template <class Is> static bool any_bidi_type(const char *s, size_t len, Is is)
{
    for (size_t i = 0; i < len;) {
        if ((unsigned char)s[i] < 0x80) {
            i++;
            continue;
        }
        uint32_t cp;
        i += std::min(tr_utf8_decode(s + i, len - i, &cp), len - i);
        if (is(fribidi_get_bidi_type(cp)))
            return true;
    }
    return false;
}

bool visual_needed(const char *s, size_t len, int dir)
{
    // A right-to-left letter, or an embedding, override or isolate that may start one.
    return dir == VISUAL_RTL || any_bidi_type(s, len, [](FriBidiCharType t) {
               // Left-to-right embeddings and isolates are not asked for: alone in a left-to-right
               // paragraph they add only even levels, which reorder leaves in place.
               return strong_rtl(t) || t == FRIBIDI_TYPE_RLE || t == FRIBIDI_TYPE_RLO || t == FRIBIDI_TYPE_RLI ||
                      t == FRIBIDI_TYPE_FSI;
           });
}

// Rule L2: from the highest level down to the lowest odd one, every stretch of cells at that
// level or above is reversed.
static void reorder(std::vector<size_t> *order, const std::vector<uint8_t> &level)
{
    if (level.empty())
        return;
    const int top = *std::max_element(level.begin(), level.end());
    // The | 1 makes an even minimum the next odd level: 0 gives 1, 2 gives 3. With all levels 0
    // the loop does not run. Levels 0 1 1 2 2 1 0 give the order 0 1 2 4 3 5 6 after level 2 and 0
    // 5 3 4 2 1 6 after level 1, so the level 2 pair reads forwards again.
    const int low = *std::min_element(level.begin(), level.end()) | 1;
    for (int l = top; l >= low; l--)
        for (size_t i = 0; i < order->size();) {
            // Levels are looked up through order, since earlier passes have already moved the
            // cells.
            if (level[(*order)[i]] < l) {
                i++;
                continue;
            }
            size_t j = i;
            while (j < order->size() && level[(*order)[j]] >= l)
                j++;
            std::reverse(order->begin() + (long)i, order->begin() + (long)j);
            i = j;
        }
}

void visual_cells(const char *s, size_t len, const layout_metrics &m, int dir, int x0,
                  std::vector<visual_cell> *out, visual_scratch *scratch)
{
    // The scratch vectors hold plain integers and are handed to FriBidi by cast, which needs equal
    // sizes.
    static_assert(sizeof(FriBidiChar) == sizeof(uint32_t) && sizeof(FriBidiCharType) == sizeof(uint32_t) &&
                  sizeof(FriBidiBracketType) == sizeof(uint32_t) && sizeof(FriBidiLevel) == sizeof(uint8_t));
    visual_scratch own;
    visual_scratch &k = scratch ? *scratch : own;
    out->clear();
    k.cps.clear();
    k.first.clear();  // each cell's first codepoint
    for (size_t i = 0; i < len;) {
        int w;
        const size_t n = layout_cluster(s + i, len - i, m, &w);
        out->push_back({i, n, 0, w, false});
        // Indexes cps, and so also types and levels, which run parallel to it; a cluster with
        // marks holds several codepoints but one cell.
        k.first.push_back(k.cps.size());
        for (size_t at = i; at < i + n;) {
            uint32_t cp;
            at += std::min(tr_utf8_decode(s + at, i + n - at, &cp), i + n - at);
            k.cps.push_back(cp);
        }
        i += n;
    }
    if (k.cps.empty())
        return;
    const FriBidiStrIndex count = (FriBidiStrIndex)k.cps.size();
    k.types.resize((size_t)count);
    k.brackets.resize((size_t)count);
    k.levels.resize((size_t)count);
    FriBidiCharType *types = (FriBidiCharType *)k.types.data();
    fribidi_get_bidi_types((const FriBidiChar *)k.cps.data(), count, types);
    fribidi_get_bracket_types((const FriBidiChar *)k.cps.data(), count, types, (FriBidiBracketType *)k.brackets.data());
    FriBidiParType base = dir == VISUAL_RTL ? FRIBIDI_PAR_RTL : FRIBIDI_PAR_LTR;
    // FriBidi returns 0 on failure; each cell then keeps the paragraph's level set below, and the
    // run is still placed.
    const bool ok = fribidi_get_par_embedding_levels_ex(types, (const FriBidiBracketType *)k.brackets.data(), count,
                                                        &base, (FriBidiLevel *)k.levels.data()) != 0;
    const FriBidiLevel par = dir == VISUAL_RTL ? 1 : 0;
    k.level.assign(out->size(), par);
    for (size_t c = 0; ok && c < out->size(); c++)
        k.level[c] = k.levels[k.first[c]];
    // Rule L1: white space at the run's end (before a tab or the line's end) is at the
    // paragraph's level.
    for (size_t c = out->size(); c-- > 0 && FRIBIDI_IS_EXPLICIT_OR_BN_OR_WS(types[k.first[c]]);)
        k.level[c] = par;
    k.order.resize(out->size());
    for (size_t c = 0; c < k.order.size(); c++)
        k.order[c] = c;
    reorder(&k.order, k.level);
    int x = x0;
    for (size_t c : k.order) {
        (*out)[c].x = x;
        (*out)[c].rtl = k.level[c] & 1;
        x += (*out)[c].w;
    }
}

int64_t visual_hit(const std::vector<visual_cell> &cells, int x)
{
    // Cells are in logical order, so x need not rise along them and each is tried in turn. A cell
    // of width 0 is never hit.
    for (const visual_cell &c : cells) {
        if (x < c.x || x >= c.x + c.w)
            continue;
        // A cell at x 10, 9 wide, has its left half at 10 to 13. With off 5 and len 2, x 12 gives
        // 5 when left to right and 7 when right to left.
        const bool left = x < c.x + c.w / 2;
        return (int64_t)(left != c.rtl ? c.off : c.off + c.len);
    }
    return -1;
}

bool visual_strong_rtl(uint32_t cp) { return cp >= 0x80 && strong_rtl(fribidi_get_bidi_type(cp)); }

bool visual_explicit(const char *s, size_t len)
{
    return any_bidi_type(s, len, [](FriBidiCharType t) { return FRIBIDI_IS_EXPLICIT(t) || FRIBIDI_IS_ISOLATE(t); });
}

uint32_t visual_mirror(uint32_t cp)
{
    FriBidiChar m = cp;
    return fribidi_get_mirror_char(cp, &m) ? m : cp;
}

// No terminating zero is written, and cp is not checked for being a valid codepoint. For 0x5D0 the
// bytes are D7 90 and the result is 2.
size_t visual_encode(uint32_t cp, char out[4])
{
    if (cp < 0x80) {
        out[0] = (char)cp;
        return 1;
    }
    if (cp < 0x800) {
        out[0] = (char)(0xC0 | cp >> 6), out[1] = (char)(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = (char)(0xE0 | cp >> 12), out[1] = (char)(0x80 | (cp >> 6 & 0x3F)), out[2] = (char)(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = (char)(0xF0 | cp >> 18), out[1] = (char)(0x80 | (cp >> 12 & 0x3F));
    out[2] = (char)(0x80 | (cp >> 6 & 0x3F)), out[3] = (char)(0x80 | (cp & 0x3F));
    return 4;
}
