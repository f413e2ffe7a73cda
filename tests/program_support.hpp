// The real program in a temporary run folder on the X display, driven from outside as a person
// would: watched through screenshots, resized with xdotool, closed as a window manager does.
// Shared by the tests/test_program*.cpp suites.
#pragma once

#include "gl_support.hpp"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace test {

using namespace std::chrono_literals;

inline const char program_text[] = "Ciao Mamma!\nprova: òçà°ù§|¬³¼$£ì";
inline const int background = 76;


// Runs a shell command; its standard output, and its exit status in *status.
inline std::string shell(const std::string &cmd, int *status = nullptr)
{
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p)
        return out;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;)
        out.append(buf, n);
    int st = pclose(p);
    if (status)
        *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return out;
}

// Every outside command runs under this bound, so a stuck tool cannot hang a test.
inline const std::string bounded = "timeout -k 1 10 ";

// A screenshot of window wid; an empty picture when it could not be taken. The tool reads the
// window without grabbing the server, so tests running side by side cannot stall each other.
inline Picture screenshot(const std::string &wid)
{
    std::string ppm = shell(bounded + TEXTRENDER_X_SHOT + " " + wid + " 2>/dev/null");
    Picture p;
    int w = 0, h = 0, max = 0, used = 0;
    if (sscanf(ppm.c_str(), "P6 %d %d %d%n", &w, &h, &max, &used) != 3 || max != 255)
        return p;
    used++;  // the one white-space byte before the pixels
    if (w <= 0 || h <= 0 || ppm.size() != (size_t)used + (size_t)w * h * 3)
        return p;
    p.w = w, p.h = h;
    p.rgb.assign(ppm.begin() + used, ppm.end());
    return p;
}

inline int ink(const Picture &p)
{
    int n = 0;
    for (size_t i = 0; i < p.rgb.size(); i += 3)
        n += p.rgb[i] > 200;
    return n;
}

// Whether done() holds within limit, asked every 50 ms.
inline bool wait_until(const std::function<bool()> &done, std::chrono::milliseconds limit = 20s)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    do {
        if (done())
            return true;
        std::this_thread::sleep_for(50ms);
    } while (std::chrono::steady_clock::now() < end);
    return false;
}

// Runs in a helper server's process just before its exec: the server ends with the test.
inline void die_with_parent()
{
    prctl(PR_SET_PDEATHSIG, SIGTERM);
}

// Stops a helper server that leads a process group of its own: SIGTERM, so that it ends its own
// clients, SIGKILL after a bounded wait, then SIGKILL to whatever of the group outlived it.
inline void end_group(pid_t leader)
{
    if (leader <= 0)
        return;
    kill(leader, SIGTERM);
    bool reaped = false;
    for (auto end = std::chrono::steady_clock::now() + 5s;
         !reaped && std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(20ms))
        reaped = waitpid(leader, nullptr, WNOHANG) == leader;
    kill(-leader, SIGKILL);
    if (!reaped)
        waitpid(leader, nullptr, 0);
}

// A Wayland compositor of the test's own: weston with its X11 back end, which shows its output
// (width x height at scale, so scale times as many pixels each way) as one window on the test's
// X display, in a runtime folder of its own (mkdtemp makes it 0700, as Wayland requires) under a
// socket name of its own. Only one compositor can be on the display: the caller holds the
// display's lock. Set the fields before start().
struct Weston {
    int width = 640, height = 640, scale = 1;
    std::string socket = "textrender-wayland";
    bool panel = true;  // false: a shell without its panel, under which a window's top may lie
    TempDir runtime;
    pid_t pid = -1;
    std::string output;  // the X window that shows the compositor's output

    // Empty when it runs; otherwise what went wrong.
    std::string start()
    {
        std::string config = "--no-config";
        if (!panel) {
            write_text(runtime.file("weston.ini"), "[shell]\npanel-position=none\n");
            config = "--config=" + runtime.file("weston.ini");
        }
        const std::string args[] = {"--socket=" + socket, "--width=" + std::to_string(width),
                                    "--height=" + std::to_string(height), "--scale=" + std::to_string(scale)};
        pid = fork();
        if (pid == 0) {
            setpgid(0, 0);
            die_with_parent();
            int log = open(runtime.file("weston.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(log, 1);
            dup2(log, 2);
            setenv("XDG_RUNTIME_DIR", runtime.path.c_str(), 1);
            unsetenv("WAYLAND_DISPLAY");
            execlp("weston", "weston", "--backend=x11-backend.so", "--use-pixman", config.c_str(),
                   "--idle-time=0", args[0].c_str(), args[1].c_str(), args[2].c_str(), args[3].c_str(),
                   (char *)nullptr);
            _exit(127);
        }
        if (pid < 0)
            return "fork failed";
        bool ended = false;
        bool up = wait_until([&] {
            if (waitpid(pid, nullptr, WNOHANG) == pid) {
                ended = true, pid = -1;
                return true;
            }
            output = shell(bounded + "xdotool search --class '^Weston Compositor$' 2>/dev/null" +
                           " | head -n1");
            while (!output.empty() && isspace((unsigned char)output.back()))
                output.pop_back();
            return !output.empty() && access(runtime.file(socket).c_str(), F_OK) == 0;
        });
        if (!up || ended)
            return "weston did not start (the package weston, in scripts/packages):\n" +
                   read_text(runtime.file("weston.out"));
        // The compositor's pointer into the far corner of its output, away from any window.
        shell(bounded + "xdotool mousemove --window " + output + " " + std::to_string(width * scale - 1) +
              " " + std::to_string(height * scale - 1));
        return "";
    }
    ~Weston() { end_group(pid); }
};

// An Xvfb of the test's own, for a screen the shared one does not have. The scripts' launch_xvfb
// starts it (one start at a time across the machine); the shell that ran it stays as its owner
// and stops it on SIGTERM.
struct PrivateX {
    pid_t pid = -1;
    std::string display;

    explicit PrivateX(const char *screen)
    {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return;
        pid = fork();
        if (pid == 0) {
            setpgid(0, 0);
            die_with_parent();
            dup2(fds[1], 3);
            const std::string lib = source_dir() + "/scripts/lib.sh";
            execlp("bash", "bash", "-c",
                   "source \"$0\" && launch_xvfb \"$1\" >/dev/null 2>&1 || exit 1\n"
                   "trap 'kill \"$XVFB_PID\"; wait \"$XVFB_PID\"; exit 0' TERM\n"
                   "echo \"$DISPLAY\" >&3; exec 3>&-\n"
                   "wait \"$XVFB_PID\"\n",
                   lib.c_str(), screen, (char *)nullptr);
            _exit(127);
        }
        close(fds[1]);
        char buf[64] = {};
        size_t n = 0;
        struct pollfd p = {fds[0], POLLIN, 0};
        while (n + 1 < sizeof buf && poll(&p, 1, 30000) == 1) {
            ssize_t r = read(fds[0], buf + n, sizeof buf - 1 - n);
            if (r <= 0)
                break;
            n += (size_t)r;
            if (memchr(buf, '\n', n))
                break;
        }
        close(fds[0]);
        display.assign(buf, strcspn(buf, "\n"));
    }
    // Ends the server (and its owner); also on destruction.
    void stop()
    {
        end_group(pid);
        pid = -1;
    }
    ~PrivateX() { stop(); }
};

// A test that runs one program of its own on the X display. Without a window manager every
// window opens at the same place, and one that opens under another is not exposed, so it would
// not draw: such tests take the display one at a time. The child, in pid, is killed at the end
// if it still runs, so no test leaves it behind.
class OnTheDisplay : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(getenv("DISPLAY"), nullptr) << "these tests need an X display";
        std::string lock = testing::TempDir() + "textrender-display" + getenv("DISPLAY") + ".lock";
        screen_lock = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        ASSERT_GE(screen_lock, 0) << lock;
        ASSERT_EQ(flock(screen_lock, LOCK_EX), 0);
    }
    void TearDown() override
    {
        stop();
        if (screen_lock >= 0)
            close(screen_lock);
    }
    void stop()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            pid = -1;
        }
    }
    // In a child about to become a program under test: in the sanitized build the program's
    // exit scan only finds what the GL driver keeps after Mesa unloaded it; the program's own
    // leaks are valgrind memcheck's job.
    static void no_exit_leak_scan()
    {
        std::string asan = getenv("ASAN_OPTIONS") ? getenv("ASAN_OPTIONS") : "";
        setenv("ASAN_OPTIONS", (asan + (asan.empty() ? "" : ":") + "detect_leaks=0").c_str(), 1);
    }

    pid_t pid = -1;
    int screen_lock = -1;
};

// The program, started in a run folder of its own with its output going to files there.
class Program : public OnTheDisplay {
protected:
    void SetUp() override
    {
        OnTheDisplay::SetUp();
        if (HasFatalFailure())
            return;
        test::fill_run_folder(dir);
        std::filesystem::copy_file(test::run_dir() + "/textrender", dir.file("textrender"));
    }
    // Starts the program in its run folder with its output going to the files "stdout" and
    // "stderr" there. in_child, when given, runs in the child just before the program replaces
    // it, to change its surroundings (descriptors, environment).
    void start(const std::function<void()> &in_child = {})
    {
        stop();
        pid = launch(in_child);
        ASSERT_GE(pid, 0);
    }
    // Starts the program as start() does and returns its pid (-1 when it could not), leaving the
    // waiting to the caller: for several instances at once, in_child giving each its own output.
    pid_t launch(const std::function<void()> &in_child = {}) const
    {
        pid_t child = fork();
        if (child == 0) {
            if (chdir(dir.path.c_str()) != 0)
                _exit(126);
            int out = open("stdout", O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int err = open("stderr", O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(out, 1);
            dup2(err, 2);
            close(out);
            close(err);
            no_exit_leak_scan();
            if (in_child)
                in_child();
            execl("./textrender", "textrender", (char *)nullptr);
            _exit(127);
        }
        return child;
    }
    // The exit status, or -1 when the program was still running after the time given; it is
    // then killed.
    int wait_exit(std::chrono::milliseconds limit = 20s)
    {
        auto end = std::chrono::steady_clock::now() + limit;
        do {
            int st = 0;
            if (waitpid(pid, &st, WNOHANG) == pid) {
                pid = -1;
                return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            }
            std::this_thread::sleep_for(20ms);
        } while (std::chrono::steady_clock::now() < end);
        stop();
        return -1;
    }
    // The program's window, once it has drawn the text; empty after 20 s without.
    std::string drawn_window()
    {
        auto end = std::chrono::steady_clock::now() + 20s;
        do {
            std::string wid = shell(bounded + "xdotool search --all --onlyvisible --pid " +
                                    std::to_string(pid) + " --name '^test render$' 2>/dev/null | head -n1");
            while (!wid.empty() && isspace((unsigned char)wid.back()))
                wid.pop_back();
            if (!wid.empty() && ink(screenshot(wid)) > 300)
                return wid;
            std::this_thread::sleep_for(100ms);
        } while (std::chrono::steady_clock::now() < end);
        return "";
    }
    int close_window(const std::string &wid)
    {
        int st = -1;
        shell(bounded + TEXTRENDER_WM_CLOSE + " " + wid, &st);
        return st;
    }
    std::string out() const { return test::read_text(dir.file("stdout")); }
    std::string err() const { return test::read_text(dir.file("stderr")); }

    TempDir dir;
};

}  // namespace test
