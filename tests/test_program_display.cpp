// The real program wherever SDL can open its GL window: an X server through GLX and through EGL,
// in compatibility and core-profile contexts, a Wayland compositor, SDL's offscreen driver on
// request; and the start-ups where no display can serve, which must say why and end with status 1.
#include "program_support.hpp"

#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include <poll.h>
#include <sys/resource.h>

namespace {

using namespace std::chrono_literals;
using test::bounded;
using test::Picture;
using test::screenshot;
using test::shell;
using test::die_with_parent;
using test::PrivateX;
using test::end_group;
using test::wait_until;

const std::string frame_line = std::string("rendering text: ") + test::program_text + "\n";

// Environment variables to set in the program's process; a missing value unsets the variable.
using Env = std::vector<std::pair<std::string, std::optional<std::string>>>;

void apply(const Env &env)
{
    for (const auto &[name, value] : env) {
        if (value)
            setenv(name.c_str(), value->c_str(), 1);
        else
            unsetenv(name.c_str());
    }
}

// Whatever the tests were started with, each case chooses its display and driver itself.
const Env neutral = {{"SDL_VIDEODRIVER", {}},
                     {"SDL_VIDEO_X11_FORCE_EGL", {}},
                     {"WAYLAND_DISPLAY", {}},
                     {"MESA_GL_VERSION_OVERRIDE", {}}};

// Whether `part` appears pixel for pixel somewhere inside `whole`. The row of `part` with the
// most text in it is compared first, so wrong places fail fast.
bool shows_picture(const Picture &whole, const Picture &part)
{
    if (part.w < 1 || part.h < 1 || whole.w < part.w || whole.h < part.h)
        return false;
    const size_t row = (size_t)part.w * 3;
    auto row_ink = [&](int y) {
        int n = 0;
        for (int x = 0; x < part.w; x++)
            n += part.at(x, y)[0] > 200;
        return n;
    };
    int key = 0;
    for (int y = 1; y < part.h; y++)
        if (row_ink(y) > row_ink(key))
            key = y;
    for (int y = 0; y + part.h <= whole.h; y++)
        for (int x = 0; x + part.w <= whole.w; x++) {
            if (memcmp(whole.at(x, y + key), part.at(0, key), row) != 0)
                continue;
            bool all = true;
            for (int r = 0; all && r < part.h; r++)
                all = memcmp(whole.at(x, y + r), part.at(0, r), row) == 0;
            if (all)
                return true;
        }
    return false;
}


// What a client of weston is started with.
Env client_of(const test::Weston &w)
{
    return {{"DISPLAY", {}}, {"WAYLAND_DISPLAY", w.socket}, {"XDG_RUNTIME_DIR", w.runtime.path},
            {"SDL_VIDEODRIVER", "wayland"}};
}

// What a drawing run left: its exit status, outputs, atlas image and picture.
struct Outcome {
    int status = -2;
    std::string out, err, atlas;
    Picture shot;
};

class ProgramDisplay : public test::Program {
protected:
    void start_with(const Env &env)
    {
        std::filesystem::remove(dir.file("atlas.png"));
        start([&] {
            apply(neutral);
            apply(env);
        });
    }
    std::string atlas() const { return test::read_text(dir.file("atlas.png")); }
    // SIGTERM is how a session ends a program on every driver; the program quits with status 0.
    Outcome finish(Picture shot = {})
    {
        kill(pid, SIGTERM);
        Outcome r;
        r.status = wait_exit(10s);
        r.out = out(), r.err = err(), r.atlas = atlas(), r.shot = std::move(shot);
        return r;
    }
    // A run on the test's X server, watched through its window.
    Outcome on_x(const Env &env)
    {
        start_with(env);
        std::string wid = drawn_window();
        return finish(wid.empty() ? Picture{} : screenshot(wid));
    }
};

TEST_F(ProgramDisplay, DrawsAsWithGlxOnEveryDriver)
{
    const Outcome glx = on_x({});
    ASSERT_EQ(glx.status, 0) << glx.out << glx.err;
    ASSERT_EQ(glx.shot.w, 500) << glx.out << glx.err;
    ASSERT_EQ(glx.out, frame_line);
    ASSERT_FALSE(glx.atlas.empty());

    test::Weston weston;
    ASSERT_EQ(weston.start(), "");
    Env plain = client_of(weston);  // as on compositors where SDL draws no decorations
    plain.emplace_back("SDL_VIDEO_WAYLAND_ALLOW_LIBDECOR", "0");

    // How each case is watched: its own X window, the compositor's output, or only the atlas,
    // whose last state comes from the first redraw.
    enum Watch { X_WINDOW, WAYLAND, ATLAS };
    struct Case {
        const char *name;
        Env env;
        Watch watch;
    };
    const Case cases[] = {
        {"X11 through EGL", {{"SDL_VIDEO_X11_FORCE_EGL", "1"}}, X_WINDOW},
        // Mesa makes the context it is told to; SDL asks for nothing. A core profile has no
        // default vertex array object and no texture enables.
        {"GLX, a 3.3 core-profile context", {{"MESA_GL_VERSION_OVERRIDE", "3.3FC"}}, X_WINDOW},
        {"GLX, a 4.5 core-profile context", {{"MESA_GL_VERSION_OVERRIDE", "4.5FC"}}, X_WINDOW},
        // Before 3.2 the same holds of a forward-compatible context.
        {"GLX, a 3.1 forward-compatible context", {{"MESA_GL_VERSION_OVERRIDE", "3.1FC"}}, X_WINDOW},
        {"GLX, a 3.0 forward-compatible context", {{"MESA_GL_VERSION_OVERRIDE", "3.0FC"}}, X_WINDOW},
        {"EGL, a 3.3 core-profile context",
         {{"SDL_VIDEO_X11_FORCE_EGL", "1"}, {"MESA_GL_VERSION_OVERRIDE", "3.3FC"}}, X_WINDOW},
        // SDL's own version query fails in a 2.1 context and leaves its error behind: no line
        // may blame it on the renderer's first call.
        {"EGL, a 2.1 context",
         {{"SDL_VIDEO_X11_FORCE_EGL", "1"}, {"MESA_GL_VERSION_OVERRIDE", "2.1"}}, X_WINDOW},
        {"Wayland, decorations drawn by libdecor", client_of(weston), WAYLAND},
        {"Wayland, no decorations", plain, WAYLAND},
        {"offscreen driver, no display", {{"DISPLAY", {}}, {"SDL_VIDEODRIVER", "offscreen"}},
         ATLAS},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Outcome run;
        if (c.watch == X_WINDOW) {
            run = on_x(c.env);
            EXPECT_EQ(run.out, glx.out);
        } else if (c.watch == WAYLAND) {
            start_with(c.env);
            Picture shot;
            bool shown = wait_until([&] {
                shot = screenshot(weston.output);
                return shows_picture(shot, glx.shot);
            });
            run = finish(shot);
            EXPECT_TRUE(shown) << "the compositor's output never showed the window as under GLX";
            EXPECT_FALSE(run.out.empty());
            for (size_t at = 0; at < run.out.size(); at += frame_line.size())
                EXPECT_EQ(run.out.compare(at, frame_line.size(), frame_line), 0) << run.out;
        } else {
            start_with(c.env);
            EXPECT_TRUE(wait_until([&] { return atlas() == glx.atlas; }))
                << "the atlas never reached the state of a drawn frame";
            run = finish();
            EXPECT_EQ(run.out, frame_line) << "drawn once";
        }
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(run.atlas == glx.atlas) << "atlas.png as under GLX";
        if (c.watch == X_WINDOW) {
            EXPECT_EQ(run.shot.w, glx.shot.w);
            EXPECT_EQ(run.shot.h, glx.shot.h);
            EXPECT_TRUE(run.shot.rgb == glx.shot.rgb) << "the same picture as under GLX";
        }
    }
}

// A display number that no X server holds.
std::string unused_display()
{
    for (int n = 950;; n++) {
        std::string x = std::to_string(n);
        bool free = access(("/tmp/.X11-unix/X" + x).c_str(), F_OK) != 0 &&
                    access(("/tmp/.X" + x + "-lock").c_str(), F_OK) != 0;
        if (free)
            return ":" + x;
    }
}

TEST_F(ProgramDisplay, NoUsableDisplayIsReportedWithStatusOne)
{
    PrivateX eight_bit("640x480x8");
    ASSERT_FALSE(eight_bit.display.empty()) << "Xvfb did not start";
    test::TempDir runtime;  // no compositor in it, whatever the session around the tests has
    const std::string no_display = "textrender: no display found: neither DISPLAY (X11) nor "
                                   "WAYLAND_DISPLAY (Wayland) leads to one\n";
    const std::string no_start = "textrender: SDL could not start: ";
    const std::string no_window = "textrender: SDL could not create the window: ";
    const std::string null_window = "renderer init error: Invalid or NULL arguments\n";

    struct Case {
        const char *name;
        Env env;
        int descriptors;  // limit on open files; 0: as started
        std::string err;  // the one line on standard error, or its beginning before SDL's reason
        bool reason;      // SDL's reason follows err on that line
        std::string out;
    };
    const Case cases[] = {
        {"nothing set", {{"DISPLAY", {}}, {"XDG_RUNTIME_DIR", runtime.path}}, 0, no_display, false, ""},
        {"DISPLAY names no server", {{"DISPLAY", unused_display()}, {"XDG_RUNTIME_DIR", runtime.path}},
         0, no_display, false, ""},
        {"x11 asked for without a display", {{"DISPLAY", {}}, {"SDL_VIDEODRIVER", "x11"}}, 0, no_start,
         true, null_window},
        {"dummy driver asked for: no OpenGL", {{"SDL_VIDEODRIVER", "dummy"}}, 0, no_window, true,
         null_window},
        {"8-bit screen", {{"DISPLAY", eight_bit.display}}, 0, no_window, true, null_window},
        {"five file descriptors", {}, 5, no_window, true, null_window},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(dir.file("atlas.png"));
        start([&] {
            apply(neutral);
            apply(c.env);
            if (c.descriptors) {  // as `ulimit -n` in a shell that holds only 0, 1 and 2
                close_range(3, ~0u, 0);
                struct rlimit lim = {(rlim_t)c.descriptors, (rlim_t)c.descriptors};
                setrlimit(RLIMIT_NOFILE, &lim);
            }
        });
        EXPECT_EQ(wait_exit(10s), 1);
        EXPECT_EQ(out(), c.out);
        std::string e = err();
        if (c.reason) {
            EXPECT_EQ(e.rfind(c.err, 0), 0u) << e;
            EXPECT_GT(e.size(), c.err.size() + 1) << "SDL's reason: " << e;
            EXPECT_EQ(e.find('\n'), e.size() - 1) << "one line: " << e;
        } else {
            EXPECT_EQ(e, c.err);
        }
        EXPECT_FALSE(std::filesystem::exists(dir.file("atlas.png"))) << "no renderer, no window";
    }
}

}  // namespace
