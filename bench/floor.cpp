// bench_floor — the floor under the program's start-up: the work the program is required to do
// before its first frame, done the simplest way, with stb_truetype, stb_image_write and GL
// directly and none of the program's code.
//
// The same SDL start-up, hints and window as the program; a GL context, GLEW and the program's
// fixed blend state; the font file read whole; the same 2688 x 96 atlas of 128 x 4 cells sized
// from the font's bounding box; the 95 printable ASCII glyphs rasterised into cells 0 to 94, one
// PNG write, the atlas texture created; the shader program built from the same two files and a
// vertex buffer. Then, at the first expose or size event, the text is walked: each of its 11 new
// glyphs is rasterised into the next cell, the whole atlas re-uploaded and the PNG rewritten;
// the text's quads go into the buffer, one draw, one swap. 106 rasterisations, 12 PNG writes,
// 12 uploads, as the program does them.
//
// After the swap (and glFinish) it reports on the descriptor given as --report-fd=N (see
// bench_util.hpp), stages marked like the start-up driver's: the window, the set-up done, the
// first redraw event. Run it from a folder that holds the program's three data files; its last
// "atlas.png" is the program's, byte for byte. With --hold it stays, showing that frame, until
// its window is closed.
#include "bench_util.hpp"

#include <GL/glew.h>
#include <SDL.h>

#include <vector>

#define STBTT_STATIC
#define STB_TRUETYPE_IMPLEMENTATION
#include <stb/stb_truetype.h>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

namespace {

struct glyph {
    int u, v, w, h, advance, x, y;
};

struct floor_font {
    std::vector<unsigned char> file;
    stbtt_fontinfo info;
    float scale;
    int cell_w, cell_h, baseline, width, height;
    std::vector<unsigned char> atlas;
    int cells;  // cells filled so far
};

bool read_file(const char *path, std::vector<unsigned char> *out)
{
    FILE *f = fopen(path, "rb");
    if (!f)
        return false;
    unsigned char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        out->insert(out->end(), buf, buf + n);
    fclose(f);
    return !out->empty();
}

bool font_open(floor_font *f, const char *path, int pixels)
{
    if (!read_file(path, &f->file) || !stbtt_InitFont(&f->info, f->file.data(), 0))
        return false;
    f->scale = stbtt_ScaleForPixelHeight(&f->info, (float)pixels);
    int x0, y0, x1, y1;
    stbtt_GetFontBoundingBox(&f->info, &x0, &y0, &x1, &y1);
    int d = (int)((float)(-y0) * f->scale);
    f->cell_w = (int)((float)x1 * f->scale - (float)x0 * f->scale);
    f->cell_h = (int)(((float)y1 * f->scale + (float)d) - ((float)y0 * f->scale + (float)d));
    f->baseline = f->cell_h - d;
    f->width = 128 * f->cell_w;
    f->height = 4 * f->cell_h;
    f->atlas.assign((size_t)f->width * f->height, 0);
    return true;
}

// Rasterises code straight into the next cell; stb cuts the image off at the cell's size.
glyph font_add(floor_font *f, int code)
{
    int g = stbtt_FindGlyphIndex(&f->info, code), n = f->cells++;
    int x0, y0, x1, y1, advance, bearing;
    stbtt_GetGlyphBitmapBoxSubpixel(&f->info, g, f->scale, f->scale, 0, 0, &x0, &y0, &x1, &y1);
    stbtt_GetGlyphHMetrics(&f->info, g, &advance, &bearing);
    glyph r = {n % 128 * f->cell_w, n / 128 * f->cell_h, std::min(x1 - x0, f->cell_w), std::min(y1 - y0, f->cell_h),
               (int)((float)advance * f->scale), (int)((float)bearing * f->scale), f->baseline + y0};
    stbtt_MakeGlyphBitmapSubpixel(&f->info, &f->atlas[(size_t)r.v * f->width + r.u], f->cell_w, f->cell_h, f->width,
                                  f->scale, f->scale, 0, 0, g);
    return r;
}

void font_write(const floor_font *f)
{
    stbi_write_png("./atlas.png", f->width, f->height, 1, f->atlas.data(), f->width);
}

void font_upload(const floor_font *f)
{
    glTexSubImage2D(GL_TEXTURE_RECTANGLE, 0, 0, 0, f->width, f->height, GL_RED, GL_UNSIGNED_BYTE, f->atlas.data());
}

GLuint shader(GLenum type, const char *path)
{
    std::vector<unsigned char> src;
    if (!read_file(path, &src))
        return 0;
    src.push_back(0);
    GLuint s = glCreateShader(type);
    const char *text = (const char *)src.data();
    glShaderSource(s, 1, &text, nullptr);
    glCompileShader(s);
    GLint ok = 0;
    glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
    return ok ? s : 0;
}

GLuint program(const char *vs_path, const char *fs_path)
{
    GLuint vs = shader(GL_VERTEX_SHADER, vs_path), fs = shader(GL_FRAGMENT_SHADER, fs_path);
    if (!vs || !fs)
        return 0;
    GLuint p = glCreateProgram();
    glAttachShader(p, vs);
    glAttachShader(p, fs);
    glLinkProgram(p);
    GLint ok = 0;
    glGetProgramiv(p, GL_LINK_STATUS, &ok);
    return ok ? p : 0;
}

// Six vertices of ints, position then texel, two triangles per glyph.
void push_quad(std::vector<int> *v, const glyph &g, int pen_x, int pen_y)
{
    int L = pen_x + g.x, R = L + g.w, T = pen_y + g.y, B = T + g.h;
    int uL = g.u, uR = g.u + g.w, vT = g.v, vB = g.v + g.h;
    v->insert(v->end(), {L, B, uL, vB, R, B, uR, vB, R, T, uR, vT, L, B, uL, vB, R, T, uR, vT, L, T, uL, vT});
}

}  // namespace

int main(int argc, char **argv)
{
    bool hold = bench_has_arg(argc, argv, "--hold");
    int report_fd = bench_report_fd(argc, argv);
    static const char32_t text[] = U"Ciao Mamma!\nprova: òçà°ù§|¬³¼$£ì";

    SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
    SDL_SetHint("SDL_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR", "0");
    SDL_SetHint("SDL_MOUSE_FOCUS_CLICKTHROUGH", "1");
    SDL_Window *window = SDL_CreateWindow("floor", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 500, 500,
                                          SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE);
    bench_stage_ns[0] = bench_now_ns();
    SDL_GLContext gl = window ? SDL_GL_CreateContext(window) : nullptr;
    if (!gl || glewInit() != GLEW_OK) {
        fprintf(stderr, "bench_floor: no GL context: %s\n", SDL_GetError());
        return 1;
    }
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);

    static floor_font font;
    if (!font_open(&font, "./monospace.ttf", 20)) {
        fprintf(stderr, "bench_floor: cannot load ./monospace.ttf\n");
        return 1;
    }
    glyph glyphs[128];  // ASCII by code; the text's other glyphs are added on the walk
    for (int c = 32; c <= 126; c++)
        glyphs[c] = font_add(&font, c);
    font_write(&font);
    GLuint texture;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_RECTANGLE, texture);
    glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexImage2D(GL_TEXTURE_RECTANGLE, 0, GL_RED, font.width, font.height, 0, GL_RED, GL_UNSIGNED_BYTE,
                 font.atlas.data());
    GLuint prog = program("./font_vertshader.glsl", "./font_fragshader.glsl");
    if (!prog) {
        fprintf(stderr, "bench_floor: the shader program does not build\n");
        return 1;
    }
    GLuint buffer;
    glGenBuffers(1, &buffer);
    glClearColor(0.3f, 0.3f, 0.3f, 0.f);
    bench_stage_ns[1] = bench_now_ns();

    int width = 500, height = 500;
    SDL_Event ev;
    while (SDL_WaitEvent(&ev) && ev.type != SDL_QUIT) {
        if (ev.type != SDL_WINDOWEVENT)
            continue;
        if (ev.window.event == SDL_WINDOWEVENT_RESIZED || ev.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
            width = ev.window.data1;
            height = ev.window.data2;
        } else if (ev.window.event != SDL_WINDOWEVENT_EXPOSED) {
            continue;
        }
        break;
    }
    bench_stage_ns[2] = bench_now_ns();

    std::vector<int> vertices;
    int pen_x = 0, pen_y = 0;
    for (const char32_t *p = text; *p; p++) {
        if (*p == '\n') {
            pen_x = 0;
            pen_y += font.cell_h;
            continue;
        }
        glyph g;
        if (*p < 128) {
            g = glyphs[*p];
        } else {  // every other codepoint of the text appears once
            g = font_add(&font, (int)*p);
            font_upload(&font);
            font_write(&font);
        }
        push_quad(&vertices, g, pen_x, pen_y);
        pen_x += g.advance;
    }

    glViewport(0, 0, width, height);
    glClear(GL_COLOR_BUFFER_BIT);
    glUseProgram(prog);
    glUniform2i(glGetUniformLocation(prog, "viewsize"), width, height);
    glUniform2i(glGetUniformLocation(prog, "texturesize"), font.width, font.height);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glBufferData(GL_ARRAY_BUFFER, (GLsizeiptr)(vertices.size() * sizeof(int)), vertices.data(), GL_DYNAMIC_DRAW);
    glEnableVertexAttribArray(0);
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(0, 2, GL_INT, GL_FALSE, 4 * sizeof(int), nullptr);
    glVertexAttribPointer(1, 2, GL_INT, GL_FALSE, 4 * sizeof(int), (void *)(2 * sizeof(int)));
    glDrawArrays(GL_TRIANGLES, 0, (GLsizei)(vertices.size() / 4));
    SDL_GL_SwapWindow(window);
    glFinish();
    bench_report_frame(report_fd);

    while (hold && SDL_WaitEvent(&ev) && ev.type != SDL_QUIT) {
    }
    SDL_GL_DeleteContext(gl);
    SDL_DestroyWindow(window);
    SDL_Quit();
    return 0;
}
