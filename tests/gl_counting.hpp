// Counts of GL calls for the test program that includes this header (once, in one file): these
// definitions take the place of the GL library's for the whole program, note the call and hand
// it on. Only for GL 1.1 entry points, which the code under test calls directly, not through GLEW.
#pragma once

#include <GL/glew.h>

#include <dlfcn.h>

#include <utility>
#include <vector>

namespace test {

inline int draw_calls;                                  // glDrawArrays calls so far
inline std::vector<std::pair<int, int>> upload_sizes;   // width and height of each glTexSubImage2D

}  // namespace test

extern "C" void GLAPIENTRY glDrawArrays(GLenum mode, GLint first, GLsizei count)
{
    using fn = void(GLAPIENTRY *)(GLenum, GLint, GLsizei);
    static const fn real = (fn)dlsym(RTLD_NEXT, "glDrawArrays");
    test::draw_calls++;
    real(mode, first, count);
}

extern "C" void GLAPIENTRY glTexSubImage2D(GLenum target, GLint level, GLint x, GLint y, GLsizei w,
                                           GLsizei h, GLenum format, GLenum type, const void *px)
{
    using fn = void(GLAPIENTRY *)(GLenum, GLint, GLint, GLint, GLsizei, GLsizei, GLenum, GLenum,
                                  const void *);
    static const fn real = (fn)dlsym(RTLD_NEXT, "glTexSubImage2D");
    test::upload_sizes.emplace_back(w, h);
    real(target, level, x, y, w, h, format, type, px);
}
