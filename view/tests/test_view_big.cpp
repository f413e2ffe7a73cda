// The viewer's text at scale, without a window: lines, the end and go-to-line of big files
// checked against the file's own bytes; files that grow, shrink or are replaced while open;
// standard input arriving slowly and spilling to a file; search counts against grep's. The big
// files are written (or made sparse) at test time in a temporary folder.
#include "doc.hpp"
#include "search.hpp"
#include "state.hpp"
#include "support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// Takes the threads' news until done() or 60 s.
template <class F>
bool settle(doc *d, F done)
{
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < end) {
        doc_refresh(d);
        if (done())
            return true;
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

bool counted(doc *d)
{
    return settle(d, [&] { return doc_counted(*d); });
}

// Each line's first byte, found by std::string (the doc's own scans are memchr and SSE).
std::vector<uint64_t> starts_of(const std::string &text)
{
    std::vector<uint64_t> s{0};
    for (size_t at = text.find('\n'); at != std::string::npos && at + 1 < text.size(); at = text.find('\n', at + 1))
        s.push_back(at + 1);
    return s;
}

std::string line_text(const std::string &text, const std::vector<uint64_t> &starts, size_t n)
{
    uint64_t end = n + 1 < starts.size() ? starts[n + 1] : text.size();
    if (end > starts[n] && text[end - 1] == '\n')
        end--;
    if (end > starts[n] && text[end - 1] == '\r')
        end--;
    return text.substr(starts[n], end - starts[n]);
}

std::string span(doc_span s) { return std::string(s.s, s.len); }

// Lines of many lengths, CR LF on some, and now and then one long enough to cross checkpoints.
std::string varied_text(size_t lines)
{
    std::string t;
    for (size_t i = 0; i < lines; i++) {
        if (i % 5000 == 4999)
            t += std::string(3 * DOC_CHECK_BYTES + 17, (char)('a' + i % 26));
        else
            t += "line " + std::to_string(i + 1) + std::string((i * 7919) % 120, '.');
        t += i % 3 == 0 ? "\r\n" : "\n";
    }
    return t;
}

void write_file(const std::string &path, const std::string &s)
{
    std::ofstream(path, std::ios::binary) << s;
}

using test::TempDir;

TEST(ViewBig, LinesPositionsAndTheEndAgreeWithTheFileBytes)
{
    TempDir t;
    const std::string text = varied_text(120000) + "no newline at the end";
    write_file(t.file("big.txt"), text);
    const std::vector<uint64_t> starts = starts_of(text);
    doc d;
    ASSERT_EQ(doc_open(&d, t.file("big.txt").c_str()), DOC_OK);
    ASSERT_TRUE(counted(&d));
    ASSERT_EQ(doc_lines(d), starts.size());
    ASSERT_EQ(doc_size(d), text.size());
    // Every 997th line and the ones around each long line, looked up out of order and in turn.
    std::vector<size_t> probe;
    for (size_t n = 0; n < starts.size(); n += 997)
        probe.push_back(n);
    for (size_t n = 4997; n < starts.size(); n += 5000)
        probe.insert(probe.end(), {n, n + 1, n + 2, n + 3});
    probe.push_back(starts.size() - 1);
    std::reverse(probe.begin(), probe.end());
    for (size_t n : probe) {
        ASSERT_EQ(doc_line_start(d, n), starts[n]) << n;
        ASSERT_EQ(span(doc_line(d, n)), line_text(text, starts, n)) << n;
    }
    for (size_t n = 70000; n < 70300; n++)
        ASSERT_EQ(span(doc_line(d, n)), line_text(text, starts, n)) << n;
    // Positions back to lines, including inside a long line and at the very end.
    for (uint64_t pos : {(uint64_t)0, (uint64_t)text.size() / 3, starts[4999] + DOC_CHECK_BYTES + 5,
                         (uint64_t)text.size() - 1, (uint64_t)text.size()}) {
        const size_t want = (size_t)(std::upper_bound(starts.begin(), starts.end(), pos) - starts.begin()) - 1;
        EXPECT_EQ(doc_line_of(d, pos), want) << pos;
    }
    // The end read back, and the view's last page and go-to-line.
    for (size_t k = 0; k < 40; k++)
        ASSERT_EQ(doc_back(d, k), starts[starts.size() - 1 - k]) << k;
    state_view v;
    v.line_h = 10, v.text_h = 200, v.text_w = 500;
    state_goto_end(&v, d);
    EXPECT_FALSE(v.tail);
    EXPECT_EQ(state_top_pos(v, d), starts[starts.size() - 20]);
    state_goto_line(&v, d, 100000);
    EXPECT_EQ(state_top_pos(v, d), starts[99999]);
}

// A count asked for later stops after the first DOC_SYNC_COUNT bytes, with the first lines there
// to show, until doc_count_start; then it reaches the end as an immediate one does.
TEST(ViewBig, ACountStartedLaterWaitsForItsStart)
{
    TempDir t;
    const std::string text = varied_text(120000);
    ASSERT_GT(text.size(), 2 * DOC_SYNC_COUNT);
    write_file(t.file("later.txt"), text);
    const std::vector<uint64_t> starts = starts_of(text);
    doc d;
    ASSERT_EQ(doc_open(&d, t.file("later.txt").c_str(), DOC_COUNT_LATER), DOC_OK);
    std::this_thread::sleep_for(20ms);
    doc_refresh(&d);
    EXPECT_FALSE(doc_counted(d));
    EXPECT_GE(doc_counted_bytes(d), DOC_SYNC_COUNT);
    EXPECT_LT(doc_counted_bytes(d), text.size());
    EXPECT_EQ(span(doc_line(d, 100)), line_text(text, starts, 100));
    doc_count_start(&d);
    doc_count_start(&d);  // a second start is nothing
    ASSERT_TRUE(counted(&d));
    EXPECT_EQ(doc_lines(d), starts.size());
    EXPECT_EQ(doc_line_start(d, starts.size() - 1), starts.back());
}

// A stream read later reads nothing, and has no thread, until doc_stream_start; then it is
// read to its end. A file's doc is no stream: doc_stream_start leaves it alone.
TEST(ViewBig, AStreamReadLaterWaitsForItsStart)
{
    int p[2];
    ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
    const std::string text = "one\ntwo\nthree\n";
    ASSERT_EQ(write(p[1], text.data(), text.size()), (ssize_t)text.size());
    close(p[1]);
    doc d;
    ASSERT_EQ(doc_stream_fd(&d, p[0], "standard input", DOC_COUNT_LATER), DOC_OK);
    std::this_thread::sleep_for(20ms);
    doc_refresh(&d);
    EXPECT_EQ(doc_size(d), 0u);
    EXPECT_TRUE(doc_streaming(d));
    int held = 0;
    ASSERT_EQ(ioctl(p[0], FIONREAD, &held), 0);
    EXPECT_EQ((size_t)held, text.size());  // nobody has read the pipe
    doc_count_start(&d);                 // a count start is not a stream's start
    std::this_thread::sleep_for(20ms);
    doc_refresh(&d);
    EXPECT_EQ(doc_size(d), 0u);
    doc_stream_start(&d);
    doc_stream_start(&d);  // a second start is nothing
    ASSERT_TRUE(settle(&d, [&] { return !doc_streaming(d) && doc_counted(d); }));
    EXPECT_EQ(doc_size(d), text.size());
    EXPECT_EQ(doc_lines(d), 3u);
    EXPECT_EQ(span(doc_line(d, 2)), "three");
    close(p[0]);

    TempDir t;
    write_file(t.file("file.txt"), text);
    doc f;
    ASSERT_EQ(doc_open(&f, t.file("file.txt").c_str(), DOC_COUNT_LATER), DOC_OK);
    doc_stream_start(&f);
    doc_refresh(&f);
    EXPECT_EQ(doc_lines(f), 3u);
    EXPECT_FALSE(doc_streaming(f));
}

// Numbered lines of the given length, the line feed included.
std::string numbered(const char *tag, size_t lines, size_t length)
{
    std::string t;
    for (size_t i = 1; i <= lines; i++) {
        std::string line = tag + std::to_string(i);
        line.resize(length - 1, '.');
        t += line + "\n";
    }
    return t;
}

// A file written anew in place (truncated and written, as cp and a shell's > do) while open:
// counted anew, whatever its new length, and said so; its lines are the new file's. The first
// look may come after the whole rewrite, or between the cut and the writing.
// What the libc reads of a file: its bytes to the end, whatever its size says; and its lines.
std::string read_by_libc(const char *path)
{
    std::string all;
    FILE *f = fopen(path, "re");
    char buf[4096];
    for (size_t n; f && (n = fread(buf, 1, sizeof buf, f)) > 0;)
        all.append(buf, n);
    if (f)
        fclose(f);
    return all;
}

size_t lines_by_libc(const char *path)
{
    FILE *f = fopen(path, "re");
    char *line = nullptr;
    size_t cap = 0, n = 0;
    while (f && getline(&line, &cap, f) >= 0)
        n++;
    free(line);
    if (f)
        fclose(f);
    return n;
}

// Files whose size says 0 though they read text (the kernel makes it as it is read) are read
// to their end as a stream is; an empty file stays empty.
TEST(ViewBig, AFileWhoseSizeSaysZeroIsReadToItsEnd)
{
    test::TempDir t;
    const std::string empty = t.path + "/empty.txt";
    std::ofstream(empty).flush();
    for (const std::string &path : {std::string("/proc/self/mounts"), std::string("/proc/version"), empty}) {
        SCOPED_TRACE(path);
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        ASSERT_EQ(st.st_size, 0);
        const std::string want = read_by_libc(path.c_str());
        EXPECT_EQ(want.empty(), path == empty);
        doc d;
        ASSERT_EQ(doc_open(&d, path.c_str()), DOC_OK);
        ASSERT_TRUE(settle(&d, [&] { return !doc_streaming(d) && doc_counted(d); }));
        EXPECT_EQ(d.name, path.substr(path.rfind('/') + 1));
        EXPECT_EQ(std::string(doc_bytes(d, 0, doc_size(d)).s, doc_size(d)), want);
        EXPECT_EQ(doc_lines(d), std::max<size_t>(1, lines_by_libc(path.c_str())));
    }
}

TEST(ViewBig, AFileWrittenAnewInPlaceIsCountedAnew)
{
    struct Case {
        const char *name;
        std::string before, after;
        bool look_between;
    } cases[] = {
        {"longer", numbered("a", 100, 4), numbered("N", 10, 203), false},
        {"shorter, past checkpoints", numbered("", 150000, 7), numbered("B", 500, 991), false},
        {"the same length", numbered("x", 2000, 40), numbered("y", 1000, 80), false},
        {"looked at while empty", numbered("a", 3000, 30), numbered("b", 200, 30), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir t;
        const std::string path = t.file("f.txt");
        write_file(path, c.before);
        doc d;
        ASSERT_EQ(doc_open(&d, path.c_str()), DOC_OK);
        ASSERT_TRUE(counted(&d));
        {
            std::ofstream f(path, std::ios::binary | std::ios::trunc);
            if (c.look_between) {
                f.flush();
                EXPECT_EQ(doc_refresh(&d), DOC_SHRANK);
            }
            f << c.after;
        }
        const int change = doc_refresh(&d);
        EXPECT_TRUE(change == DOC_SHRANK || (c.look_between && change == DOC_GREW)) << change;
        ASSERT_TRUE(counted(&d));
        const std::vector<uint64_t> starts = starts_of(c.after);
        EXPECT_EQ(doc_lines(d), starts.size());
        EXPECT_EQ(doc_size(d), c.after.size());
        for (size_t n : {(size_t)0, starts.size() / 2, starts.size() - 1})
            EXPECT_EQ(span(doc_line(d, n)), line_text(c.after, starts, n)) << n;
        EXPECT_TRUE(doc_rewritten(d) || doc_truncated(d));
    }
}

TEST(ViewBig, AGigabyteSparseFileIsOneLineOrTwo)
{
    TempDir t;
    const std::string path = t.file("sparse.bin");
    const uint64_t size = 1ull << 30, middle = size / 2;
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, (off_t)size), 0);
    {
        // One line of NULs: shown as far as counted at once, then whole.
        doc d;
        ASSERT_EQ(doc_open(&d, path.c_str()), DOC_OK);
        EXPECT_EQ(doc_back(d, 0), 0u);
        EXPECT_GT(doc_line(d, 0).len, 0u);
        ASSERT_TRUE(counted(&d));
        EXPECT_EQ(doc_lines(d), 1u);
        EXPECT_EQ(doc_line(d, 0).len, size);
        EXPECT_EQ(doc_line(d, 0).s[size - 1], '\0');
    }
    ASSERT_EQ(pwrite(fd, "\n", 1, (off_t)middle), 1);
    close(fd);
    doc d;
    ASSERT_EQ(doc_open(&d, path.c_str()), DOC_OK);
    EXPECT_EQ(doc_back(d, 0), middle + 1);  // without waiting for the count
    EXPECT_EQ(doc_back(d, 1), 0u);
    ASSERT_TRUE(counted(&d));
    EXPECT_EQ(doc_lines(d), 2u);
    EXPECT_EQ(doc_line_start(d, 1), middle + 1);
    EXPECT_EQ(doc_line(d, 0).len, middle);
    EXPECT_EQ(doc_line_of(d, middle + 5), 1u);
}

TEST(ViewBig, AFileThatGrowsShrinksAndIsReplacedWhileOpen)
{
    TempDir t;
    const std::string path = t.file("log.txt");
    std::string text;
    for (int i = 0; i < 20000; i++)
        text += "entry " + std::to_string(i) + "\n";
    write_file(path, text);
    doc d;
    ASSERT_EQ(doc_open(&d, path.c_str()), DOC_OK);
    ASSERT_TRUE(counted(&d));
    EXPECT_EQ(doc_lines(d), 20000u);
    {
        FILE *f = fopen(path.c_str(), "a");
        ASSERT_TRUE(f);
        for (int i = 20000; i < 20050; i++)
            fprintf(f, "entry %d\n", i);
        fclose(f);
    }
    EXPECT_EQ(doc_refresh(&d), DOC_GREW);
    ASSERT_TRUE(settle(&d, [&] { return doc_counted(d) && doc_lines(d) == 20050u; }));
    EXPECT_EQ(span(doc_line(d, 20049)), "entry 20049");

    // Cut to ten lines. Before the viewer has looked, its old range reads as zeros past the new
    // end (a page read there would raise SIGBUS) and as the text before it.
    const size_t ten = starts_of(text)[10];
    const uint64_t old_size = doc_size(d);
    ASSERT_EQ(truncate(path.c_str(), (off_t)ten), 0);
    const doc_span all = doc_bytes(d, 0, old_size);
    ASSERT_EQ(all.len, old_size);
    EXPECT_EQ(std::string(all.s, ten), text.substr(0, ten));
    size_t nonzero = 0;
    for (size_t i = ten; i < all.len; i++)
        nonzero += all.s[i] != 0;
    EXPECT_EQ(nonzero, 0u);
    EXPECT_EQ(doc_refresh(&d), DOC_SHRANK);
    EXPECT_TRUE(doc_truncated(d));
    ASSERT_TRUE(counted(&d));
    EXPECT_EQ(doc_lines(d), 10u);
    EXPECT_EQ(span(doc_line(d, 9)), "entry 9");

    // Another file renamed over it: the open one stays as it was, and says so.
    write_file(t.file("new.txt"), "fresh\n");
    ASSERT_EQ(rename(t.file("new.txt").c_str(), path.c_str()), 0);
    EXPECT_EQ(doc_refresh(&d), DOC_REPLACED);
    EXPECT_EQ(span(doc_line(d, 0)), "entry 0");
}

// Open files that are unlinked temporary files: standard input's spill.
int deleted_files()
{
    int n = 0;
    for (const auto &e : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const std::string to = std::filesystem::read_symlink(e.path(), ec).string();
        n += !ec && to.find("(deleted)") != std::string::npos;
    }
    return n;
}

TEST(ViewBig, StandardInputShowsLinesAsTheyComeAndSpillsToAFile)
{
    int data[2], go[2];
    ASSERT_EQ(pipe(data), 0);
    ASSERT_EQ(pipe(go), 0);
    const std::string big((size_t)DOC_SPILL_BYTES + (3 << 20), 'z');
    pid_t child = fork();
    if (child == 0) {
        close(data[0]), close(go[1]);
        for (int i = 0; i < 5; i++) {
            const std::string line = "slow " + std::to_string(i) + "\n";
            (void)!write(data[1], line.data(), line.size());
            usleep(20000);
        }
        char c;
        (void)!read(go[0], &c, 1);  // the rest once the parent has seen the first lines
        for (size_t at = 0; at < big.size();) {
            ssize_t n = write(data[1], big.data() + at, std::min<size_t>(1 << 16, big.size() - at));
            if (n <= 0)
                _exit(1);
            at += (size_t)n;
        }
        (void)!write(data[1], "\nlast\n", 6);
        _exit(0);
    }
    close(data[1]), close(go[0]);
    const int spilled_before = deleted_files();
    doc d;
    ASSERT_EQ(doc_stream_fd(&d, data[0], "standard input"), DOC_OK);
    // The five lines while the writer still holds the pipe open.
    ASSERT_TRUE(settle(&d, [&] { return doc_lines(d) >= 6; }));
    EXPECT_TRUE(doc_streaming(d));
    EXPECT_FALSE(doc_counted(d));
    EXPECT_EQ(span(doc_line(d, 4)), "slow 4");
    // The last page by reading back, before the end has come.
    state_view v;
    v.line_h = 10, v.text_h = 30;
    state_goto_end(&v, d);
    EXPECT_TRUE(v.tail);
    uint64_t next;
    EXPECT_EQ(span(doc_line_at(d, state_top_pos(v, d), &next)), "slow 2");
    // Go to a line not there yet: it waits, and goes once the count has passed it.
    state_prompt_start(&v);
    state_prompt_type(&v, "7");
    EXPECT_TRUE(state_prompt_enter(&v, d));
    EXPECT_EQ(v.goto_pending, 7u);
    EXPECT_NE(v.note.find("not counted yet"), std::string::npos);
    EXPECT_FALSE(state_goto_pending(&v, d));
    ASSERT_EQ(write(go[1], "g", 1), 1);
    close(go[1]);
    int status = -1;
    waitpid(child, &status, 0);
    EXPECT_EQ(status, 0);
    ASSERT_TRUE(settle(&d, [&] { return !doc_streaming(d) && doc_counted(d); }));
    close(data[0]);
    EXPECT_EQ(doc_size(d), 5 * 7 + big.size() + 6);
    EXPECT_EQ(doc_lines(d), 7u);
    EXPECT_EQ(doc_line(d, 5).len, big.size());
    EXPECT_EQ(span(doc_line(d, 6)), "last");
    EXPECT_EQ(deleted_files(), spilled_before + 1);  // past DOC_SPILL_BYTES: an unlinked file
    EXPECT_TRUE(state_goto_pending(&v, d));
    EXPECT_EQ(state_top_line(v), 6u);
    state_goto_end(&v, d);
    EXPECT_FALSE(v.tail);
}

// A shell command's first number (UINT64_MAX when it printed none).
uint64_t number_of(const std::string &cmd)
{
    FILE *p = popen(cmd.c_str(), "r");
    unsigned long long n = 0;
    if (!p || fscanf(p, "%llu", &n) != 1)
        n = UINT64_MAX;
    if (p)
        pclose(p);
    return n;
}

// grep's count of lines with a match (-c), and of matches (-o, one a line).
uint64_t grep(const std::string &options, const std::string &pattern, const std::string &path)
{
    return number_of("grep " + options + " -F -e '" + pattern + "' '" + path + "'" +
                     (options.find('o') != std::string::npos ? " | wc -l" : ""));
}

struct SearchCase {
    std::string pattern;
    bool fold;
    const char *grep_case;
};

// Each pattern searched for over text: the counts against grep's, what a frame highlights and
// where n and N go against a plain scan of the text.
void check_searches(const std::string &text, const std::vector<SearchCase> &cases)
{
    TempDir t;
    const std::string path = t.file("hay.txt");
    write_file(path, text);
    doc d;
    ASSERT_EQ(doc_open(&d, path.c_str()), DOC_OK);
    for (const SearchCase &c : cases) {
        SCOPED_TRACE(c.pattern);
        search s;
        search_start(&s, d, c.pattern, c.fold, nullptr, nullptr);
        const auto end = std::chrono::steady_clock::now() + 60s;
        while (!search_get(&s).finished && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(1ms);
        const search_progress p = search_get(&s);
        ASSERT_TRUE(p.finished);
        EXPECT_EQ(p.lines, grep(std::string("-c ") + c.grep_case, c.pattern, path));
        EXPECT_EQ(p.matches, grep(std::string("-o ") + c.grep_case, c.pattern, path));
        std::string hay = text, pat = c.pattern;
        if (c.fold) {
            std::transform(hay.begin(), hay.end(), hay.begin(), ::tolower);
            std::transform(pat.begin(), pat.end(), pat.begin(), ::tolower);
        }
        std::vector<uint64_t> all, want, got;
        for (size_t at = hay.find(pat); at != std::string::npos; at = hay.find(pat, at + pat.size()))
            all.push_back(at);
        ASSERT_FALSE(all.empty());
        for (size_t at = hay.find(pat, 1000); at != std::string::npos && at < 3000; at = hay.find(pat, at + pat.size()))
            want.push_back(at);
        // What a frame asks: line by line over the bytes in sight.
        std::vector<search_match> spans;
        for (uint64_t ls = text.rfind('\n', 999) + 1; ls < 3000;) {
            const uint64_t le = text.find('\n', ls);
            search_between(&s, d, ls, le, std::max<uint64_t>(ls, 1000), std::min<uint64_t>(le + 1, 3000), &spans);
            for (const search_match &m : spans) {
                got.push_back(m.from);
                EXPECT_EQ(m.to - m.from, pat.size());
            }
            ls = le + 1;
        }
        EXPECT_EQ(got, want);
        uint64_t at = 0;
        ASSERT_TRUE(search_next(&s, d, 1000, true, &at));
        EXPECT_EQ(at, *std::lower_bound(all.begin(), all.end(), 1000));
        ASSERT_TRUE(search_next(&s, d, text.size(), false, &at));
        EXPECT_EQ(at, all.back());
    }
}

TEST(ViewBig, SearchCountsAgreeWithGrepAndTheCaseRuleIsSmart)
{
    std::string text;
    const char *words[] = {"needle", "Needle", "NEEDLE", "needles", "neeedle", "nEEdle"};
    for (int i = 0; i < 400000; i++) {
        text += "hay " + std::to_string(i);
        if (i % 7 == 0)
            text += std::string(" ") + words[i % 6];
        if (i % 91 == 0)
            text += std::string(" ") + words[(i / 91) % 6] + words[i % 6];
        text += "\n";
    }
    EXPECT_TRUE(search_smart_fold("needle"));
    EXPECT_FALSE(search_smart_fold("Needle"));
    check_searches(text, {{"needle", true, "-i"}, {"Needle", false, ""}, {"NEEDLE", true, "-i"}, {"ee", false, ""},
                          {"7 ", false, ""}});
}

// Either case where the pattern's ends stand almost everywhere and a whole comparison fails only
// in its middle (a line of a's, a pattern of a's around one b), and where its ends are no
// letters at all: the counts and places are grep's all the same.
TEST(ViewBig, AnyCaseSearchWhereCandidatesAreEverywhere)
{
    const std::string middle = std::string(24, 'a') + "b" + std::string(25, 'a');
    std::string text;
    for (int i = 0; i < 3000; i++) {
        std::string line(3000, i % 2 ? 'a' : 'A');
        if (i % 10 == 3)
            line.replace(1000 + i % 7, 1, i % 20 == 3 ? "B" : "b");
        text += line + " [0]-x-[0] [0]-X-[0]\n";
    }
    check_searches(text, {{middle, true, "-i"}, {"[0]-x-[0]", true, "-i"}, {"b", true, "-i"}});
}

}  // namespace

namespace {


std::string quoted(const std::string &s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Every line of a shell command's output.
std::vector<std::string> lines_of(const std::string &cmd)
{
    std::vector<std::string> out;
    FILE *p = popen(cmd.c_str(), "r");
    char *line = nullptr;
    size_t cap = 0;
    for (ssize_t n; p && (n = getline(&line, &cap, p)) > 0;)
        out.emplace_back(line, (size_t)n - (line[n - 1] == '\n'));
    free(line);
    if (p)
        pclose(p);
    return out;
}

// Waits for the search's threads; false after 60 s.
bool finished(search *s)
{
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (!search_get(s).finished)
        if (std::chrono::steady_clock::now() > end)
            return false;
        else
            std::this_thread::sleep_for(1ms);
    return true;
}

search_query regex(const std::string &pattern, bool negate = false)
{
    search_query q;
    q.pattern = pattern, q.fold = search_smart_fold_regex(pattern), q.negate = negate;
    return q;
}

// Log-like lines over several of the threads' chunks, with one line longer than a chunk across
// their boundaries, CR LF endings in places and no line feed at the end.
std::string regex_text()
{
    static const char *tails[] = {" ERROR: disk", " ERR0R x", " err0r", " login by User5", " User50",
                                  " User5 left", " Warning: slow", " WARNING", " warnings", " a warning.",
                                  " aaab", " a \t b", " foobaz barbaz", " 12z 345z", "\r"};
    std::string text;
    for (int i = 0; text.size() < 3 * SEARCH_CHUNK; i++) {
        text += "2026-12-24 18:00:" + std::to_string(10 + i % 50) + " host service[" + std::to_string(i) + "]:";
        if (i % 7 == 3)
            text += tails[(i / 7) % 15];
        if (i == 60000)
            text += std::string(SEARCH_CHUNK + 1000, 'q') + " ERROR in a long one";
        text += "\n";
    }
    return text + "last line User5";
}

struct RegexCase {
    std::string pattern;
    bool positions;  // compared with rg's byte offsets (not for empty matches)
};

}  // namespace

// Counts as `grep -cP` counts them (C locale, smart case as -i), and the match positions kept
// for n and N as ripgrep prints them (-b -o), over chunks of many threads.
TEST(ViewBig, RegexCountsAndPositionsAgreeWithGrepAndRipgrep)
{
    TempDir t;
    const std::string path = t.file("log.txt");
    write_file(path, regex_text());
    doc d;
    ASSERT_EQ(doc_open(&d, path.c_str()), DOC_OK);
    const RegexCase cases[] = {
        {"ERR.R", true},          {"User5$", true},         {"\\bwarning\\b", true}, {"^2026-12-24 18:00:1[0-3]", true},
        {"(foo|bar)baz", true},   {"ab|ERROR", true},       {"a\\s+b", true},       {"\\d{2,}z", true},
        {"x*", false},            {"(?i)err0r", true},      {"[[:upper:]]{7}", true}, {"q{100}", true},
        {"service\\[12\\d\\]:", true}, {"5\\z", false}, {"\\]:\\s+2026", true}, {"\\s\\d", true},
    };
    for (const RegexCase &c : cases) {
        SCOPED_TRACE(c.pattern);
        search s;
        ASSERT_TRUE(search_start_queries(&s, d, {regex(c.pattern)}, false, nullptr, nullptr)) << s.error;
        ASSERT_TRUE(finished(&s));
        const bool fold = search_smart_fold_regex(c.pattern);
        const std::string opt = fold ? "-i " : "";
        EXPECT_EQ(search_get(&s).lines, number_of("LC_ALL=C grep -cP " + opt + "-e " + quoted(c.pattern) + " " + quoted(path)));
        if (!c.positions)
            continue;
        std::vector<uint64_t> want;
        for (const std::string &l : lines_of("rg --no-config -a -b -o --no-line-number --no-unicode " + opt + "-e " +
                                             quoted(c.pattern) + " " + quoted(path) + " | cut -d: -f1"))
            want.push_back(std::stoull(l));
        EXPECT_EQ(search_get(&s).matches, want.size());
        want.resize(std::min(want.size(), SEARCH_KEEP));  // the positions kept are the first ones
        std::lock_guard<std::mutex> lock(s.m);
        EXPECT_EQ(s.kept, want);
    }
}

// The filter's rows: the lines that pass, numbered as `grep -n` numbers them, for includes that
// combine (any of them) and hiding patterns (none of them); rows dense and rows a few hundred KiB
// apart. Numbered from the doc's line index once it is counted, and by the filter's own count
// where the doc has not counted (opened to count later), the same either way.
TEST(ViewBig, FilterRowsAreGrepsLinesWithTheirNumbers)
{
    TempDir t;
    const std::string path = t.file("log.txt");
    const std::string text = regex_text();
    write_file(path, text);
    doc whole, uncounted;
    ASSERT_EQ(doc_open(&whole, path.c_str()), DOC_OK);
    ASSERT_TRUE(counted(&whole));
    ASSERT_EQ(doc_open(&uncounted, path.c_str(), DOC_COUNT_LATER), DOC_OK);
    const struct {
        std::vector<search_query> queries;
        std::string grep;  // the oracle's pipeline, on the file
    } cases[] = {
        {{regex("ERR.R")}, "grep -nP -e 'ERR.R' FILE"},
        {{regex("User5$"), regex("\\bwarning\\b")}, "grep -nP -e 'User5$|(?i)\\bwarning\\b' FILE"},
        {{regex("ERR.R"), regex("disk", true)}, "grep -nP -e 'ERR.R' FILE | grep -vP -e 'disk'"},
        {{regex("service\\[\\d*[02468]\\]", true), regex("2026", false), regex("aaab|User", true)},
         "grep -nP -e '2026' FILE | grep -vP -e 'service\\[\\d*[02468]\\]|aaab|User'"},
        {{regex("e", true)}, "grep -nvP -e 'e' FILE"},
        {{regex("service\\[\\d*[05]000\\]")}, "grep -nP -e 'service\\[\\d*[05]000\\]' FILE"},
    };
    for (const auto &c : cases)
    for (doc *dp : {&whole, &uncounted}) {
        SCOPED_TRACE(c.grep + (dp == &whole ? " (counted)" : " (not counted)"));
        const doc &d = *dp;
        search s;
        ASSERT_TRUE(search_start_queries(&s, d, c.queries, true, nullptr, nullptr)) << s.error;
        ASSERT_TRUE(finished(&s));
        std::vector<search_row> rows;
        search_take_rows(&s, &rows);
        std::string cmd = c.grep;
        cmd.replace(cmd.find("FILE"), 4, quoted(path));
        const std::vector<std::string> want = lines_of("export LC_ALL=C; " + cmd + " | cut -d: -f1");
        ASSERT_EQ(rows.size(), want.size());
        EXPECT_EQ(search_get(&s).lines, want.size());
        for (size_t i = 0; i < rows.size(); i++) {
            ASSERT_EQ(rows[i].line + 1, std::stoull(want[i])) << i;
            ASSERT_EQ(rows[i].start, doc_line_start(whole, rows[i].line)) << i;
        }
    }
}

// A filter over a file that grows: the new lines are filtered as they come, a line written in
// two parts counted once, whole.
TEST(ViewBig, FilterOfAGrowingFileTakesItsNewLines)
{
    TempDir t;
    const std::string path = t.file("grow.log");
    write_file(path, "one ERROR\ntwo\nthree ERR");
    doc d;
    ASSERT_EQ(doc_open(&d, path.c_str()), DOC_OK);
    search s;
    ASSERT_TRUE(search_start_queries(&s, d, {regex("ERR")}, true, nullptr, nullptr));
    ASSERT_TRUE(finished(&s));
    EXPECT_EQ(search_get(&s).lines, 2u);
    FILE *f = fopen(path.c_str(), "a");
    ASSERT_TRUE(f);
    fputs("OR goes on\nfour\nfive ERROR\n", f);
    fclose(f);
    ASSERT_TRUE(settle(&d, [&] { return doc_size(d) > 25; }));
    search_extend(&s, d);
    ASSERT_TRUE(finished(&s));
    std::vector<search_row> rows;
    search_take_rows(&s, &rows);
    const std::vector<std::string> want = lines_of("grep -n ERR " + quoted(path) + " | cut -d: -f1");
    ASSERT_EQ(rows.size(), want.size());
    for (size_t i = 0; i < rows.size(); i++)
        EXPECT_EQ(rows[i].line + 1, std::stoull(want[i]));
}

// Patterns that cannot be run or compiled: the runaway backtracking of (a+)+$ on a line of
// 100,000 a's and one b ends within the engine's limit, each such line left out and counted
// (grep -P gives up on the file there); a stop is quick; patterns that do not compile, and one of 100 KB, get one line.
TEST(ViewBig, RunawayAndBrokenPatternsEndWithAReason)
{
    TempDir t;
    const std::string path = t.file("a.txt");
    std::string text = "ab\n" + std::string(100000, 'a') + "b\n";
    for (int i = 0; i < 200; i++)
        text += std::string(100000, 'a') + "b\n";
    text += "aaa\n";
    write_file(path, text);
    doc d;
    ASSERT_EQ(doc_open(&d, path.c_str()), DOC_OK);
    {
        search s;
        ASSERT_TRUE(search_start_queries(&s, d, {regex("(a+)+$")}, false, nullptr, nullptr));
        ASSERT_TRUE(finished(&s));
        const search_progress p = search_get(&s);
        EXPECT_EQ(p.lines, 1u);      // "aaa"
        EXPECT_EQ(p.skipped, 201u);  // every long line
        std::string said;
        for (const std::string &l : lines_of("LC_ALL=C grep -cP '(a+)+$' " + quoted(path) + " 2>&1"))
            said += l + "\n";
        EXPECT_NE(said.find("limit"), std::string::npos) << "grep -P leaves such lines out too: " << said;
    }
    {
        search s;
        const auto t0 = std::chrono::steady_clock::now();
        ASSERT_TRUE(search_start_queries(&s, d, {regex("(a+)+$")}, false, nullptr, nullptr));
        std::this_thread::sleep_for(5ms);
        search_stop(&s);
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
        EXPECT_FALSE(search_active(s));
    }
    std::string big;
    for (int i = 0; big.size() < 100000; i++)
        big += "w" + std::to_string(i) + "|";
    big += "end";
    const struct {
        std::string pattern;
        const char *said;  // in the reason; nullptr: it compiles
    } cases[] = {
        {"(unclosed", "missing closing parenthesis"},
        {"[z-a]", "range out of order"},
        {"a{2,1}", "out of order"},
        {"\\", "\\ at end of pattern"},
        {std::string(100000, '('), "parentheses are too deeply nested"},
        {big, "too large"},
        {std::string(20000, 'x'), nullptr},
        {std::string(2 << 20, 'x'), "are not compiled"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pattern.substr(0, 40));
        search s;
        const bool ok = search_start_queries(&s, d, {regex(c.pattern)}, false, nullptr, nullptr);
        EXPECT_EQ(ok, c.said == nullptr) << s.error;
        if (c.said) {
            EXPECT_NE(s.error.find(c.said), std::string::npos) << s.error;
            EXPECT_EQ(s.error.find('\n'), std::string::npos);
            EXPECT_LT(s.error.size(), 200u);
        } else {
            EXPECT_TRUE(finished(&s));
        }
    }
}

// The literal run a regular expression's every match holds: looked for first, so it must never
// be one a match can lack (a table of the constructs that make bytes optional or alternative).
TEST(ViewBig, RequiredLiteralIsOneEveryMatchHolds)
{
    const struct {
        const char *pattern, *lit;  // "" for none
        bool fold;
    } cases[] = {
        {"ERR.R", "ERR", false},       {"User5$", "User5", false},      {"\\bwarning\\b", "warning", false},
        {"abc?d", "ab", false},        {"abcd*", "abc", false},          {"ab{0,2}cdef", "cdef", false},
        {"ab{2}c", "ab", false},       {"x|yyyy", "", false},            {"(foo|bar)bazz", "bazz", false},
        {"[abc]+zz", "zz", false},     {"\\Qa.b\\Eqq", "qq", false},       {"(?i)Warn", "Warn", true},
        {"(?x)a b c", "", false},      {"a\\.b\\+c", "a.b+c", false},       {"\\d+-\\d+", "-", false},
        {"{not}", "{not}", false},     {"[]x]yy", "yy", false},          {"(?:ab)+cde", "cde", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pattern);
        std::string lit;
        bool fold = false;
        EXPECT_EQ(search_required_literal(c.pattern, &lit, &fold), *c.lit != 0);
        EXPECT_EQ(lit, *c.lit ? c.lit : "");
        EXPECT_EQ(fold, c.fold);
    }
    EXPECT_TRUE(search_smart_fold_regex("\\bword\\W\\S\\D"));
    EXPECT_FALSE(search_smart_fold_regex("\\bWord"));
}
