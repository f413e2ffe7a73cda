#include "util.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A scratch folder per test, removed afterwards.
class UtilFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = fs::temp_directory_path() / ("util_" + std::to_string(getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string write(const char *name, const std::string &bytes)
    {
        std::string path = (dir / name).string();
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    fs::path dir;
};

// err(3) writes "<program>: <message>: <errno text>\n" as the last line; the program name is the
// test binary's. A sanitizer may write a warning of its own before it.
std::string fatal(const std::string &message, int errnum)
{
    return "(^|\n)[^:\n]+: " + message + ": " + strerror(errnum) + "\n$";
}

}  // namespace

TEST_F(UtilFiles, DumpFileReadsBytesExactlyAndTerminates)
{
    struct Case { const char *name; std::string bytes; };
    const Case cases[] = {
        {"empty", std::string()},
        {"text", std::string("void main() {}\n")},
        {"zeros", std::string("a\0b\0\0c", 6)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = write(c.name, c.bytes);
        char *buf = nullptr;
        int len = -7;
        dump_file(path.c_str(), &buf, &len);
        ASSERT_NE(buf, nullptr);
        EXPECT_EQ(len, (int)c.bytes.size());
        EXPECT_EQ(std::string(buf, len), c.bytes);
        EXPECT_EQ(buf[len], '\0');
        efree(buf);
    }
}

TEST_F(UtilFiles, DumpFileWithoutLengthStillReads)
{
    std::string path = write("f", "hello");
    char *buf = nullptr;
    dump_file(path.c_str(), &buf, nullptr);
    EXPECT_STREQ(buf, "hello");
    efree(buf);
}

TEST_F(UtilFiles, MapFileMapsWholeFile)
{
    std::string path = write("m", std::string("x\0yz", 4));
    const unsigned char *p = nullptr;
    int size = 0;
    map_file(&p, &size, path.c_str());
    ASSERT_EQ(size, 4);
    EXPECT_EQ(memcmp(p, "x\0yz", 4), 0);
}

using UtilFatal = UtilFiles;

TEST_F(UtilFatal, ArgumentAndOpenFailuresEndTheProcess)
{
    char *buf = nullptr;
    int len;
    const unsigned char *p;
    std::string missing = (dir / "missing.glsl").string();
    std::string empty = write("empty", "");

    EXPECT_EXIT(dump_file(nullptr, nullptr, nullptr), ::testing::ExitedWithCode(1),
                fatal("NULL filename", EINVAL));
    EXPECT_EXIT(dump_file(missing.c_str(), nullptr, &len), ::testing::ExitedWithCode(1),
                fatal("No buffer specified", EINVAL));
    EXPECT_EXIT(dump_file(missing.c_str(), &buf, &len), ::testing::ExitedWithCode(1),
                fatal("Cannot open file " + missing, ENOENT));
    EXPECT_EXIT(map_file(&p, &len, nullptr), ::testing::ExitedWithCode(1),
                fatal("NULL filename", EINVAL));
    EXPECT_EXIT(map_file(&p, &len, missing.c_str()), ::testing::ExitedWithCode(1),
                fatal("Cannot open file " + missing, ENOENT));
    // A mapping of zero bytes is refused by the system.
    EXPECT_EXIT(map_file(&p, &len, empty.c_str()), ::testing::ExitedWithCode(1),
                fatal("mmap\\(\\) failed", EINVAL));
}

TEST_F(UtilFatal, ShortReadNamesTheCause)
{
    // A sysfs attribute is a regular file that claims a page but holds a line.
    const char *attr = "/sys/devices/system/cpu/online";
    if (access(attr, R_OK) != 0)
        GTEST_SKIP() << attr << " is not readable here";
    char *buf = nullptr;
    EXPECT_EXIT(dump_file(attr, &buf, nullptr), ::testing::ExitedWithCode(1),
                "fread\\(\\) returned short EOF reached: ");
}

TEST_F(UtilFatal, AnythingButARegularFileIsRefusedAtOnce)
{
    // A FIFO without a writer would block a plain open for good; the alarm ends such a wait.
    std::string fifo = (dir / "fifo").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Case { std::string path; int errnum; };
    const Case cases[] = {{dir.string(), EISDIR}, {fifo, EINVAL}, {"/dev/null", EINVAL}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        std::string message = fatal("File " + c.path + " is not a regular file", c.errnum);
        char *buf = nullptr;
        const unsigned char *p = nullptr;
        int len = 0;
        EXPECT_EXIT((alarm(5), dump_file(c.path.c_str(), &buf, &len)),
                    ::testing::ExitedWithCode(1), message);
        EXPECT_EXIT((alarm(5), map_file(&p, &len, c.path.c_str())),
                    ::testing::ExitedWithCode(1), message);
    }
}

TEST_F(UtilFatal, FileOfTwoGibibytesIsRefused)
{
    // A sparse file: no disk space is used.
    std::string path = (dir / "huge").string();
    fs::resize_file(write("huge", ""), 1ull << 31);
    char *buf = nullptr;
    int len = 0;
    EXPECT_EXIT(dump_file(path.c_str(), &buf, &len), ::testing::ExitedWithCode(1),
                fatal("File " + path + " is too large: 2147483648 bytes, the limit is 2147483647",
                      EFBIG));
    const unsigned char *p;
    EXPECT_EXIT(map_file(&p, &len, path.c_str()), ::testing::ExitedWithCode(1),
                "is too large: 2147483648 bytes");
}

TEST(UtilAlloc, FailedAllocationsReportTheirSizes)
{
    // Sizes no allocator can satisfy.
    const unsigned long huge = ~0ul >> 1;
    EXPECT_EXIT(emalloc(huge), ::testing::ExitedWithCode(1),
                fatal("malloc\\(\\) of size " + std::to_string(huge), ENOMEM));
    // The size comes first, the count second.
    EXPECT_EXIT(ecalloc(3, huge), ::testing::ExitedWithCode(1),
                fatal("calloc\\(\\) of size " + std::to_string(huge) + ", nmemb 3", ENOMEM));
}

TEST(UtilAlloc, AllocationsAreUsableAndCallocZeroes)
{
    auto *z = (unsigned char *)ecalloc(64, 8);
    for (int i = 0; i < 512; i++)
        ASSERT_EQ(z[i], 0);
    efree(z);
    efree(emalloc(1));
    efree(nullptr);
}

TEST(UtilPrint, PrintByteWritesEightDigits)
{
    const std::pair<uint8_t, const char *> cases[] = {
        {5, "00000101"}, {255, "11111111"}, {0, "00000000"}, {0xA6, "10100110"}};
    for (auto [byte, digits] : cases) {
        ::testing::internal::CaptureStdout();
        print_byte(byte);
        fflush(stdout);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), digits);
    }
    for (int i = 0; i < 16; i++)
        EXPECT_EQ(std::stoi(bit_rep[i], nullptr, 2), i);
}

TEST(UtilStreams, ClosedStandardDescriptorsGetDevNullAndPipesFailQuietly)
{
    // In a child of its own: the test changes the process's descriptors and signals. Descriptor
    // 1, left open as a pipe without a reader, must stay what it is.
    auto child = [] {
        int p[2];
        if (pipe(p) != 0 || dup2(p[1], 1) != 1)
            _exit(10);
        close(p[0]);
        close(p[1]);
        close(0);
        close(2);
        init_std_streams();
        for (int fd : {0, 2}) {
            struct stat st;
            if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode) || st.st_rdev != makedev(1, 3))
                _exit(20 + fd);  // not /dev/null
            if ((fcntl(fd, F_GETFL) & O_ACCMODE) != O_RDWR)
                _exit(30 + fd);
        }
        struct stat st;
        if (fstat(1, &st) != 0 || !S_ISFIFO(st.st_mode))
            _exit(41);
        if (!__flbf(stdout))
            _exit(42);
        // Without a reader the write fails with EPIPE; unignored, SIGPIPE would end the child.
        if (printf("a line\n") >= 0 || errno != EPIPE)
            _exit(43);
        _exit(0);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}
