// Helpers for the renderer's tests: temporary run folders, hidden windows with a GL context,
// and reading the back buffer. Tests that use these need an X display (DISPLAY).
#pragma once

#include "ren.hpp"
#include "support.hpp"

#include <GL/glew.h>
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <cstring>
#include <unistd.h>

namespace test {

inline std::string read_text(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void write_text(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// Fills dir with what the program reads from its working directory.
inline void fill_run_folder(const TempDir &dir)
{
    namespace fs = std::filesystem;
    for (const char *name : {"monospace.ttf", "font_vertshader.glsl", "font_fragshader.glsl"})
        fs::copy_file(run_dir() + "/" + name, dir.file(name), fs::copy_options::overwrite_existing);
}

// A hidden 500 x 500 OpenGL window.
inline SDL_Window *hidden_window(int w = 500, int h = 500)
{
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0)
        return nullptr;
    return SDL_CreateWindow("test render", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, w, h,
                            SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
}

// A hidden window with its own current context and GLEW loaded, for tests of single GL parts.
class GlContext : public ::testing::Test {
protected:
    void SetUp() override
    {
        window = hidden_window();
        ASSERT_NE(window, nullptr) << SDL_GetError();
        gl = SDL_GL_CreateContext(window);
        ASSERT_NE(gl, nullptr) << SDL_GetError();
        ASSERT_EQ(glewInit(), (GLenum)GLEW_OK);
        while (glGetError() != GL_NO_ERROR) {
        }
    }
    void TearDown() override
    {
        if (gl)
            SDL_GL_DeleteContext(gl);
        if (window)
            SDL_DestroyWindow(window);
        SDL_Quit();
    }
    SDL_Window *window = nullptr;
    SDL_GLContext gl = nullptr;
};

// The back buffer as rows of RGB, top row first.
struct Picture {
    int w = 0, h = 0;
    std::vector<unsigned char> rgb;
    const unsigned char *at(int x, int y) const { return &rgb[((size_t)y * w + x) * 3]; }
    unsigned char *at(int x, int y) { return &rgb[((size_t)y * w + x) * 3]; }
};

inline Picture read_back_buffer(int w, int h)
{
    Picture p{w, h, std::vector<unsigned char>((size_t)w * h * 3)};
    std::vector<unsigned char> rows((size_t)w * h * 3);
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, w, h, GL_RGB, GL_UNSIGNED_BYTE, rows.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    for (int y = 0; y < h; y++)  // the GL counts rows from the bottom
        std::copy_n(&rows[(size_t)(h - 1 - y) * w * 3], (size_t)w * 3, p.at(0, y));
    return p;
}

// A renderer started with ren_init in a run folder of its own, which is the working directory.
class Renderer : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::fill_run_folder(dir);
        ASSERT_EQ(getcwd(cwd, sizeof cwd), cwd);
        ASSERT_EQ(chdir(dir.path.c_str()), 0);
        window = test::hidden_window();
        ASSERT_NE(window, nullptr) << SDL_GetError();
    }
    void TearDown() override
    {
        if (ready)
            ren_free();
        if (window)
            SDL_DestroyWindow(window);
        SDL_Quit();
        EXPECT_EQ(chdir(cwd), 0);
    }
    int init()
    {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        int r = ren_init(window);
        out = testing::internal::GetCapturedStdout();
        err = testing::internal::GetCapturedStderr();
        ready = r == 0;
        return r;
    }
    TempDir dir;
    char cwd[4096] = {};
    SDL_Window *window = nullptr;
    bool ready = false;
    std::string out, err;
};

}  // namespace test
