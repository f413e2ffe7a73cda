// bench_procs — figures that need whole processes: start-up, the check of the start-up driver
// against the real program, the PNG writes cold and warm, and the idle cost. Needs an X display
// (DISPLAY).
//
//   bench_procs [--runs=N] [--cold-runs=N] [--png-runs=N] [--check-runs=N] [--idle-seconds=S]
//
// Prints one "key=value" line per figure on standard output; times in milliseconds.
//   - start-up: bench_startup (the driver), bench_floor and bench_bare, one after another, N
//     rounds (default 21) with Mesa's shader cache warm, then N rounds (--cold-runs, default 7)
//     with a fresh empty cache for every child (keys prefixed "cold_"): process start (just
//     before posix_spawn) to the child's own report after its first swap + glFinish. Also the
//     medians of the stages on the way (see read_report) and of the peak memory at the first
//     frame; and whether the floor's last "atlas.png" was byte-identical to the driver's.
//   - PNG writes: N fresh processes of bench_png (--png-runs, default 11), each timing its first
//     twelve atlas writes and then twelve more: both medians and the spread of their ratio.
//   - check: the real program and bench_startup --hold, alternately (default 7 runs each), timed
//     the same way from outside: process start to the first time the window, read back from the
//     X server, shows the grey background and white text.
//   - idle: the real program's CPU ticks (utime + stime of all its threads) over S seconds
//     (default 10) from 1 s after its first frame, with nothing happening; its peak resident
//     memory; and the number of redraws over the whole run (its "rendering text" lines).
// Children run in a temporary folder filled with the program's data files, which also holds the
// warm shader cache.
#include "bench_util.hpp"

#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <csignal>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>

extern char **environ;

namespace {

struct child {
    pid_t pid = -1;
    int report = -1;  // read end of the child's descriptor 3
    int out = -1;     // read end of the child's standard output, when captured
    long long start_ns = 0;
};

// Starts path with args. With report set, descriptor 3 is a pipe to us (and --report-fd=3 is
// passed); else the child gets no descriptor it would not get from a shell. Standard output goes
// to a pipe when capture is set, else to /dev/null.
child spawn(const std::string &path, std::vector<std::string> args, bool capture, bool report = false)
{
    child c;
    int rep[2], out[2] = {-1, -1};
    // Close-on-exec: only the descriptors dup2'ed below reach the child.
    if (pipe2(rep, O_CLOEXEC) != 0 || (capture && pipe2(out, O_CLOEXEC) != 0)) {
        perror("bench_procs: pipe");
        return c;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (report) {
        posix_spawn_file_actions_adddup2(&fa, rep[1], 3);
        args.push_back("--report-fd=3");
    }
    if (capture)
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    else
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    std::vector<char *> argv{(char *)path.c_str()};
    for (const std::string &a : args)
        argv.push_back((char *)a.c_str());
    argv.push_back(nullptr);
    c.start_ns = bench_now_ns();
    if (posix_spawn(&c.pid, path.c_str(), &fa, nullptr, argv.data(), environ) != 0) {
        perror("bench_procs: posix_spawn");
        c.pid = -1;
    }
    posix_spawn_file_actions_destroy(&fa);
    close(rep[1]);
    c.report = rep[0];
    if (capture) {
        close(out[1]);
        c.out = out[0];
    }
    return c;
}

std::string read_all(int fd)
{
    std::string s;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        s.append(buf, (size_t)n);
    return s;
}

// Waits for the child to end, up to timeout_ms; then ends it by its id.
int finish(child &c, int timeout_ms)
{
    int status = 0;
    for (int waited = 0; waited < timeout_ms; waited += 10) {
        if (waitpid(c.pid, &status, WNOHANG) == c.pid)
            return status;
        usleep(10000);
    }
    fprintf(stderr, "bench_procs: pid %d did not end, killing it\n", (int)c.pid);
    kill(c.pid, SIGKILL);
    waitpid(c.pid, &status, 0);
    return status;
}

// One line "frame_ns=... hwm_kb=..." from the child's descriptor 3.
// stage[0..2]: process start to window, window to context ready, context ready to first
// redraw event; stage[3]: the rest, to the first frame. All in ms, -1 when not marked.
bool read_report(const child &c, double *ms, long *hwm_kb, double stage[4])
{
    std::string line = read_all(c.report);
    long long t = 0, s[3] = {};
    long kb = -1;
    if (sscanf(line.c_str(), "frame_ns=%lld hwm_kb=%ld window_ns=%lld context_ns=%lld event_ns=%lld", &t, &kb,
               &s[0], &s[1], &s[2]) != 5)
        return false;
    *ms = (double)(t - c.start_ns) / 1e6;
    *hwm_kb = kb;
    long long prev = c.start_ns;
    for (int i = 0; i < 3; i++) {
        stage[i] = s[i] ? (double)(s[i] - prev) / 1e6 : -1;
        prev = s[i] ? s[i] : prev;
    }
    stage[3] = (double)(t - prev) / 1e6;
    return true;
}

double median(std::vector<double> v)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

int ignore_x_error(Display *, XErrorEvent *) { return 0; }

// The top-level window whose _NET_WM_PID is pid, 0 if there is none yet.
Window window_of(Display *d, pid_t pid)
{
    Atom pid_atom = XInternAtom(d, "_NET_WM_PID", False);
    Window root = DefaultRootWindow(d), parent, *kids = nullptr;
    unsigned n = 0;
    Window found = 0;
    if (!XQueryTree(d, root, &root, &parent, &kids, &n))
        return 0;
    for (unsigned i = 0; i < n && !found; i++) {
        Atom type;
        int format;
        unsigned long items, after;
        unsigned char *prop = nullptr;
        if (XGetWindowProperty(d, kids[i], pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &items,
                               &after, &prop) == Success && prop) {
            if (items == 1 && format == 32 && (pid_t) * (unsigned long *)prop == pid)
                found = kids[i];
            XFree(prop);
        }
    }
    if (kids)
        XFree(kids);
    return found;
}

// True when the window shows the program's first frame: the grey background in its bottom-right
// corner and white text in its top rows. A window not yet drawn shows neither.
bool shows_frame(Display *d, Window w)
{
    XWindowAttributes at;
    if (!XGetWindowAttributes(d, w, &at) || at.map_state != IsViewable || at.width < 2 || at.height < 2)
        return false;
    int rows = std::min(at.height, 64);
    XImage *top = XGetImage(d, w, 0, 0, (unsigned)at.width, (unsigned)rows, AllPlanes, ZPixmap);
    XImage *corner = XGetImage(d, w, at.width - 1, at.height - 1, 1, 1, AllPlanes, ZPixmap);
    bool ok = false;
    if (top && corner) {
        unsigned long c = XGetPixel(corner, 0, 0);
        auto grey = [](unsigned long v) { return v >= 70 && v <= 82; };
        bool bg = grey(c >> 16 & 255) && grey(c >> 8 & 255) && grey(c & 255);
        for (int y = 0; bg && !ok && y < rows; y++)
            for (int x = 0; !ok && x < at.width; x++) {
                unsigned long p = XGetPixel(top, x, y);
                ok = (p >> 16 & 255) > 200 && (p >> 8 & 255) > 200 && (p & 255) > 200;
            }
    }
    if (top)
        XDestroyImage(top);
    if (corner)
        XDestroyImage(corner);
    return ok;
}

// Polls until the child's window shows its first frame; the time from process start in ms, or
// -1 after timeout_ms. *win gets the window.
double wait_frame(Display *d, const child &c, Window *win, int timeout_ms)
{
    long long limit = c.start_ns + (long long)timeout_ms * 1000000LL;
    Window w = 0;
    while (bench_now_ns() < limit) {
        if (!w)
            w = window_of(d, c.pid);
        if (w && shows_frame(d, w)) {
            *win = w;
            return (double)(bench_now_ns() - c.start_ns) / 1e6;
        }
        usleep(500);
    }
    return -1;
}

// Asks the window to close, as a window manager's close button does.
void close_window(Display *d, Window w)
{
    XEvent ev = {};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = (long)XInternAtom(d, "WM_DELETE_WINDOW", False);
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, w, False, NoEventMask, &ev);
    XFlush(d);
}

// utime + stime of all of the process's threads, in clock ticks; -1 when unreadable.
long long cpu_ticks(pid_t pid)
{
    std::string s;
    FILE *f = fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (!f)
        return -1;
    char buf[1024];
    size_t n = fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    buf[n] = 0;
    const char *p = strrchr(buf, ')');  // the name may hold blanks; fields follow its ')'
    if (!p)
        return -1;
    // Fields 3 .. 15 follow; utime and stime are fields 14 and 15.
    long long v[13] = {};
    char state;
    if (sscanf(p + 1, " %c %lld %lld %lld %lld %lld %lld %lld %lld %lld %lld %lld %lld", &state, &v[0],
               &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8], &v[9], &v[10], &v[11]) != 13)
        return -1;
    return v[10] + v[11];
}

int count_lines(const std::string &s, const char *prefix)
{
    int n = 0;
    size_t at = 0, len = strlen(prefix);
    while (at < s.size()) {
        size_t end = s.find('\n', at);
        if (end == std::string::npos)
            end = s.size();
        if (s.compare(at, len, prefix) == 0)
            n++;
        at = end + 1;
    }
    return n;
}

// Mesa keeps the machine code of compiled shaders in a disk cache, which a first draw either
// finds (warm) or fills (cold, about 50 ms more with llvmpipe). Every child gets the cache named
// here, so which one it met is known.
void use_shader_cache(const std::string &dir)
{
    setenv("MESA_SHADER_CACHE_DIR", dir.c_str(), 1);
    unsetenv("MESA_SHADER_CACHE_DISABLE");
}

// The three programs timed to their first frame, in the order each round runs them.
const char *const startup_names[3] = {"driver", "floor", "bare"};
const char *const startup_paths[3] = {BENCH_STARTUP, BENCH_FLOOR, BENCH_BARE};

// One program's start-up runs: time to the first frame, its stages and its peak memory then.
struct startup_set {
    std::vector<double> ms, stage[4], hwm_kb;
};

std::string file_bytes(const std::string &path)
{
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return {};
    std::string s;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        s.append(buf, n);
    fclose(f);
    return s;
}

// runs rounds of the driver, the floor and the bare program, one after another, so a change in
// machine load hits all three alike; the failures. Without a cold cache every child shares the
// cache already set; with one, each child gets a fresh empty cache beside it. While the cache is
// warm, the floor's last "atlas.png" is compared with the one the driver wrote before it.
int startup_runs(int runs, const std::string &dir, const std::string *cold_beside, startup_set *sets)
{
    int failures = 0, same = 0, compared = 0;
    std::string driver_atlas;
    for (int i = 0; i < runs; i++) {
        for (int which = 0; which < 3; which++) {
            std::string fresh = cold_beside ? *cold_beside + "-cold" : "";
            if (cold_beside) {
                std::filesystem::remove_all(fresh);
                use_shader_cache(fresh);
            }
            child c = spawn(startup_paths[which], {}, false, true);
            double ms = 0;
            long kb = -1;
            double stage[4] = {};
            bool ok = c.pid > 0 && read_report(c, &ms, &kb, stage);
            if (c.pid > 0 && finish(c, 10000) != 0)
                ok = false;
            close(c.report);
            if (!ok) {
                failures++;
                continue;
            }
            if (!sets)
                continue;
            sets[which].ms.push_back(ms);
            sets[which].hwm_kb.push_back((double)kb);
            for (int k = 0; k < 4; k++)
                sets[which].stage[k].push_back(stage[k]);
            if (which == 0)
                driver_atlas = file_bytes(dir + "/atlas.png");
            if (which == 1 && !cold_beside && !driver_atlas.empty()) {
                compared++;
                same += file_bytes(dir + "/atlas.png") == driver_atlas;
            }
        }
    }
    if (cold_beside) {
        std::filesystem::remove_all(*cold_beside + "-cold");
        use_shader_cache(*cold_beside);
    } else if (sets) {
        printf("floor_atlas_compared=%d\nfloor_atlas_identical=%d\n", compared, same);
    }
    return failures;
}

void print_startup(const char *prefix, const startup_set *sets)
{
    printf("%sstartup_runs=%zu\n", prefix, std::min({sets[0].ms.size(), sets[1].ms.size(), sets[2].ms.size()}));
    static const char *const stages[4] = {"window", "context", "event", "frame"};
    for (int w = 0; w < 3; w++) {
        const char *name = startup_names[w];
        const startup_set &s = sets[w];
        printf("%sstartup_%s_ms=%.2f\n", prefix, name, median(s.ms));
        printf("%sstartup_%s_min_ms=%.2f\n", prefix, name, s.ms.empty() ? -1 : *std::min_element(s.ms.begin(), s.ms.end()));
        printf("%shwm_%s_kb=%.0f\n", prefix, name, median(s.hwm_kb));
        for (int k = 0; k < 4; k++)
            printf("%sstage_%s_%s_ms=%.2f\n", prefix, stages[k], name, median(s.stage[k]));
    }
}

// n fresh processes of bench_png, each timing its first twelve atlas writes (cold) and twelve
// more (warm): the medians of both and the spread of the cold / warm ratio; the failures.
int png_runs(int n)
{
    std::vector<double> cold, warm, ratio;
    int failures = 0;
    for (int i = 0; i < n; i++) {
        child c = spawn(BENCH_PNG, {}, true);
        std::string out = c.pid > 0 ? read_all(c.out) : "";
        if (c.pid > 0 && finish(c, 30000) != 0)
            out.clear();
        close(c.report);
        if (c.out >= 0)
            close(c.out);
        long long cn = 0, wn = 0;
        if (sscanf(out.c_str(), "cold_ns=%lld warm_ns=%lld", &cn, &wn) != 2 || wn <= 0) {
            failures++;
            continue;
        }
        cold.push_back((double)cn / 1e6);
        warm.push_back((double)wn / 1e6);
        ratio.push_back((double)cn / (double)wn);
    }
    printf("png_runs=%zu\n", cold.size());
    printf("png_cold_ms=%.2f\npng_warm_ms=%.2f\npng_ratio=%.2f\n", median(cold), median(warm), median(ratio));
    printf("png_ratio_min=%.2f\npng_ratio_max=%.2f\n", ratio.empty() ? -1 : *std::min_element(ratio.begin(), ratio.end()),
           ratio.empty() ? -1 : *std::max_element(ratio.begin(), ratio.end()));
    return failures;
}

}  // namespace

int main(int argc, char **argv)
{
    int runs = bench_arg_int(argc, argv, "--runs", 21);
    int check_runs = bench_arg_int(argc, argv, "--check-runs", 7);
    int idle_s = bench_arg_int(argc, argv, "--idle-seconds", 10);
    int cold_runs = bench_arg_int(argc, argv, "--cold-runs", 7);
    int png_n = bench_arg_int(argc, argv, "--png-runs", 11);
    const std::string program = TEXTRENDER_PROGRAM, driver = BENCH_STARTUP;

    Display *d = XOpenDisplay(nullptr);
    if (!d) {
        fprintf(stderr, "bench_procs: cannot open the display\n");
        return 1;
    }
    XSetErrorHandler(ignore_x_error);  // windows may vanish between listing and reading them
    std::string dir = bench_run_folder(TEXTRENDER_RUN_DIR);
    if (dir.empty())
        return 1;
    int failures = 0;

    // Start-up, with Mesa's shader cache warm (as on every run but a machine's first), then
    // cold; then the PNG writes.
    std::string warm_cache = dir + "/shader-cache";
    use_shader_cache(warm_cache);
    startup_set warm[3];
    startup_runs(1, dir, nullptr, nullptr);  // fills the cache; not timed
    failures += startup_runs(runs, dir, nullptr, warm);
    print_startup("", warm);
    startup_set cold[3];
    failures += startup_runs(cold_runs, dir, &warm_cache, cold);
    print_startup("cold_", cold);
    failures += png_runs(png_n);
    fflush(stdout);

    // The check: the real program and the driver, both seen from outside the same way.
    std::vector<double> seen_program, seen_driver;
    for (int i = 0; i < check_runs; i++) {
        for (int which = 0; which < 2; which++) {
            child c = which ? spawn(driver, {"--hold"}, false) : spawn(program, {}, false);
            Window w = 0;
            double ms = c.pid > 0 ? wait_frame(d, c, &w, 30000) : -1;
            if (w)
                close_window(d, w);
            if (c.pid > 0)
                finish(c, 10000);
            close(c.report);
            if (ms < 0) {
                failures++;
                continue;
            }
            (which ? seen_driver : seen_program).push_back(ms);
        }
    }
    printf("check_runs=%zu\n", std::min(seen_program.size(), seen_driver.size()));
    printf("check_program_ms=%.2f\n", median(seen_program));
    printf("check_driver_ms=%.2f\n", median(seen_driver));
    fflush(stdout);

    // Idle: the real program with its window open and nothing happening.
    child c = spawn(program, {}, true);
    Window w = 0;
    long long ticks = -1;
    long hwm_program = -1;
    if (c.pid > 0 && wait_frame(d, c, &w, 30000) >= 0) {
        sleep(1);  // let the start-up's own events settle
        long long t0 = cpu_ticks(c.pid);
        sleep((unsigned)idle_s);
        long long t1 = cpu_ticks(c.pid);
        hwm_program = bench_peak_rss_kb(c.pid);
        if (t0 >= 0 && t1 >= 0)
            ticks = t1 - t0;
        close_window(d, w);
    } else {
        failures++;
    }
    if (c.pid > 0)
        finish(c, 10000);
    std::string out = c.out >= 0 ? read_all(c.out) : "";  // the program flushes it at exit
    if (c.report >= 0)
        close(c.report);
    if (c.out >= 0)
        close(c.out);
    printf("idle_seconds=%d\n", idle_s);
    printf("idle_ticks=%lld\n", ticks);
    printf("clock_ticks_per_s=%ld\n", sysconf(_SC_CLK_TCK));
    printf("idle_redraws=%d\n", count_lines(out, "rendering text: "));
    printf("hwm_program_kb=%ld\n", hwm_program);
    printf("failures=%d\n", failures);

    bench_run_folder_remove(dir);
    XCloseDisplay(d);
    return failures ? 1 : 0;
}
