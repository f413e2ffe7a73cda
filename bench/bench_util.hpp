// bench_util — small helpers shared by the benchmark programs.
//
// bench_now_ns: CLOCK_MONOTONIC in nanoseconds; the clock is system-wide, so a time taken in one
// process can be subtracted from one taken in another.
// bench_peak_rss_kb: VmHWM of /proc/<pid>/status (0 = this process) in kB, -1 when unreadable.
// bench_report_frame: a child's report to the harness that timed it, one line on the descriptor
// given as --report-fd=N (bench_report_fd)
// ("frame_ns=<bench_now_ns> hwm_kb=<kB> window_ns=.. context_ns=.. event_ns=.."); nothing without
// that argument. The stage times are what the child stored in bench_stage_ns: the
// window created, the context ready (bare: GLEW loaded; driver: ren_init returned), the first
// redraw event (driver only); 0 when not stored.
// bench_run_folder: a fresh temporary folder holding the three files the program reads, made the
// working directory; bench_run_folder_remove deletes it again. Both print and fail on error.
// bench_count_of: the number a shell command prints first (a peer's count: rg -c, grep -c), 0
// when it prints none.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

inline long long bench_now_ns()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

inline long bench_status_kb(int pid, const char *key)
{
    std::string path = pid ? "/proc/" + std::to_string(pid) + "/status" : "/proc/self/status";
    FILE *f = fopen(path.c_str(), "r");
    if (!f)
        return -1;
    char line[256];
    long kb = -1;
    size_t klen = strlen(key);
    while (fgets(line, sizeof line, f))
        if (strncmp(line, key, klen) == 0 && line[klen] == ':') {
            kb = strtol(line + klen + 1, nullptr, 10);
            break;
        }
    fclose(f);
    return kb;
}

inline long bench_peak_rss_kb(int pid = 0) { return bench_status_kb(pid, "VmHWM"); }

// Start-up stages a child marks on its way to the first frame, reported with it.
inline long long bench_stage_ns[3];

// The descriptor named by a "--report-fd=N" argument, -1 without one. Probing for an open
// descriptor instead would find whatever the process opened there itself, such as its X socket.
inline int bench_report_fd(int argc, char **argv)
{
    for (int i = 1; i < argc; i++)
        if (strncmp(argv[i], "--report-fd=", 12) == 0)
            return atoi(argv[i] + 12);
    return -1;
}

inline bool bench_has_arg(int argc, char **argv, const char *arg)
{
    for (int i = 1; i < argc; i++)
        if (strcmp(argv[i], arg) == 0)
            return true;
    return false;
}

// The value of a "NAME=N" argument (name given as "--runs"), fallback without one.
inline int bench_arg_int(int argc, char **argv, const char *name, int fallback)
{
    size_t n = strlen(name);
    for (int i = 1; i < argc; i++)
        if (strncmp(argv[i], name, n) == 0 && argv[i][n] == '=')
            return atoi(argv[i] + n + 1);
    return fallback;
}

inline void bench_report_frame(int fd)
{
    long long t = bench_now_ns();
    if (fd < 0)
        return;
    char line[192];
    int n = snprintf(line, sizeof line, "frame_ns=%lld hwm_kb=%ld window_ns=%lld context_ns=%lld event_ns=%lld\n", t,
                     bench_peak_rss_kb(), bench_stage_ns[0], bench_stage_ns[1], bench_stage_ns[2]);
    if (write(fd, line, (size_t)n) != n)
        perror("bench: report");
}

inline std::string bench_run_folder(const char *run_dir)
{
    namespace fs = std::filesystem;
    std::string tmpl = (fs::temp_directory_path() / "textrender-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) {
        perror("bench: mkdtemp");
        return {};
    }
    std::error_code ec;
    for (const char *name : {"monospace.ttf", "font_vertshader.glsl", "font_fragshader.glsl"}) {
        fs::copy_file(std::string(run_dir) + "/" + name, tmpl + "/" + name, ec);
        if (ec) {
            fprintf(stderr, "bench: cannot copy %s from %s: %s\n", name, run_dir, ec.message().c_str());
            return {};
        }
    }
    if (chdir(tmpl.c_str()) != 0) {
        perror("bench: chdir");
        return {};
    }
    return tmpl;
}

inline void bench_run_folder_remove(const std::string &dir)
{
    std::error_code ec;
    if (!dir.empty())
        std::filesystem::remove_all(dir, ec);
}

inline uint64_t bench_count_of(const std::string &cmd)
{
    FILE *p = popen(cmd.c_str(), "r");
    unsigned long long n = 0;
    if (!p || fscanf(p, "%llu", &n) != 1)
        n = 0;
    if (p)
        pclose(p);
    return n;
}
