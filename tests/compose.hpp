// The picture the renderer must produce for a text at pen origin (0, 0), composed on the CPU from
// the glyph images stb_truetype rasterises (the glyph reference) with the renderer's blend: each
// glyph's own image blended in text order at the pen, which moves by the advance and one cell
// height per line feed. White text on the grey clear colour.
#pragma once

#include "gl_support.hpp"
#include "glyph_reference.hpp"
#include "utf8.hpp"

#include <cmath>
#include <cstdint>
#include <map>

namespace test {

inline const int clear_grey = 76;  // the clear colour as the 8-bit buffer holds it

struct composer {
    const reference &ref;
    std::map<uint32_t, reference::glyph> glyphs;

    const reference::glyph &glyph(uint32_t cp)
    {
        auto it = glyphs.find(cp);
        if (it == glyphs.end())
            it = glyphs.emplace(cp, ref.get(cp)).first;
        return it->second;
    }

    Picture compose(const char *str, int w, int h)
    {
        Picture p{w, h, std::vector<unsigned char>((size_t)w * h * 3, clear_grey)};
        std::vector<float> acc((size_t)w * h * 3, clear_grey / 255.0f);
        int gx = 0, gy = 0;
        for (size_t off = 0;;) {
            uint32_t cp = 0;
            size_t n = utf8_decode(str + off, SIZE_MAX, &cp);
            if (n == 0 || cp == 0)
                break;
            off += n;
            if (cp == '\n' || cp == '\r') {
                gx = 0;
                gy += cp == '\n' ? ref.cell_h : 0;
                continue;
            }
            if (cp < 32 || cp == 127)
                continue;
            const reference::glyph &g = glyph(cp);
            blend(g, gx, gy, &acc, w, h);
            gx += (int)g.rec.a;
        }
        for (size_t i = 0; i < acc.size(); i++)
            p.rgb[i] = (unsigned char)std::lround(acc[i] * 255.0f);
        return p;
    }

    void blend(const reference::glyph &g, int gx, int gy, std::vector<float> *acc, int w, int h) const
    {
        const font_glyph &c = g.rec;
        for (int j = 0; j < (int)c.h; j++)
            for (int i = 0; i < (int)c.w; i++) {
                int x = gx + (int)c.x + i, y = gy + (int)c.y + j;
                if (x < 0 || y < 0 || x >= w || y >= h)
                    continue;
                float a = g.cell[(size_t)j * ref.cell_w + i] / 255.0f;
                for (int k = 0; k < 3; k++) {
                    float &d = (*acc)[((size_t)y * w + x) * 3 + k];
                    // The buffer holds 8 bits between fragments, so round after each blend.
                    d = std::round((1.0f * a + d * (1 - a)) * 255.0f) / 255.0f;
                }
            }
    }
};

}  // namespace test
