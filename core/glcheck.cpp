/*
 * Takes one pending GL error after a call, pairs its number with a name and prints both with the
 * call's site.
 */
#include "glcheck.hpp"

#include <cstdio>

const char *gl_error_name(int error)
{
    // Each result is a string literal, so callers may keep the pointer and never free it.
    switch (error) {
    case 0x500: return "GL_INVALID_ENUM";
    case 0x501: return "GL_INVALID_VALUE";
    case 0x502: return "GL_INVALID_OPERATION";
    case 0x503: return "GL_STACK_OVERFLOW";
    case 0x504: return "GL_STACK_UNDERFLOW";
    case 0x505: return "GL_OUT_OF_MEMORY";
    case 0x506: return "GL_INVALID_FRAMEBUFFER_OPERATION";
    case 0x507: return "GL_CONTEXT_LOST";
    default: return "unknown GL error";
    }
}

void gl_print_error(const gl_site &site, int error, const char *name)
{
    printf("(%s:%d %s:%s) glError: 0x%x %s\n", site.file, site.line, site.func, site.call,
           (unsigned)error, name);
}

void gl_report(const gl_site &site)
{
    // glGetError clears the flag it returns, so the value is kept here for both the test and the
    // printed line.
    const int error = (int)glGetError();
    if (error != 0)
        gl_print_error(site, error, gl_error_name(error));
}
