// The viewer's list of files without a window: the command line's FILEs, stepping through them,
// a thousand names with bad ones among them (none opened to be listed), and the open prompt's
// path completion against a folder this test builds, with ls and getent as the oracles.
#include "args.hpp"
#include "doc.hpp"
#include "files.hpp"
#include "support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// A shell command's standard output, whole.
std::string output_of(const std::string &cmd)
{
    std::string all;
    FILE *p = popen(cmd.c_str(), "r");
    char buf[4096];
    for (size_t n; p && (n = fread(buf, 1, sizeof buf, p)) > 0;)
        all.append(buf, n);
    if (p)
        pclose(p);
    return all;
}

std::vector<std::string> lines_of(const std::string &s)
{
    std::vector<std::string> out;
    std::istringstream in(s);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

size_t open_descriptors() { return (size_t)std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {}); }

void touch(const std::string &path) { std::ofstream(path) << "text\n"; }

TEST(ViewFileList, CommandLineTakesEveryFileInOrderUpToItsLimit)
{
    std::vector<std::string> names;
    for (int i = 0; i < 1000; i++)
        names.push_back("log" + std::to_string(i));
    std::vector<const char *> argv = {"textview", "--size", "20"};
    for (const std::string &n : names)
        argv.push_back(n.c_str());
    argv.push_back("--");
    argv.push_back("-N");  // a file, after "--"
    args_result r;
    ASSERT_EQ(args_parse((int)argv.size(), argv.data(), &r), ARGS_OK) << r.message;
    names.push_back("-N");
    EXPECT_EQ(r.files, names);
    EXPECT_EQ(r.file, "log0");
    EXPECT_FALSE(r.line_numbers);
    // One past the most: refused with one line naming the first one too many.
    std::vector<std::string> many(ARGS_FILES_MAX + 1);
    std::vector<const char *> many_argv = {"textview"};
    for (size_t i = 0; i < many.size(); i++)
        many[i] = "f" + std::to_string(i), many_argv.push_back(many[i].c_str());
    EXPECT_EQ(args_parse((int)many_argv.size(), many_argv.data(), &r), ARGS_EXTRA_FILE);
    EXPECT_NE(r.message.find("'" + many.back() + "'"), std::string::npos) << r.message;
    EXPECT_EQ(r.message.find('\n'), std::string::npos);
}

TEST(ViewFileList, NextAndPreviousStopAtTheEnds)
{
    files_list l;
    files_init(&l, {"a.log", "b.log", "a.log", "c.log"});  // a repeat is listed once
    ASSERT_EQ(l.entries.size(), 3u);
    struct Case {
        size_t current;
        int direction;
        bool moves;
        size_t to;
        const char *counter;  // where the list stands before the step
    } cases[] = {
        {0, -1, false, 0, "file 1/3"},
        {0, 1, true, 1, "file 1/3"},
        {1, 1, true, 2, "file 2/3"},
        {1, -1, true, 0, "file 2/3"},
        {2, 1, false, 0, "file 3/3"},
        {2, -1, true, 1, "file 3/3"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.current) + (c.direction > 0 ? " next" : " previous"));
        l.current = c.current;
        size_t to = 99;
        EXPECT_EQ(files_step(l, c.direction, &to), c.moves);
        if (c.moves) {
            EXPECT_EQ(to, c.to);
        }
        EXPECT_EQ(files_counter(l), c.counter);
    }
    // One file, or standard input when none is given: no counter at all.
    files_init(&l, {});
    ASSERT_EQ(l.entries.size(), 1u);
    EXPECT_EQ(l.entries[0].name, "-");
    EXPECT_EQ(files_counter(l), "");
    size_t to = 0;
    EXPECT_FALSE(files_step(l, 1, &to) || files_step(l, -1, &to));
}

// A thousand names, a missing file, a folder and a FIFO among every ten: listed without opening
// a single one, each bad one with its reason and the good ones with none.
TEST(ViewFileList, AThousandNamesWithBadOnesAmongThem)
{
    test::TempDir t;
    std::vector<std::string> names;
    std::vector<const char *> want;  // the reason each name's line must give, null for none
    for (int i = 0; i < 1000; i++) {
        const std::string n = t.file("f" + std::to_string(i));
        names.push_back(n);
        if (i % 10 == 3) {
            want.push_back("no such file");
        } else if (i % 10 == 5) {
            ASSERT_EQ(mkdir(n.c_str(), 0700), 0);
            want.push_back("is a folder");
        } else if (i % 10 == 7) {
            ASSERT_EQ(mkfifo(n.c_str(), 0600), 0);
            want.push_back("is a FIFO");
        } else {
            touch(n);
            want.push_back(nullptr);
        }
    }
    const size_t fds = open_descriptors();
    files_list l;
    files_init(&l, names);
    files_probe_all(&l);
    const std::vector<std::string> lines = files_lines(l);
    EXPECT_EQ(open_descriptors(), fds);  // a FIFO opened would also have blocked here
    ASSERT_EQ(lines.size(), names.size());
    for (size_t i = 0; i < lines.size(); i++) {
        SCOPED_TRACE(lines[i]);
        EXPECT_NE(lines[i].find(names[i]), std::string::npos);
        EXPECT_NE(lines[i].find(" " + std::to_string(i + 1) + "  "), std::string::npos);
        EXPECT_EQ(lines[i][0] == '*', i == 0);  // the shown one
        if (want[i]) {
            EXPECT_NE(lines[i].find(want[i]), std::string::npos);
        } else {
            EXPECT_EQ(lines[i].find('('), std::string::npos);
        }
    }
    // The list's window onto its lines keeps the pick in sight however it jumps.
    size_t top = 0;
    for (size_t pick : {0, 5, 17, 999, 998, 400, 0, 13, 12}) {
        top = files_list_top(lines.size(), pick, 12, top);
        EXPECT_LE(top, pick);
        EXPECT_LT(pick, top + 12);
        EXPECT_LE(top + 12, lines.size());
    }
    EXPECT_EQ(files_list_top(5, 4, 12, 3), 0u);  // a short list shows from its start
}

// Completion in a folder built here: each case's matches are what ls lists there (ls -p marks
// a folder with '/', -A adds the hidden names) starting with the rest typed.
TEST(ViewFileList, CompletionMatchesWhatLsLists)
{
    test::TempDir t;
    const std::string d = t.path + "/";
    for (const char *f : {"alpha.log", "alps.txt", "gamma", ".hidden", ".hide2", "beta/one", "beta/two.txt",
                          "beta/.dot", "\xc3\xa9t\xc3\xa9.txt", "\xc3\xa9t\xc3\xa0.txt"})
        std::filesystem::create_directories(std::filesystem::path(d + f).parent_path()), touch(d + f);
    std::filesystem::create_directory(d + "alpine");
    ASSERT_EQ(symlink((d + "beta").c_str(), (d + "link").c_str()), 0);  // to a folder: a folder
    // ls's names in folder that start with start, with the folder's path before them.
    auto ls = [&](const std::string &folder, const std::string &start, bool hidden) {
        std::vector<std::string> out;
        for (const std::string &n : lines_of(output_of("LC_ALL=C ls -1p" + std::string(hidden ? "A" : "") +
                                                       "L --color=never '" + folder + "'")))
            if (n.rfind(start, 0) == 0)
                out.push_back(folder + n);
        std::sort(out.begin(), out.end());
        return out;
    };
    struct Case {
        std::string typed, folder, start;
        bool hidden;
        size_t count;  // as ls gives them, checked too, so an empty ls fails
    } cases[] = {
        {d + "zz", d, "zz", false, 0},       // none
        {d + "ga", d, "ga", false, 1},       // one
        {d + "be", d, "be", false, 1},       // a folder, with its '/'
        {d + "li", d, "li", false, 1},       // a link to a folder, likewise
        {d + "al", d, "al", false, 3},       // several: two files and a folder
        {d, d, "", false, 8},               // the whole folder, hidden names left out
        {d + ".hi", d, ".hi", true, 2},      // hidden names when asked for
        {d + "beta/", d + "beta/", "", false, 2},
        {d + "beta/.", d + "beta/", ".", true, 1},
        {d + "\xc3\xa9t", d, "\xc3\xa9t", false, 2},
        {d + "nowhere/x", d + "nowhere/", "x", false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        const std::vector<std::string> want = ls(c.folder, c.start, c.hidden);
        EXPECT_EQ(want.size(), c.count);
        EXPECT_EQ(files_matches(c.typed), want);
    }
}

// Tab after Tab: the common prefix first, then each match in turn; a change of the typed text
// starts anew; "~" is the home folder and stays as typed.
TEST(ViewFileList, TabCompletesThePrefixThenCyclesAndExpandsTheHome)
{
    test::TempDir t;
    const std::string d = t.path + "/";
    for (const char *f : {"report-2026.txt", "report-2027.txt", "single.log"})
        touch(d + f);
    std::filesystem::create_directory(d + "sub");
    struct Case {
        std::string typed;
        std::vector<std::string> after;  // the prompt after each Tab
        size_t count;
    } cases[] = {
        {d + "rep", {d + "report-202", d + "report-2026.txt", d + "report-2027.txt", d + "report-2026.txt"}, 2},
        {d + "report-202", {d + "report-202", d + "report-2026.txt", d + "report-2027.txt"}, 2},
        {d + "si", {d + "single.log", d + "single.log"}, 1},
        {d + "su", {d + "sub/"}, 1},
        {d + "none", {d + "none"}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        files_completion comp;
        std::string prompt = c.typed;
        for (const std::string &after : c.after) {
            EXPECT_EQ(files_complete(&comp, &prompt), c.count);
            EXPECT_EQ(prompt, after);
        }
    }
    // Typing after a Tab starts a new completion from what is there now.
    files_completion comp;
    std::string prompt = d + "rep";
    files_complete(&comp, &prompt);
    files_complete(&comp, &prompt);
    prompt = d + "s";
    EXPECT_EQ(files_complete(&comp, &prompt), 2u);
    EXPECT_EQ(prompt, d + "s");  // "single.log" and "sub/" agree on nothing more
    EXPECT_EQ(files_match_names(comp), "single.log  sub/");  // a folder with its "/"

    // The home: $HOME for "~", the password database (getent) for "~user".
    const char *old_home = getenv("HOME");
    const std::string saved = old_home ? old_home : "";
    setenv("HOME", t.path.c_str(), 1);
    EXPECT_EQ(files_expand_home("~"), t.path);
    EXPECT_EQ(files_expand_home("~/single.log"), d + "single.log");
    EXPECT_EQ(files_expand_home("not~/x"), "not~/x");
    EXPECT_EQ(files_matches("~/si"), std::vector<std::string>{"~/single.log"});
    EXPECT_EQ(files_matches("~"), std::vector<std::string>{"~/"});
    std::string root_home = output_of("getent passwd root | cut -d: -f6");
    while (!root_home.empty() && root_home.back() == '\n')
        root_home.pop_back();
    ASSERT_FALSE(root_home.empty());
    EXPECT_EQ(files_expand_home("~root/x"), root_home + "/x");
    EXPECT_EQ(files_expand_home("~no-such-user-here/x"), "~no-such-user-here/x");
    if (old_home)
        setenv("HOME", saved.c_str(), 1);
    else
        unsetenv("HOME");
}

}  // namespace
