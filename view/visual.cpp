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
    int isolated = 0;
    for (size_t i = 0; i < len;) {
        if ((unsigned char)s[i] < 0x80) {  // ASCII: a letter is strong left to right
            if (!isolated && isalpha((unsigned char)s[i]))
                return VISUAL_LTR;
            i++;
            continue;
        }
        uint32_t cp;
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

bool visual_needed(const char *s, size_t len, int dir)
{
    if (dir == VISUAL_RTL)
        return true;
    for (size_t i = 0; i < len;) {
        if ((unsigned char)s[i] < 0x80) {
            i++;
            continue;
        }
        uint32_t cp;
        i += std::min(tr_utf8_decode(s + i, len - i, &cp), len - i);
        const FriBidiCharType t = fribidi_get_bidi_type(cp);
        // A right-to-left letter, or an embedding, override or isolate that may start one.
        if (strong_rtl(t) || t == FRIBIDI_TYPE_RLE || t == FRIBIDI_TYPE_RLO || t == FRIBIDI_TYPE_RLI ||
            t == FRIBIDI_TYPE_FSI)
            return true;
    }
    return false;
}

// Rule L2: from the highest level down to the lowest odd one, every stretch of cells at that
// level or above is reversed.
static void reorder(std::vector<size_t> *order, const std::vector<FriBidiLevel> &level)
{
    if (level.empty())
        return;
    const FriBidiLevel top = *std::max_element(level.begin(), level.end());
    FriBidiLevel low = *std::min_element(level.begin(), level.end());
    low = (FriBidiLevel)(low | 1);
    for (int l = top; l >= low; l--)
        for (size_t i = 0; i < order->size();) {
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
                  std::vector<visual_cell> *out)
{
    out->clear();
    std::vector<FriBidiChar> cps;
    std::vector<size_t> first;  // each cell's first codepoint
    for (size_t i = 0; i < len;) {
        int w;
        const size_t n = layout_cluster(s + i, len - i, m, &w);
        out->push_back({i, n, 0, w, false});
        first.push_back(cps.size());
        for (size_t k = i; k < i + n;) {
            uint32_t cp;
            k += std::min(tr_utf8_decode(s + k, i + n - k, &cp), i + n - k);
            cps.push_back(cp);
        }
        i += n;
    }
    if (cps.empty())
        return;
    const FriBidiStrIndex count = (FriBidiStrIndex)cps.size();
    std::vector<FriBidiCharType> types((size_t)count);
    std::vector<FriBidiBracketType> brackets((size_t)count);
    std::vector<FriBidiLevel> levels((size_t)count);
    fribidi_get_bidi_types(cps.data(), count, types.data());
    fribidi_get_bracket_types(cps.data(), count, types.data(), brackets.data());
    FriBidiParType base = dir == VISUAL_RTL ? FRIBIDI_PAR_RTL : FRIBIDI_PAR_LTR;
    const bool ok = fribidi_get_par_embedding_levels_ex(types.data(), brackets.data(), count, &base, levels.data()) != 0;
    const FriBidiLevel par = dir == VISUAL_RTL ? 1 : 0;
    std::vector<FriBidiLevel> level(out->size(), par);
    for (size_t c = 0; ok && c < out->size(); c++)
        level[c] = levels[first[c]];
    // Rule L1: white space at the run's end (before a tab or the line's end) is at the
    // paragraph's level.
    for (size_t c = out->size(); c-- > 0 && FRIBIDI_IS_EXPLICIT_OR_BN_OR_WS(types[first[c]]);)
        level[c] = par;
    std::vector<size_t> order(out->size());
    for (size_t c = 0; c < order.size(); c++)
        order[c] = c;
    reorder(&order, level);
    int x = x0;
    for (size_t c : order) {
        (*out)[c].x = x;
        (*out)[c].rtl = level[c] & 1;
        x += (*out)[c].w;
    }
}

int64_t visual_hit(const std::vector<visual_cell> &cells, int x)
{
    for (const visual_cell &c : cells) {
        if (x < c.x || x >= c.x + c.w)
            continue;
        const bool left = x < c.x + c.w / 2;
        return (int64_t)(left != c.rtl ? c.off : c.off + c.len);
    }
    return -1;
}

uint32_t visual_mirror(uint32_t cp)
{
    FriBidiChar m = cp;
    return fribidi_get_mirror_char(cp, &m) ? m : cp;
}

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
