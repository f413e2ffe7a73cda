// What stb_truetype itself says about a font (the delivered one unless named) at one pixel height:
// the cell geometry and each glyph's record and image, computed straight from the font file. The
// oracle of the font atlas's tests and of the renderer's pictures. Each including test program
// gets its own private copy of stb_truetype.
#pragma once

#include "font.hpp"
#include "support.hpp"
#include "support_fonts.hpp"

#define STBTT_STATIC
#define STB_TRUETYPE_IMPLEMENTATION
#include <stb/stb_truetype.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace test {

struct reference {
    std::vector<unsigned char> bytes;
    stbtt_fontinfo fi{};
    float scale = 0;
    int cell_w = 0, cell_h = 0, baseline = 0;

    explicit reference(int size, const std::string &path = font_path()) : bytes(read_bytes(path))
    {
        if (bytes.empty() || !stbtt_InitFont(&fi, bytes.data(), 0))
            return;
        scale = stbtt_ScaleForPixelHeight(&fi, (float)size);
        int x0, y0, x1, y1;
        stbtt_GetFontBoundingBox(&fi, &x0, &y0, &x1, &y1);
        int d = (int)((float)(-y0) * scale);
        cell_w = (int)((float)x1 * scale - (float)x0 * scale);
        cell_h = (int)(((float)y1 * scale + (float)d) - ((float)y0 * scale + (float)d));
        baseline = cell_h - d;
    }

    struct glyph {
        int box_w, box_h;            // the pixel box before any cut
        font_glyph rec;              // u and v left 0
        std::vector<uint8_t> cell;   // the cell as a fresh rasterisation leaves it
    };

    glyph get(uint32_t code) const
    {
        int idx = stbtt_FindGlyphIndex(&fi, (int)code);
        int x0, y0, x1, y1, adv, lsb;
        stbtt_GetGlyphBitmapBoxSubpixel(&fi, idx, scale, scale, 0, 0, &x0, &y0, &x1, &y1);
        stbtt_GetGlyphHMetrics(&fi, idx, &adv, &lsb);
        glyph g;
        g.box_w = x1 - x0;
        g.box_h = y1 - y0;
        uint32_t w = (uint32_t)std::min(g.box_w, cell_w);
        uint32_t h = (uint32_t)std::min(g.box_h, cell_h);
        g.rec = {code, 0, 0, w, h, (uint32_t)(int)(adv * scale), (uint32_t)(int)(lsb * scale),
                 (uint32_t)(baseline + y0)};
        std::vector<uint8_t> raster((size_t)cell_w * cell_h, 0);
        stbtt_MakeGlyphBitmapSubpixel(&fi, raster.data(), cell_w, cell_h, cell_w, scale, scale,
                                      0, 0, idx);
        g.cell.assign(raster.size(), 0);
        for (uint32_t y = 0; y < h; y++)
            for (uint32_t x = 0; x < w; x++)
                g.cell[y * cell_w + x] = raster[y * cell_w + x];
        return g;
    }
};

}  // namespace test
