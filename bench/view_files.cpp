// bench_view_files — textview's first frame with many FILEs against one. Needs an X display.
//
//   bench_view_files VIEW_STARTUP [--runs=N]
//
// VIEW_STARTUP (textview's start-up path, ending after its first swapped frame) is run N rounds
// (default 21) on: one small file; the same file first of 1,000 small files; and the same file
// last, after 999 names that do not exist (each tried, and skipped, before it). The three in
// turn, the order turned each round; medians of process start (just before the spawn) to the
// child's report of its first frame, the viewer's peak memory, and the median of the rounds'
// ratios against the one file. Beside it, less (the pager that takes several files too) on the
// same three sets, on a terminal of its own: start to the first line on its screen. Prints
// "key=value" lines; times in milliseconds.
#include "bench_util.hpp"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <csignal>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>

extern char **environ;

namespace {

// One run of the reporting child on args: the ms to its first frame and its peak memory; false
// when it failed or did not report.
bool run_once(const std::string &startup, const std::vector<std::string> &args, double *ms, long *kb)
{
    int rep[2];
    if (pipe2(rep, O_CLOEXEC) != 0)
        return false;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, rep[1], 3);
    std::vector<char *> argv{(char *)startup.c_str()};
    for (const std::string &a : args)
        argv.push_back((char *)a.c_str());
    std::string fd_arg = "--report-fd=3";
    argv.push_back(fd_arg.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const long long t0 = bench_now_ns();
    const int spawned = posix_spawn(&pid, startup.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(rep[1]);
    char buf[256] = {};
    size_t got = 0;
    for (ssize_t n; spawned == 0 && got < sizeof buf - 1 && (n = read(rep[0], buf + got, sizeof buf - 1 - got)) > 0;)
        got += (size_t)n;
    close(rep[0]);
    int st = 0;
    if (spawned != 0 || waitpid(pid, &st, 0) != pid || !WIFEXITED(st) || WEXITSTATUS(st) != 0)
        return false;
    long long frame = 0;
    if (sscanf(buf, "frame_ns=%lld hwm_kb=%ld", &frame, kb) != 2)
        return false;
    *ms = (double)(frame - t0) / 1e6;
    return true;
}

// less, the terminal pager that also takes several files, on a terminal of its own (80 x 24):
// the ms from its start to the first file's first line on the screen. Its "Press RETURN" after
// names that do not open is answered at once. less is then killed.
bool less_once(const std::vector<std::string> &args, const std::string &first_line, double *ms)
{
    int master = -1;
    winsize ws = {};
    ws.ws_row = 24, ws.ws_col = 80;
    const long long t0 = bench_now_ns();
    const pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
    if (pid < 0)
        return false;
    if (pid == 0) {
        setenv("TERM", "xterm", 1);
        unsetenv("LESS");
        unsetenv("LESSOPEN");
        std::vector<char *> argv{(char *)"less"};
        for (const std::string &a : args)
            argv.push_back((char *)a.c_str());
        argv.push_back(nullptr);
        execvp("less", argv.data());
        _exit(127);
    }
    std::string seen;
    bool found = false, answered = false;
    const long long limit = t0 + 20'000'000'000LL;
    while (!found && bench_now_ns() < limit) {
        pollfd pf = {master, POLLIN, 0};
        if (poll(&pf, 1, 100) <= 0)
            continue;
        char buf[4096];
        const ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0)
            break;
        seen.append(buf, (size_t)n);
        if (!answered && seen.find("Press RETURN") != std::string::npos)
            answered = write(master, "\r", 1) == 1;
        found = seen.find(first_line) != std::string::npos;
        if (found)
            *ms = (double)(bench_now_ns() - t0) / 1e6;
        if (seen.size() > (1 << 20))
            seen.erase(0, seen.size() - 4096);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    close(master);
    return found;
}

double median(std::vector<double> v)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

bool write_small(const std::string &path, int lines)
{
    FILE *f = fopen(path.c_str(), "w");
    if (!f)
        return false;
    for (int i = 1; i <= lines; i++)
        fprintf(f, "line %d of a small log file, as many are\n", i);
    return fclose(f) == 0;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: bench_view_files VIEW_STARTUP [--runs=N]\n");
        return 2;
    }
    const std::string startup = argv[1];
    const int runs = bench_arg_int(argc, argv, "--runs", 21);
    char tmpl[] = "/tmp/textview-files-bench-XXXXXX";
    if (!mkdtemp(tmpl))
        return 1;
    const std::string dir = tmpl, first = dir + "/first.log";
    if (!write_small(first, 40))
        return 1;
    std::vector<std::string> one = {first}, present = {first}, absent;
    for (int i = 1; i < 1000; i++) {
        const std::string name = dir + "/other-" + std::to_string(i) + ".log";
        if (!write_small(name, 40))
            return 1;
        present.push_back(name);
        absent.push_back(dir + "/absent-" + std::to_string(i) + ".log");
    }
    absent.push_back(first);
    const std::vector<std::string> *sets[3] = {&one, &present, &absent};
    // Each set by textview and by less, the six in turn; the ratios within a round.
    std::vector<double> ms[3], kb[3], ratio[3], less_ms[3], less_ratio[3];
    int failed = 0;
    const std::string first_line = "line 1 of a small log file";
    for (int r = 0; r < runs; r++) {
        double t[3] = {0, 0, 0}, lt[3] = {0, 0, 0};
        bool ok[3] = {false, false, false}, lok[3] = {false, false, false};
        for (int k = 0; k < 3; k++) {
            const int which = (k + r) % 3;
            long peak = 0;
            ok[which] = run_once(startup, *sets[which], &t[which], &peak);
            lok[which] = less_once(*sets[which], first_line, &lt[which]);
            failed += !ok[which] + !lok[which];
            if (ok[which])
                ms[which].push_back(t[which]), kb[which].push_back((double)peak);
            if (lok[which])
                less_ms[which].push_back(lt[which]);
        }
        for (int k = 1; k < 3; k++) {
            if (ok[0] && ok[k])
                ratio[k].push_back(t[k] / t[0]);
            if (lok[0] && lok[k])
                less_ratio[k].push_back(lt[k] / lt[0]);
        }
    }
    printf("files_one_first_frame_ms=%.2f\nfiles_one_hwm_kb=%.0f\n", median(ms[0]), median(kb[0]));
    printf("files_1000_first_frame_ms=%.2f\nfiles_1000_hwm_kb=%.0f\nfiles_1000_over_one=%.3f\n", median(ms[1]),
           median(kb[1]), median(ratio[1]));
    printf("files_999_absent_first_frame_ms=%.2f\nfiles_999_absent_hwm_kb=%.0f\nfiles_999_absent_over_one=%.3f\n",
           median(ms[2]), median(kb[2]), median(ratio[2]));
    printf("less_one_first_screen_ms=%.2f\nless_1000_first_screen_ms=%.2f\nless_1000_over_one=%.3f\n"
           "less_999_absent_first_screen_ms=%.2f\nless_999_absent_over_one=%.3f\n",
           median(less_ms[0]), median(less_ms[1]), median(less_ratio[1]), median(less_ms[2]), median(less_ratio[2]));
    printf("files_failed_runs=%d\n", failed);
    for (const std::vector<std::string> *s : {&present})
        for (const std::string &n : *s)
            unlink(n.c_str());
    rmdir(dir.c_str());
    return failed ? 1 : 0;
}
