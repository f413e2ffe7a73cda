// many_floor — the page of 600 distinct glyphs that the library's and textview's benchmarks share,
// and its floor: the page's required work done the simplest way, with GL and stb_truetype
// directly. Include it after stb_truetype.h and its implementation, which it does not include
// itself: a second inclusion would define the implementation again.
//
// bench_many_codes: 600 codepoints the delivered font has, from U+00A1 on; bench_many_page: them
// in lines of 100. bench_many_floor: set up from a frame's recorded draws (lib_main.hpp) and the
// codepoints a frame must rasterise (none once the atlas holds the page, as it does; all of them
// on a first frame); run() is that frame's work done the simplest way: a clear, then per draw
// its share of those glyphs rasterised (each into an image of its own box) and uploaded into a
// texture of the atlas's size, side by side, and the draw's very vertices drawn with the
// library's program (bound by the frame before). It binds its own vertex array, buffer and
// texture; the library's next tr_begin binds the library's.
#pragma once

#include "codes.hpp"
#include "lib_main.hpp"

#ifndef __STB_INCLUDE_STB_TRUETYPE_H__
#error "include stb_truetype.h, with its implementation, before many_floor.hpp"
#endif

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

struct bench_stb_font {
    std::vector<unsigned char> bytes;
    stbtt_fontinfo fi{};
    bench_stb_font()
    {
        FILE *f = fopen(bench_lib_font().c_str(), "rb");
        if (!f)
            abort();
        fseek(f, 0, SEEK_END);
        bytes.resize((size_t)ftell(f));
        rewind(f);
        if (fread(bytes.data(), 1, bytes.size(), f) != bytes.size() || !stbtt_InitFont(&fi, bytes.data(), 0))
            abort();
        fclose(f);
    }
};

inline const bench_stb_font &bench_stb()
{
    static const bench_stb_font s;
    return s;
}

inline std::vector<uint32_t> bench_many_codes()
{
    std::vector<uint32_t> v;
    for (uint32_t cp = 0xA1; v.size() < 600; cp++)
        if (stbtt_FindGlyphIndex(&bench_stb().fi, (int)cp) != 0)
            v.push_back(cp);
    return v;
}

inline std::vector<std::string> bench_many_page()
{
    std::vector<std::string> lines(6);
    const std::vector<uint32_t> codes = bench_many_codes();
    for (size_t i = 0; i < codes.size(); i++)
        lines[i / 100] += bench_utf8(codes[i]);
    return lines;
}

struct bench_many_floor {
    GLuint vao = 0, buf = 0, tex = 0;
    int cw, ch;
    std::vector<uint32_t> codes = bench_many_codes();
    float scale = stbtt_ScaleForPixelHeight(&bench_stb().fi, BENCH_LIB_SIZE);
    std::vector<unsigned char> image = std::vector<unsigned char>(128 * 128);

    std::vector<GLsizei> counts;  // each draw's vertices, as the frame drew them

    bench_many_floor(const bench_draws &frame, const std::vector<uint32_t> &missed)
        : codes(missed), counts(frame.counts)
    {
        glGenVertexArrays(1, &vao);
        glBindVertexArray(vao);
        glGenBuffers(1, &buf);
        glBindBuffer(GL_ARRAY_BUFFER, buf);
        glBufferData(GL_ARRAY_BUFFER, (GLsizeiptr)frame.bytes.size(), frame.bytes.data(), GL_STATIC_DRAW);
        for (GLuint i = 0; i < 3; i++)
            glEnableVertexAttribArray(i);
        const GLsizei stride = (GLsizei)BENCH_VERTEX_BYTES;
        glVertexAttribPointer(0, 4, GL_SHORT, GL_FALSE, stride, (void *)0);
        glVertexAttribPointer(1, 2, GL_SHORT, GL_FALSE, stride, (void *)8);
        glVertexAttribPointer(2, 4, GL_UNSIGNED_BYTE, GL_TRUE, stride, (void *)12);
        const int aw = tr_atlas_width(bench_engine), ah = tr_atlas_height(bench_engine);
        cw = 32, ch = 32;  // a glyph of the page's size at most, side by side
        glGenTextures(1, &tex);
        glBindTexture(GL_TEXTURE_RECTANGLE, tex);
        glTexImage2D(GL_TEXTURE_RECTANGLE, 0, GL_RED, aw, ah, 0, GL_RED, GL_UNSIGNED_BYTE, nullptr);
        glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    }
    ~bench_many_floor()
    {
        glDeleteTextures(1, &tex);
        glDeleteBuffers(1, &buf);
        glDeleteVertexArrays(1, &vao);
    }
    void run()
    {
        const stbtt_fontinfo &fi = bench_stb().fi;
        glBindVertexArray(vao);
        glBindBuffer(GL_ARRAY_BUFFER, buf);
        glBindTexture(GL_TEXTURE_RECTANGLE, tex);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        const int n = (int)codes.size();
        GLint first = 0;
        const int rounds = (int)counts.size();
        for (int r = 0; r < rounds; r++) {
            const int k0 = n * r / rounds, k1 = n * (r + 1) / rounds;
            for (int k = k0; k < k1; k++) {
                int idx = stbtt_FindGlyphIndex(&fi, (int)codes[(size_t)k]), x0, y0, x1, y1;
                stbtt_GetGlyphBitmapBox(&fi, idx, scale, scale, &x0, &y0, &x1, &y1);
                stbtt_MakeGlyphBitmap(&fi, image.data(), x1 - x0, y1 - y0, x1 - x0, scale, scale, idx);
                glTexSubImage2D(GL_TEXTURE_RECTANGLE, 0, k % 16 * cw, k / 16 % 16 * ch, x1 - x0,
                                y1 - y0, GL_RED, GL_UNSIGNED_BYTE, image.data());
            }
            glDrawArrays(GL_POINTS, first, counts[(size_t)r]);
            first += counts[(size_t)r];
        }
        glFinish();
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    }
};
