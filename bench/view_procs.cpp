// bench_view_procs — textview's figures that need whole processes. Needs an X display.
//
//   bench_view_procs TEXTVIEW VIEW_STARTUP BARE [--runs=N] [--idle-seconds=S]
//
// Prints "key=value" lines; times in milliseconds.
//   - first frame: VIEW_STARTUP (textview's start-up path, stopping after its first swapped
//     frame) on a small file, and BARE (SDL, a window, a context, one clear, one swap), N rounds
//     (default 21) one after the other: process start (just before posix_spawn) to the child's
//     report after its first swap + glFinish; medians, and the viewer's peak memory then; and
//     to the end of each one's set-up (textview: viewer_start returned; bare: context + GLEW);
//     and BARE --like-textview, the bare window at textview's size with its context ("like");
//     the three in turn, and the medians of textview's time less each bare one's in a round.
//   - first frame with settings: VIEW_STARTUP on the same file with a settings file (font, size,
//     line numbers, wrap, picked words, 100 recent places, this file's among them) and a
//     highlight file of several sets, one for this file whose rules match on every line, in
//     XDG_CONFIG_HOME; the others run with an empty one. In turn with the three above; the
//     median, and the median of the rounds' differences from the bare first frame's.
//   - idle: the real TEXTVIEW on the same file, its CPU ticks (utime + stime of all its threads)
//     over S seconds (default 10) counted from 2 s after its start, with nothing happening.
//   - with --scale: first frame of a 1 GiB file of lines against a 1 KiB one, N rounds of the
//     two in turn (the big file written first, so it is in the page cache as a log being viewed
//     is): medians, the median of the rounds' ratios, and the viewer's peak memory on the big one.
#include "bench_util.hpp"

#include <algorithm>
#include <csignal>
#include <dirent.h>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

extern char **environ;

namespace {

// Starts path with args, its standard output and error on /dev/null; with report, descriptor 3
// is a pipe to us. *start_ns: just before the spawn. The pid, -1 on failure.
pid_t start(const std::string &path, std::vector<std::string> args, bool report, int *report_fd,
            long long *start_ns)
{
    int rep[2] = {-1, -1};
    if (report && pipe2(rep, O_CLOEXEC) != 0)
        return -1;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    if (report) {
        posix_spawn_file_actions_adddup2(&fa, rep[1], 3);
        args.push_back("--report-fd=3");
    }
    std::vector<char *> argv{(char *)path.c_str()};
    for (const std::string &a : args)
        argv.push_back((char *)a.c_str());
    argv.push_back(nullptr);
    pid_t pid = -1;
    *start_ns = bench_now_ns();
    if (posix_spawn(&pid, path.c_str(), &fa, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    if (report) {
        close(rep[1]);
        *report_fd = rep[0];
    }
    return pid;
}

// Runs a reporting child to its end: the ms from its start to its frame and to its context
// stage (bench_stage_ns[1]), and its peak memory.
bool first_frame(const std::string &path, const std::vector<std::string> &args, double *ms,
                 double *setup_ms, long *kb)
{
    int fd = -1;
    long long t0 = 0;
    pid_t pid = start(path, args, true, &fd, &t0);
    if (pid < 0)
        return false;
    char buf[256] = {};
    size_t got = 0;
    for (ssize_t n; got < sizeof buf - 1 && (n = read(fd, buf + got, sizeof buf - 1 - got)) > 0;)
        got += (size_t)n;
    close(fd);
    int st = 0;
    waitpid(pid, &st, 0);
    long long frame = 0, window = 0, context = 0;
    if (sscanf(buf, "frame_ns=%lld hwm_kb=%ld window_ns=%lld context_ns=%lld", &frame, kb, &window,
               &context) != 4 || !WIFEXITED(st) || WEXITSTATUS(st))
        return false;
    *ms = (double)(frame - t0) / 1e6;
    *setup_ms = (double)(context - t0) / 1e6;
    return true;
}

double median(std::vector<double> v)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// utime + stime of every thread of pid, in clock ticks.
long long ticks(pid_t pid)
{
    long long sum = 0;
    std::string dir = "/proc/" + std::to_string(pid) + "/task";
    DIR *d = opendir(dir.c_str());
    if (!d)
        return -1;
    while (dirent *e = readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        FILE *f = fopen((dir + "/" + e->d_name + "/stat").c_str(), "r");
        if (!f)
            continue;
        char line[1024] = {};
        if (fgets(line, sizeof line, f)) {
            // Fields after the command's closing parenthesis: state is the 3rd, utime the 14th.
            const char *p = strrchr(line, ')');
            unsigned long long ut = 0, st = 0;
            if (p && sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &ut, &st) == 2)
                sum += (long long)(ut + st);
        }
        fclose(f);
    }
    closedir(d);
    return sum;
}

// A file of size bytes of log-like lines.
bool write_lines(const std::string &path, uint64_t size)
{
    std::string block;
    for (int i = 0; block.size() < (1 << 20); i++)
        block += "2026-12-24 18:00:" + std::to_string(i % 60) + " host service[" + std::to_string(i) +
                 "]: a message of a usual length\n";
    FILE *f = fopen(path.c_str(), "w");
    if (!f)
        return false;
    for (uint64_t at = 0; at < size; at += block.size())
        fwrite(block.data(), 1, (size_t)std::min<uint64_t>(block.size(), size - at), f);
    return fclose(f) == 0;
}

int scale_first_frames(const std::string &startup, const std::string &dir, int runs)
{
    const std::string small = dir + "/1k.txt", big = dir + "/1g.txt";
    if (!write_lines(small, 1 << 10) || !write_lines(big, 1ull << 30))
        return 1;
    // In turn, the order swapped each round, the ratio taken within a round (as the first frames'
    // differences are).
    std::vector<double> small_ms, big_ms, big_kb, ratio;
    int failed = 0;
    for (int r = 0; r < runs; r++) {
        double ms[2] = {0, 0}, setup_ms = 0;
        bool ok[2];
        long kb[2] = {0, 0};
        for (int k = 0; k < 2; k++) {
            const int which = (k + r) % 2;
            ok[which] = first_frame(startup, {which ? big : small}, &ms[which], &setup_ms, &kb[which]);
            failed += !ok[which];
        }
        if (ok[0])
            small_ms.push_back(ms[0]);
        if (ok[1])
            big_ms.push_back(ms[1]), big_kb.push_back((double)kb[1]);
        if (ok[0] && ok[1])
            ratio.push_back(ms[1] / ms[0]);
    }
    printf("scale_1k_first_frame_ms=%.2f\nscale_1g_first_frame_ms=%.2f\nscale_1g_hwm_kb=%.0f\n"
           "scale_1g_over_1k=%.3f\n", median(small_ms), median(big_ms), median(big_kb), median(ratio));
    unlink(small.c_str());
    unlink(big.c_str());
    return failed;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 4) {
        fprintf(stderr, "usage: bench_view_procs TEXTVIEW VIEW_STARTUP BARE [--runs=N] [--idle-seconds=S]\n");
        return 2;
    }
    const std::string textview = argv[1], startup = argv[2], bare = argv[3];
    const int runs = bench_arg_int(argc, argv, "--runs", 21), idle_s = bench_arg_int(argc, argv, "--idle-seconds", 10);
    char tmpl[] = "/tmp/textview-bench-XXXXXX";
    if (!mkdtemp(tmpl))
        return 1;
    const std::string file = std::string(tmpl) + "/small.txt", cjk = std::string(tmpl) + "/cjk.txt";
    FILE *f = fopen(file.c_str(), "w"), *c = fopen(cjk.c_str(), "w");
    for (int i = 1; i <= 40; i++) {
        fprintf(f, "line %d: a small file\twith a tab, Latin òçà°ù§ and a control \x01 character\n", i);
        // The same file but for one kanji, which the font lacks: fontconfig's fallbacks are asked.
        fprintf(c, "line %d: a small file\twith a tab, Latin òçà°ù§ and a control \x01 %s\n", i,
                i == 1 ? "\xe6\x97\xa5" : "character");
    }
    fclose(f);
    fclose(c);
    // The settings, for one contestant: XDG_CONFIG_HOME is set for each run.
    const std::string no_config = std::string(tmpl) + "/config-none", config = std::string(tmpl) + "/config";
    for (const std::string &d : {no_config, config, config + "/textview"})
        mkdir(d.c_str(), 0700);
    if (FILE *k = fopen((config + "/textview/settings").c_str(), "w")) {
        fprintf(k, "font = monospace\nsize = 16\nline-numbers = off\nwrap = off\nword = small\nword = tab\n");
        char real[4096];
        fprintf(k, "place = 1 %s\n", realpath(file.c_str(), real) ? real : file.c_str());
        for (int i = 0; i < 99; i++)
            fprintf(k, "place = %d /home/someone/logs/a-file-viewed-before-%d.log\n", i + 1, i);
        fclose(k);
    }
    if (FILE *k = fopen((config + "/textview/highlight").c_str(), "w")) {
        for (int set = 0; set < 3; set++) {
            fprintf(k, "[set other%d]\nfiles = *.other%d\n", set, set);
            for (int i = 0; i < 8; i++)
                fprintf(k, "fg #ff%02x40 word%d|other%d\n", i * 16, i, set);
        }
        fprintf(k, "[set small]\nfiles = small.txt\nfg red \\bline\\b\nfg cyan [0-9]+:\nbg #303000 Latin\n"
                   "line #402020 control\nfg orange (?i)\\bfile\\b\n");
        fclose(k);
    }

    // The three in turn, the order turned by one each round, so that none always follows the
    // same other; the differences are taken within a round, which a drift of the machine's speed
    // between rounds leaves alone.
    std::vector<double> view_ms, bare_ms, view_kb, view_setup, bare_setup, like_ms, like_setup;
    std::vector<double> view_minus_bare, view_minus_like, cjk_ms, cjk_minus_view, kept_ms, kept_minus_view;
    int failed = 0;
    for (int r = 0; r < runs; r++) {
        double ms[5] = {0, 0, 0, 0, 0}, setup[5] = {0, 0, 0, 0, 0};
        bool ok[5];
        long kb = 0, ignored = 0;
        for (int k = 0; k < 5; k++) {
            const int which = (k + r) % 5;
            setenv("XDG_CONFIG_HOME", (which == 4 ? config : no_config).c_str(), 1);
            if (which == 4)
                ok[4] = first_frame(startup, {file}, &ms[4], &setup[4], &ignored);
            else if (which == 0)
                ok[0] = first_frame(startup, {file}, &ms[0], &setup[0], &kb);
            else if (which == 1)
                ok[1] = first_frame(bare, {}, &ms[1], &setup[1], &ignored);
            else if (which == 2)
                ok[2] = first_frame(bare, {"--like-textview"}, &ms[2], &setup[2], &ignored);
            else
                ok[3] = first_frame(startup, {cjk}, &ms[3], &setup[3], &ignored);
            failed += !ok[which];
            unlink((no_config + "/textview/settings").c_str());  // each run ends by writing its own
        }
        if (ok[4])
            kept_ms.push_back(ms[4]);
        if (ok[0] && ok[4])
            kept_minus_view.push_back(ms[4] - ms[0]);
        if (ok[3])
            cjk_ms.push_back(ms[3]);
        if (ok[0] && ok[3])
            cjk_minus_view.push_back(ms[3] - ms[0]);
        if (ok[0])
            view_ms.push_back(ms[0]), view_kb.push_back((double)kb), view_setup.push_back(setup[0]);
        if (ok[1])
            bare_ms.push_back(ms[1]), bare_setup.push_back(setup[1]);
        if (ok[2])
            like_ms.push_back(ms[2]), like_setup.push_back(setup[2]);
        if (ok[0] && ok[1])
            view_minus_bare.push_back(ms[0] - ms[1]);
        if (ok[0] && ok[2])
            view_minus_like.push_back(ms[0] - ms[2]);
    }
    printf("view_first_frame_ms=%.2f\nbare_first_frame_ms=%.2f\nview_hwm_kb=%.0f\nstartup_failures=%d\n",
           median(view_ms), median(bare_ms), median(view_kb), failed);
    printf("view_setup_ms=%.2f\nbare_setup_ms=%.2f\n", median(view_setup), median(bare_setup));
    printf("like_first_frame_ms=%.2f\nlike_setup_ms=%.2f\n", median(like_ms), median(like_setup));
    printf("view_minus_bare_ms=%.2f\nview_minus_like_ms=%.2f\n", median(view_minus_bare),
           median(view_minus_like));
    printf("cjk_first_frame_ms=%.2f\ncjk_minus_view_ms=%.2f\n", median(cjk_ms), median(cjk_minus_view));
    printf("settings_first_frame_ms=%.2f\nsettings_minus_view_ms=%.2f\n", median(kept_ms), median(kept_minus_view));
    setenv("XDG_CONFIG_HOME", no_config.c_str(), 1);

    if (bench_has_arg(argc, argv, "--scale"))
        failed += scale_first_frames(startup, tmpl, runs);

    int fd = -1;
    long long t0 = 0;
    pid_t pid = start(textview, {file}, false, &fd, &t0);
    usleep(2000000);
    const long long before = ticks(pid);
    usleep((useconds_t)idle_s * 1000000);
    const long long after = ticks(pid);
    printf("idle_seconds=%d\nidle_ticks=%lld\nticks_per_second=%ld\n", idle_s,
           before < 0 || after < 0 ? -1 : after - before, sysconf(_SC_CLK_TCK));
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    unlink(file.c_str());
    unlink(cjk.c_str());
    for (const char *name : {"/config/textview/settings", "/config/textview/highlight", "/config-none/textview/settings"})
        unlink((std::string(tmpl) + name).c_str());
    for (const char *name : {"/config/textview", "/config", "/config-none/textview", "/config-none"})
        rmdir((std::string(tmpl) + name).c_str());
    rmdir(tmpl);
    return failed ? 1 : 0;
}
