// The engine tests' ground: a hidden window with a GL 3.3 context (core unless asked otherwise)
// and one engine made in it, torn down in the reverse order. Needs an X display (DISPLAY).
#pragma once

#include "textrender.hpp"

#include <SDL.h>
#include <gtest/gtest.h>

namespace test {

// Base: ::testing::Test, or a parameterised test's base.
template <class Base = ::testing::Test>
class EngineWindowOf : public Base {
protected:
    // Makes the window (title, w × h) and its GL 3.3 context of the profile (SDL's mask); a
    // failure ends the test.
    void open_window(const char *title, int w, int h, int profile = SDL_GL_CONTEXT_PROFILE_CORE)
    {
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, profile);
        window = SDL_CreateWindow(title, 0, 0, w, h, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        ASSERT_NE(window, nullptr) << SDL_GetError();
        gl = SDL_GL_CreateContext(window);
        ASSERT_NE(gl, nullptr) << SDL_GetError();
    }
    // The same, core, and the engine made in it.
    void open_engine(const char *title, int w, int h)
    {
        open_window(title, w, h);
        if (testing::Test::HasFatalFailure())
            return;
        int r = TR_OK;
        e = tr_create(nullptr, &r);
        ASSERT_NE(e, nullptr) << tr_strerror(r);
    }
    void TearDown() override
    {
        tr_destroy(e);
        if (gl)
            SDL_GL_DeleteContext(gl);
        if (window)
            SDL_DestroyWindow(window);
        SDL_Quit();
    }
    tr_engine *e = nullptr;
    SDL_Window *window = nullptr;
    SDL_GLContext gl = nullptr;
};

using EngineWindow = EngineWindowOf<>;

}  // namespace test
