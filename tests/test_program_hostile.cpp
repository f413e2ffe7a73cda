// The real program in surroundings that are not the usual: closed or piped standard output, odd
// files at the atlas image's name, special files as inputs, other instances in the same folder.
#define STB_IMAGE_STATIC
#define STBI_ONLY_PNG
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

#include "program_support.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <set>

#include <sys/stat.h>

namespace {

using namespace std::chrono_literals;
using test::bounded;
using test::folder_names;
using test::program_text;
using test::Program;
using test::shell;

const std::string frame = std::string("rendering text: ") + program_text + "\n";

// A whole, decodable PNG image; an empty string is none.
bool png_decodes(const std::string &bytes)
{
    int w = 0, h = 0, n = 0;
    unsigned char *px = stbi_load_from_memory((const unsigned char *)bytes.data(), (int)bytes.size(),
                                              &w, &h, &n, 0);
    stbi_image_free(px);
    return px != nullptr;
}

// "atlas.png" is a file of its own (no link followed into it) holding a whole PNG image.
void expect_atlas_png(const test::TempDir &dir)
{
    struct stat st;
    ASSERT_EQ(lstat(dir.file("atlas.png").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << std::oct << st.st_mode;
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_TRUE(png_decodes(test::read_text(dir.file("atlas.png"))));
}

class Hostile;

// One surrounding: what is odd, and what must hold. A case with status 0 draws, is resized
// and closed; one with another status is refused at start-up.
struct Surroundings {
    const char *name;
    std::function<void(Hostile &)> prepare = {};         // the run folder, before the start
    std::function<void(const Hostile &)> child = {};     // in the child, just before the program
    std::function<void(Hostile &)> while_open = {};      // once the text shows
    int resizes = 0;                                     // then, before the close
    int status = 0;
    std::string err = "";                                // standard error, exactly
    std::function<void(Hostile &)> after = {};           // once the program has ended
};

void PrintTo(const Surroundings &s, std::ostream *os) { *os << s.name; }

class Hostile : public Program, public ::testing::WithParamInterface<Surroundings> {
protected:
    void TearDown() override
    {
        if (head > 0) {
            kill(head, SIGKILL);
            waitpid(head, nullptr, 0);
        }
        if (pipe_w >= 0)
            close(pipe_w);
        Program::TearDown();
    }

    // New window sizes 10 ms apart, as a slow drag makes them. SDL folds size events that are
    // still queued into one, so this pace is what makes each size a redraw of its own.
    void resize(const std::string &wid, int count)
    {
        if (count == 0)
            return;
        std::string cmd = bounded + "xdotool";
        for (int i = 0; i < count; i++)
            cmd += " windowsize " + wid + " " + std::to_string(100 + i * 37 % 700) + " " +
                   std::to_string(100 + i * 53 % 499) + " sleep 0.01";
        shell(cmd + " 2>&1");
    }

public:
    using Program::dir;  // for the cases' hooks
    using Program::out;
    test::TempDir side;  // the test's own files, outside the run folder
    int pipe_w = -1;     // the write end of a pipe for the program's standard output
    pid_t head = -1;
};

// Standard output into `head -n 1`, which reads the first line and goes, closing the pipe.
void pipe_into_head(Hostile &t)
{
    int p[2];
    ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
    t.head = fork();
    ASSERT_GE(t.head, 0);
    if (t.head == 0) {
        int out = open(t.side.file("head.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || dup2(p[0], 0) != 0 || dup2(out, 1) != 1)
            _exit(126);
        execlp("head", "head", "-n", "1", (char *)nullptr);
        _exit(127);
    }
    close(p[0]);
    t.pipe_w = p[1];
}

// The first line left the program while its window is open, and head is gone with it.
void head_has_its_line(Hostile &t)
{
    int st = -1;
    for (auto end = std::chrono::steady_clock::now() + 10s;
         std::chrono::steady_clock::now() < end && waitpid(t.head, &st, WNOHANG) != t.head;)
        std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "head did not get a line";
    t.head = -1;
    EXPECT_EQ(test::read_text(t.side.file("head.out")), frame.substr(0, frame.find('\n') + 1));
}

// name as a FIFO or a folder in place of the file the program reads.
std::function<void(Hostile &)> special(const char *name, bool fifo)
{
    return [=](Hostile &t) {
        std::string path = t.dir.file(name);
        std::filesystem::remove(path);
        ASSERT_EQ(fifo ? mkfifo(path.c_str(), 0644) : mkdir(path.c_str(), 0755), 0);
    };
}

std::string refusal(const char *name, int errnum)
{
    return std::string("textrender: File ./") + name + " is not a regular file: " + strerror(errnum) + "\n";
}

std::vector<Surroundings> cases()
{
    const std::string other = "someone else's picture\n";
    std::vector<Surroundings> c = {
        {.name = "PlainRun", .resizes = 150, .after = [](Hostile &t) {
             // Nothing but the redraw lines, one at least for each size.
             std::string o = t.out();
             size_t frames = o.size() / frame.size();
             EXPECT_GE(frames, 150u);
             bool frames_only = o.size() % frame.size() == 0;
             for (size_t at = 0; frames_only && at < o.size(); at += frame.size())
                 frames_only = o.compare(at, frame.size(), frame) == 0;
             EXPECT_TRUE(frames_only) << o;
         }},
        {.name = "StdoutClosed", .child = [](const Hostile &) { close(1); }, .resizes = 150},
        {.name = "StdoutIntoHeadOfOneLine", .prepare = pipe_into_head,
         .child = [](const Hostile &t) { dup2(t.pipe_w, 1); },
         .while_open = head_has_its_line, .resizes = 100},
        {.name = "AtlasSymlinkToTheFont",
         .prepare = [](Hostile &t) { symlink("monospace.ttf", t.dir.file("atlas.png").c_str()); },
         .after = [](Hostile &t) {
             EXPECT_TRUE(test::read_text(t.dir.file("monospace.ttf")) ==
                         test::read_text(test::font_path()));
             expect_atlas_png(t.dir);
         }},
        {.name = "AtlasHardLink",
         .prepare = [=](Hostile &t) {
             test::write_text(t.dir.file("other.png"), other);
             link(t.dir.file("other.png").c_str(), t.dir.file("atlas.png").c_str());
         },
         .after = [=](Hostile &t) {
             EXPECT_TRUE(test::read_text(t.dir.file("other.png")) == other) << "the other name changed";
             expect_atlas_png(t.dir);
         }},
        {.name = "AtlasFifo", .prepare = special("atlas.png", true),
         .after = [](Hostile &t) { expect_atlas_png(t.dir); }},
        {.name = "AtlasFolder", .prepare = special("atlas.png", false),
         .err = std::string("textrender: Cannot write file ./atlas.png: ") + strerror(EISDIR) + "\n",
         .after = [](Hostile &t) { EXPECT_TRUE(std::filesystem::is_directory(t.dir.file("atlas.png"))); }},
    };
    // What a start-up killed before its rename leaves: its writer's pid is gone. A live
    // writer's file (the test's own pid) and a name of another pattern stay. Made when the case
    // runs, not when the cases are listed.
    struct Leftovers {
        std::string dead, live, unlike;
    };
    auto leftovers = [] {
        static const Leftovers l = [] {
            std::string dead = ".atlas.png." + std::to_string(test::dead_pid()) + "-0";
            return Leftovers{dead, ".atlas.png." + std::to_string(getpid()) + "-0", dead + ".bak"};
        }();
        return l;
    };
    c.push_back({.name = "StaleTemporaryAtlasFiles",
                 .prepare = [=](Hostile &t) {
                     for (const std::string &name : {leftovers().dead, leftovers().live, leftovers().unlike})
                         test::write_text(t.dir.file(name), "part of a picture");
                 },
                 .after = [=](Hostile &t) {
                     const Leftovers l = leftovers();
                     std::set<std::string> names = folder_names(t.dir.path);
                     EXPECT_FALSE(names.count(l.dead)) << l.dead << " stays";
                     EXPECT_TRUE(names.count(l.live)) << l.live << " is gone";
                     EXPECT_TRUE(names.count(l.unlike)) << l.unlike << " is gone";
                     expect_atlas_png(t.dir);
                 }});
    struct { const char *name, *file; bool fifo; } const refused[] = {
        {"FontFifo", "monospace.ttf", true}, {"FontFolder", "monospace.ttf", false},
        {"ShaderFifo", "font_vertshader.glsl", true}, {"ShaderFolder", "font_vertshader.glsl", false},
    };
    for (const auto &r : refused)
        c.push_back({.name = r.name, .prepare = special(r.file, r.fifo), .status = 1,
                     .err = refusal(r.file, r.fifo ? EINVAL : EISDIR)});
    return c;
}

TEST_P(Hostile, ProgramCopes)
{
    const Surroundings &c = GetParam();
    if (c.prepare)
        c.prepare(*this);
    if (HasFatalFailure())
        return;
    std::set<std::string> may_stay = folder_names(dir.path);
    may_stay.insert({"stdout", "stderr", "atlas.png"});

    start([&] {
        if (c.child)
            c.child(*this);
    });
    if (pipe_w >= 0) {
        close(pipe_w);  // the program holds the only write end now
        pipe_w = -1;
    }
    if (c.status == 0) {
        std::string wid = drawn_window();
        ASSERT_FALSE(wid.empty()) << "no drawn window; stdout:\n" << out() << "stderr:\n" << err();
        if (c.while_open)
            c.while_open(*this);
        resize(wid, c.resizes);
        EXPECT_EQ(close_window(wid), 0);
        EXPECT_EQ(wait_exit(), 0) << "after " << c.resizes << " resizes and the close";
    } else {
        EXPECT_EQ(wait_exit(10s), c.status);
        EXPECT_EQ(out(), "");
    }
    EXPECT_EQ(err(), c.err);
    if (c.after)
        c.after(*this);
    for (const std::string &name : folder_names(dir.path))
        EXPECT_TRUE(may_stay.count(name)) << name << " is left in the run folder";
}

INSTANTIATE_TEST_SUITE_P(Surroundings, Hostile, ::testing::ValuesIn(cases()),
                         [](const auto &info) { return std::string(info.param.name); });

// Instances that end on SIGKILL in any case, so a failed check leaves none behind.
struct Instances {
    std::vector<pid_t> pids;
    ~Instances()
    {
        for (pid_t p : pids)
            if (p > 0) {
                kill(p, SIGKILL);
                waitpid(p, nullptr, 0);
            }
    }
};

TEST_F(Program, AtlasReadersSeeWholeImagesWhileInstancesStart)
{
    const int count = 8;
    std::vector<std::string> outs;
    for (int i = 0; i < count; i++)
        outs.push_back("stdout." + std::to_string(i));
    Instances run;
    for (const std::string &o : outs)
        run.pids.push_back(launch([&] {
            int fd = open(o.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(fd, 1);
            close(fd);
        }));

    // A reader such as an image viewer: open, read whole, decode, again.
    std::atomic<bool> done{false};
    int reads = 0, invalid = 0;
    std::thread reader([&] {
        std::string path = dir.file("atlas.png");
        while (!done) {
            int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                continue;  // not written yet
            std::string bytes;
            char buf[65536];
            for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
                bytes.append(buf, (size_t)n);
            close(fd);
            reads++;
            invalid += !png_decodes(bytes);
        }
    });

    // Each instance prints its line when its first draw begins; that draw's eleven new glyphs
    // are dumped right after it.
    auto all_drawing = [&] {
        return std::all_of(outs.begin(), outs.end(), [&](const std::string &o) {
            return test::read_text(dir.file(o)).rfind(frame, 0) == 0;
        });
    };
    auto end = std::chrono::steady_clock::now() + 30s;
    while (!all_drawing() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(50ms);
    bool drawing = all_drawing();
    std::this_thread::sleep_for(1s);
    for (pid_t &p : run.pids) {
        kill(p, SIGTERM);  // a way to quit
        int st = 0;
        EXPECT_EQ(waitpid(p, &st, 0), p);
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
        p = -1;
    }
    done = true;
    reader.join();

    EXPECT_TRUE(drawing) << "not every instance drew";
    EXPECT_GT(reads, 20);
    EXPECT_EQ(invalid, 0) << "of " << reads << " reads";
    std::set<std::string> may_stay = {"textrender", "monospace.ttf", "font_vertshader.glsl",
                                      "font_fragshader.glsl", "stdout", "stderr", "atlas.png"};
    may_stay.insert(outs.begin(), outs.end());
    for (const std::string &name : folder_names(dir.path))
        EXPECT_TRUE(may_stay.count(name)) << name << " is left in the run folder";
}

}  // namespace
