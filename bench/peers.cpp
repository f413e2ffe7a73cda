// peers — the engine beside what users run now, in one process, one hidden 1920 x 1080 window and
// one core-profile 3.3 context: Dear ImGui (Debian's 1.86, its own OpenGL 3 back end, its font
// atlas built once for the page's glyphs, as its docs show) and SDL_ttf (Debian's 2.20, each line
// rendered to a surface, uploaded and drawn, as its docs show), on the same pages, fonts and
// pixel heights.
//
// Pages: 60 lines of printable ASCII at 16 px (DejaVu Sans Mono); 60 lines of 100 kanji from 600
// distinct ones at 16 px (IPA Gothic); a full-HD page of 5,184 CJK glyphs, 5,000 distinct, at 20
// px, beside the ASCII page of the same glyph count. Each round draws one frame of every
// contender, the order turned each round, each ended with glFinish; the figures are the medians.
// The engine's statistics (draws, misses after the first frame, atlas size against the glyphs'
// boxes) go with them, and the floor of the engine's own frame: the same engine drawing the same
// pieces through a fragment stage that writes the vertex colour and reads no texture (what
// rasterising, blending and the points' set-up cost without any shading). Prints
// "peers: page=NAME key=value ..." lines on standard output.
#include "bench_util.hpp"

#include "textrender.hpp"

#include <GL/glew.h>
#include <SDL.h>
#include <SDL_ttf.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <stb/stb_truetype.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

const int W = 1920, H = 1080;
const char *const mono = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
const char *const gothic = "/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf";

std::vector<unsigned char> bench_read_file(const char *path)
{
    std::vector<unsigned char> v;
    if (FILE *f = fopen(path, "rb")) {
        unsigned char buf[65536];
        for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;)
            v.insert(v.end(), buf, buf + n);
        fclose(f);
    }
    return v;
}

std::string utf8(uint32_t c)
{
    std::string s;
    if (c < 0x80) {
        s += (char)c;
    } else if (c < 0x800) {
        s += (char)(0xC0 | c >> 6), s += (char)(0x80 | (c & 0x3F));
    } else {
        s += (char)(0xE0 | c >> 12), s += (char)(0x80 | (c >> 6 & 0x3F)), s += (char)(0x80 | (c & 0x3F));
    }
    return s;
}

struct page {
    const char *name, *font;
    int px;
    std::vector<std::string> lines;
    bool sdl_ttf;  // drawn by SDL_ttf too (a line surface a frame is too slow for 5,000 glyphs)
};

std::vector<std::string> ascii_lines(int rows, int cols)
{
    std::vector<std::string> v;
    for (int r = 0, c = 0; r < rows; r++) {
        std::string s;
        for (int i = 0; i < cols; i++, c++)
            s += (char)(33 + c % 94);
        v.push_back(s);
    }
    return v;
}

// Kanji the gothic font has, from U+4E00 on (stb_truetype's reading of its character map); rows
// lines of cols each, cycling through distinct of them.
std::vector<std::string> kanji_lines(int rows, int cols, int distinct)
{
    std::vector<uint32_t> codes;
    const std::vector<unsigned char> file = bench_read_file(gothic);
    stbtt_fontinfo fi;
    if (file.empty() || !stbtt_InitFont(&fi, file.data(), 0))
        return {};
    for (uint32_t c = 0x4E00; (int)codes.size() < distinct && c < 0x9FFF; c++)
        if (stbtt_FindGlyphIndex(&fi, (int)c) != 0)
            codes.push_back(c);
    std::vector<std::string> v;
    for (int r = 0, k = 0; r < rows; r++) {
        std::string s;
        for (int i = 0; i < cols; i++, k++)
            s += utf8(codes[(size_t)k % codes.size()]);
        v.push_back(s);
    }
    return v;
}

// ---- the engine

// The floor's fragment stage, with the built-in vertex stage: each piece's own pixels in the
// vertex colour, no texture read.
const char *floor_fs = R"(#version 330
uniform ivec2 viewsize;
flat in vec4 keep;
flat in vec4 texel;
out vec4 colour;
void main()
{
    vec2 p = vec2(gl_FragCoord.x, float(viewsize.y) - gl_FragCoord.y);
    if (any(lessThan(p, keep.xy)) || any(greaterThan(p, keep.zw)))
        discard;
    vec2 hi = floor(texel.zw * (1.0 / 256.0));
    colour = vec4(hi.x, texel.z - hi.x * 256.0, hi.y, texel.w - hi.y * 256.0) * (1.0 / 255.0);
}
)";

struct ours {
    tr_engine *e = nullptr;
    tr_font *f = nullptr;
    int line_h = 0;
    bool open(const page &p, bool floor = false)
    {
        tr_options opt = {};
        if (floor)
            opt.fragment_source = floor_fs;
        e = tr_create(&opt, nullptr);
        tr_font_options fo = {};
        fo.path = p.font;
        f = e ? tr_font_open(e, &fo, nullptr) : nullptr;
        line_h = f ? tr_line_height(e, f, p.px) : 0;
        return f != nullptr;
    }
    void frame(const page &p)
    {
        tr_begin(e, W, H, {30, 30, 30, 255});
        for (size_t i = 0; i < p.lines.size(); i++)
            tr_text(e, f, p.px, p.lines[i].data(), p.lines[i].size(), 0, (int)i * line_h,
                    {230, 230, 230, 255}, {0, 0, W, H});
        tr_end(e);
    }
    ~ours() { tr_destroy(e); }
};

// ---- Dear ImGui

struct imgui {
    ImGuiContext *ctx = nullptr;
    ImVector<ImWchar> ranges;
    int line_h = 0;
    bool open(const page &p, int lh)
    {
        ctx = ImGui::CreateContext();
        ImGuiIO &io = ImGui::GetIO();
        io.IniFilename = nullptr;
        ImFontGlyphRangesBuilder b;
        for (const std::string &l : p.lines)
            b.AddText(l.c_str());
        b.BuildRanges(&ranges);
        if (!io.Fonts->AddFontFromFileTTF(p.font, (float)p.px, nullptr, ranges.Data))
            return false;
        line_h = lh;  // the engine's line height, so both draw the same page
        return ImGui_ImplOpenGL3_Init("#version 330");
    }
    void frame(const page &p)
    {
        ImGui::SetCurrentContext(ctx);
        ImGuiIO &io = ImGui::GetIO();
        io.DisplaySize = ImVec2((float)W, (float)H);
        io.DeltaTime = 1.0f / 60;
        ImGui_ImplOpenGL3_NewFrame();
        ImGui::NewFrame();
        ImDrawList *dl = ImGui::GetBackgroundDrawList();
        for (size_t i = 0; i < p.lines.size(); i++)
            dl->AddText(ImVec2(0, (float)(i * line_h)), IM_COL32(230, 230, 230, 255), p.lines[i].c_str());
        ImGui::Render();
        glViewport(0, 0, W, H);
        glClearColor(30 / 255.0f, 30 / 255.0f, 30 / 255.0f, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    }
    ~imgui()
    {
        if (ctx) {
            ImGui::SetCurrentContext(ctx);
            ImGui_ImplOpenGL3_Shutdown();
            ImGui::DestroyContext(ctx);
        }
    }
};

// ---- SDL_ttf

const char *quad_vs = R"(#version 330
layout(location = 0) in vec2 pos;
layout(location = 1) in vec2 uv;
uniform vec2 view;
out vec2 t;
void main() { vec2 n = pos / view * 2.0 - 1.0; gl_Position = vec4(n.x, -n.y, 0, 1); t = uv; }
)";
const char *quad_fs = R"(#version 330
uniform sampler2D img;
in vec2 t;
out vec4 c;
void main() { c = texture(img, t); }
)";

GLuint stage(const char *src, GLenum type)
{
    GLuint s = glCreateShader(type);
    glShaderSource(s, 1, &src, nullptr);
    glCompileShader(s);
    return s;
}

struct sdl_ttf {
    TTF_Font *font = nullptr;
    GLuint prog = 0, vao = 0, buf = 0, tex = 0;
    GLint view = -1;
    int line_h = 0;
    bool open(const page &p, int lh)
    {
        if (TTF_Init() != 0)
            return false;
        // SDL_ttf sizes fonts in points at 72 dpi, an em; the engine's pixel height is the span
        // from ascent to descent: the point size whose line is the same.
        font = TTF_OpenFont(p.font, p.px);
        if (!font)
            return false;
        const int height = TTF_FontHeight(font);
        TTF_CloseFont(font);
        font = TTF_OpenFont(p.font, std::max(1, (int)std::lround((double)p.px * p.px / height)));
        line_h = lh;
        prog = glCreateProgram();
        glAttachShader(prog, stage(quad_vs, GL_VERTEX_SHADER));
        glAttachShader(prog, stage(quad_fs, GL_FRAGMENT_SHADER));
        glLinkProgram(prog);
        view = glGetUniformLocation(prog, "view");
        glGenVertexArrays(1, &vao);
        glGenBuffers(1, &buf);
        glGenTextures(1, &tex);
        glBindVertexArray(vao);
        glBindBuffer(GL_ARRAY_BUFFER, buf);
        glEnableVertexAttribArray(0);
        glEnableVertexAttribArray(1);
        glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 16, (void *)0);
        glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 16, (void *)8);
        glBindTexture(GL_TEXTURE_2D, tex);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        return font != nullptr;
    }
    void frame(const page &p)
    {
        glViewport(0, 0, W, H);
        glClearColor(30 / 255.0f, 30 / 255.0f, 30 / 255.0f, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glUseProgram(prog);
        glUniform2f(view, (float)W, (float)H);
        glBindVertexArray(vao);
        glBindBuffer(GL_ARRAY_BUFFER, buf);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, tex);
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        for (size_t i = 0; i < p.lines.size(); i++) {
            SDL_Surface *s = TTF_RenderUTF8_Blended(font, p.lines[i].c_str(), {230, 230, 230, 255});
            if (!s)
                continue;
            glPixelStorei(GL_UNPACK_ROW_LENGTH, s->pitch / 4);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, s->w, s->h, 0, GL_BGRA, GL_UNSIGNED_BYTE, s->pixels);
            const float x0 = 0, y0 = (float)(i * line_h), x1 = (float)s->w, y1 = y0 + (float)s->h;
            const float quad[] = {x0, y0, 0, 0, x1, y0, 1, 0, x1, y1, 1, 1, x0, y0, 0, 0, x1, y1, 1, 1, x0, y1, 0, 1};
            glBufferData(GL_ARRAY_BUFFER, sizeof quad, quad, GL_STREAM_DRAW);
            glDrawArrays(GL_TRIANGLES, 0, 6);
            SDL_FreeSurface(s);
        }
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    }
    ~sdl_ttf()
    {
        if (font)
            TTF_CloseFont(font);
        glDeleteTextures(1, &tex);
        glDeleteBuffers(1, &buf);
        glDeleteVertexArrays(1, &vao);
        glDeleteProgram(prog);
        TTF_Quit();
    }
};

double time_ms(const std::function<void()> &draw)
{
    const long long t = bench_now_ns();
    draw();
    glFinish();
    return (double)(bench_now_ns() - t) / 1e6;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

void run(const page &p, int rounds)
{
    ours o;
    if (!o.open(p)) {
        fprintf(stderr, "peers: %s: the engine cannot open %s\n", p.name, p.font);
        return;
    }
    ours fl;
    if (!fl.open(p, true)) {
        fprintf(stderr, "peers: %s: the floor's pair does not build\n", p.name);
        return;
    }
    imgui im;
    const bool have_im = im.open(p, o.line_h);
    sdl_ttf tt;
    const bool have_tt = p.sdl_ttf && tt.open(p, o.line_h);
    std::vector<std::function<void()>> who = {[&] { o.frame(p); }, [&] { fl.frame(p); }};
    if (have_im)
        who.push_back([&] { im.frame(p); });
    if (have_tt)
        who.push_back([&] { tt.frame(p); });
    const double first = time_ms(who[0]);
    const tr_stats after_first = tr_get_stats(o.e);
    for (size_t k = 1; k < who.size(); k++)  // the floor's first frame, its glyphs, is here
        for (int i = 0; i < 3; i++)
            time_ms(who[k]);
    std::vector<std::vector<double>> ms(who.size());
    for (int r = 0; r < rounds; r++)
        for (size_t k = 0; k < who.size(); k++) {
            const size_t at = (k + (size_t)r) % who.size();
            ms[at].push_back(time_ms(who[at]));
        }
    const tr_stats st = tr_get_stats(o.e);
    size_t glyphs = 0;
    for (const std::string &l : p.lines)
        for (char c : l)
            glyphs += ((unsigned char)c & 0xC0) != 0x80;
    printf("peers: page=%s glyphs=%zu ours_ms=%.3f floor_ms=%.3f imgui_ms=%.3f sdlttf_ms=%.3f first_ms=%.3f "
           "draws=%u misses_after_first=%.1f atlas_px=%d glyph_area=%llu in_use=%u\n",
           p.name, glyphs, median(ms[0]), median(ms[1]), have_im ? median(ms[2]) : 0.0,
           have_tt ? median(ms[who.size() - 1]) : 0.0, first, st.draws,
           (double)(st.misses - after_first.misses) / rounds, tr_atlas_width(o.e) * tr_atlas_height(o.e),
           (unsigned long long)st.glyph_area, st.glyphs_in_use);
    fflush(stdout);
}

}  // namespace

int main(int argc, char **argv)
{
    int rounds = 41;
    for (int i = 1; i < argc; i++)
        if (!strncmp(argv[i], "--rounds=", 9))
            rounds = std::max(1, atoi(argv[i] + 9));
    if (SDL_Init(SDL_INIT_VIDEO) != 0)
        return 1;
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_Window *w = SDL_CreateWindow("peers", 0, 0, W, H, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    SDL_GLContext gl = w ? SDL_GL_CreateContext(w) : nullptr;
    if (!gl || glewInit() != GLEW_OK) {
        fprintf(stderr, "peers: no GL context: %s\n", SDL_GetError());
        return 1;
    }
    const page pages[] = {
        {"ascii16", mono, 16, ascii_lines(60, 150), true},
        {"kanji600", gothic, 16, kanji_lines(60, 100, 600), true},
        {"ascii5184", mono, 20, ascii_lines(54, 96), false},
        {"cjk5184", gothic, 20, kanji_lines(54, 96, 5000), false},
    };
    for (const page &p : pages)
        run(p, rounds);
    SDL_GL_DeleteContext(gl);
    SDL_DestroyWindow(w);
    SDL_Quit();
    return 0;
}
