// glcheck — the checked GL call and the names of GL errors, for every program built on the core.
//
// GL_CHECK(glSomething(args)) makes the call, then reads glGetError once. A non-zero error prints
// one line on standard output,
//     (<file>:<line> <function>:<call text>) glError: 0x<hex> <name>
// with the bare source file name, the line of the macro (write the call on the same line), the
// enclosing function, the call as written (every white-space run reduced to one blank by the
// preprocessor's stringising) and the error's GL name. The call's result passes through
// unchanged: GL errors never change control flow. Needs GLEW's header before any GL header.
#pragma once

#include <GL/glew.h>

#include <type_traits>

// The GL's name for an error value; never null ("unknown GL error" for any other value).
const char *gl_error_name(int error);

struct gl_site {
    const char *file;
    int line;
    const char *func;
    const char *call;
};
// Reads glGetError once and prints the diagnostic line for site when it is non-zero.
void gl_report(const gl_site &site);
// The diagnostic line for an error already read, with its name.
void gl_print_error(const gl_site &site, int error, const char *name);

consteval const char *gl_base_name(const char *path)
{
    const char *base = path;
    for (const char *p = path; *p; p++)
        if (*p == '/')
            base = p + 1;
    return base;
}

// The call, then report(site) once; the call's result passes through. report is a function of
// the caller's for a checked call that says more than gl_report (the program's own line).
template <void (*report)(const gl_site &), typename F>
inline decltype(auto) gl_checked(const gl_site &site, F &&call)
{
    if constexpr (std::is_void_v<std::invoke_result_t<F &>>) {
        call();
        report(site);
    } else {
        auto result = call();
        report(site);
        return result;
    }
}

// A checked call reported by report, text being the call as written (stringised by the macro
// the caller writes, before its names are expanded). The site record is built in the enclosing
// function, so __func__ names it, not the lambda.
#define GL_CHECK_SITE(report, text, call)                                              \
    gl_checked<report>(gl_site{gl_base_name(__FILE__), __LINE__, __func__, text}, \
                       [&]() -> decltype(auto) { return call; })
#define GL_CHECK(call) GL_CHECK_SITE(gl_report, #call, call)
