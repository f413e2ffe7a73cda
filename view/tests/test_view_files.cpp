// Files the viewer decodes as it reads them: gzip, xz and zstd decompressed and UTF-16 decoded,
// checked against the command-line tools (zcat, xzcat, zstdcat, iconv) run on the same files;
// truncated and damaged files, and one that inflates past the limit a stream keeps; UTF-16
// without its mark, encodings named, and the same from a pipe.
#include "doc.hpp"
#include "support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

bool read_to_end(doc *d)
{
    const auto end = std::chrono::steady_clock::now() + 120s;
    while (std::chrono::steady_clock::now() < end) {
        doc_refresh(d);
        if (!doc_streaming(*d) && doc_counted(*d))
            return true;
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

// A shell command's standard output, whole.
std::string output_of(const std::string &cmd)
{
    std::string all;
    FILE *p = popen(cmd.c_str(), "r");
    char buf[1 << 16];
    for (size_t n; p && (n = fread(buf, 1, sizeof buf, p)) > 0;)
        all.append(buf, n);
    if (p)
        pclose(p);
    return all;
}

void write_file(const std::string &path, const std::string &s) { std::ofstream(path, std::ios::binary) << s; }

std::string text_of(const doc &d) { return std::string(doc_bytes(d, 0, doc_size(d)).s, doc_size(d)); }

// Lines of many lengths with words not in ASCII, CR LF on some; about size bytes.
std::string mixed_text(size_t size)
{
    std::string t;
    for (size_t i = 0; t.size() < size; i++) {
        t += "line " + std::to_string(i + 1) + (i % 7 == 0 ? " gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac \xf0\x9f\x98\x80" : "") +
             std::string((i * 7919) % 90, '.');
        t += i % 3 == 0 ? "\r\n" : "\n";
    }
    return t;
}

// path opened into *d (decoded from encoding; null: as its first bytes say) and read to its end,
// whole and as want: its format named as format, its size, bytes and line count.
void expect_reads_as(doc *d, const std::string &path, const char *encoding, const std::string &want,
                     const char *format)
{
    ASSERT_EQ(doc_open(d, path.c_str(), DOC_COUNT_NOW, encoding), DOC_OK);
    ASSERT_TRUE(read_to_end(d));
    EXPECT_STREQ(doc_format(*d), format);
    EXPECT_EQ(doc_stream_end(*d), DOC_END_OK);
    EXPECT_EQ(doc_stream_news(*d), format);
    EXPECT_EQ(doc_size(*d), want.size());
    EXPECT_TRUE(text_of(*d) == want);
    EXPECT_EQ(doc_lines(*d), (size_t)std::count(want.begin(), want.end(), '\n'));
}

struct PackCase {
    const char *name;   // the file's name: the content says what it is, not the name
    const char *pack;   // the command that makes it from "plain"
    const char *unpack; // the tool that reads it back: the oracle
    const char *format;
};

// Decompressed as read, through the stream's spill to disk (the text is past DOC_SPILL_BYTES),
// every byte as the tool's; several gzip members in one file read as one text, as zcat reads them.
TEST(ViewFiles, CompressedFilesReadAsTheToolsReadThem)
{
    test::TempDir t;
    const std::string text = mixed_text(DOC_SPILL_BYTES + (5 << 20));
    write_file(t.file("plain"), text);
    const PackCase cases[] = {
        {"a.log.gz", "gzip -c -6", "zcat", "gzip"},
        {"b.log", "gzip -c -1", "zcat", "gzip"},
        {"c.xz", "xz -c -1", "xzcat", "xz"},
        {"d.zst", "zstd -q -c -3", "zstdcat", "zstd"},
        {"members.gz", "(head -c 1000 plain | gzip -c; tail -c +1001 plain | gzip -c) <", "zcat", "gzip"},
    };
    for (const PackCase &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = t.file(c.name);
        ASSERT_EQ(system(("cd '" + t.path + "' && " + c.pack + " plain > '" + path + "'").c_str()), 0);
        const std::string want = output_of(std::string(c.unpack) + " < '" + path + "'");
        ASSERT_FALSE(want.empty());
        doc d;
        ASSERT_NO_FATAL_FAILURE(expect_reads_as(&d, path, nullptr, want, c.format));
        EXPECT_EQ(d.name, c.name);
    }
}

struct BadCase {
    const char *pack;
    const char *unpack;
    int cut;       // bytes kept of the packed file, below 0: from its end
    int flip;      // a byte turned over, at this offset from the middle (-1: none)
    int end;
};

// A file cut short or with a byte changed: the bytes decoded before the fault are shown, they
// are the start of what the tool gives, and the end says which fault it was.
TEST(ViewFiles, TruncatedAndDamagedFilesShowTheBytesBeforeAndSaySo)
{
    test::TempDir t;
    const std::string text = mixed_text(3 << 20);
    write_file(t.file("plain"), text);
    const BadCase cases[] = {
        {"gzip -c", "zcat", -50000, -1, DOC_END_TRUNCATED},
        {"gzip -c", "zcat", -4, -1, DOC_END_TRUNCATED},  // the trailer's length cut
        {"gzip -c", "zcat", 0, 0, DOC_END_DAMAGED},
        {"xz -c", "xzcat", -50000, -1, DOC_END_TRUNCATED},
        {"xz -c", "xzcat", 0, 0, DOC_END_DAMAGED},
        {"zstd -q -c", "zstdcat", -50000, -1, DOC_END_TRUNCATED},
        {"zstd -q -c", "zstdcat", 0, 0, DOC_END_DAMAGED},
        {"gzip -c", "zcat", 12, -1, DOC_END_TRUNCATED},  // little more than the header
    };
    for (const BadCase &c : cases) {
        SCOPED_TRACE(std::string(c.pack) + " cut " + std::to_string(c.cut) + " flip " + std::to_string(c.flip));
        std::string packed = output_of(std::string(c.pack) + " < '" + t.file("plain") + "'");
        if (c.cut < 0)
            packed.resize(packed.size() + (size_t)c.cut);
        else if (c.cut > 0)
            packed.resize((size_t)c.cut);
        if (c.flip >= 0)
            packed[packed.size() / 2 + (size_t)c.flip] ^= 0x55;
        write_file(t.file("bad"), packed);
        const std::string partial = output_of(std::string(c.unpack) + " < '" + t.file("bad") + "' 2>/dev/null");
        doc d;
        ASSERT_EQ(doc_open(&d, t.file("bad").c_str()), DOC_OK);
        ASSERT_TRUE(read_to_end(&d));
        EXPECT_EQ(doc_stream_end(d), c.end);
        const std::string shown = text_of(d);
        // The tool's own partial output and ours agree as far as both go; cut short, both are
        // the text's start and ours holds what the tool's does, within a buffer. A changed byte
        // may decode to other bytes before a check finds it, in both alike.
        const size_t both = std::min(shown.size(), partial.size());
        EXPECT_EQ(shown.compare(0, both, partial, 0, both), 0) << "shown bytes are not the tool's";
        if (c.end == DOC_END_TRUNCATED) {
            EXPECT_EQ(text.compare(0, shown.size(), shown), 0) << "shown bytes are not the text's start";
            EXPECT_GE(shown.size() + (1 << 17), partial.size());
        }
        const std::string news = doc_stream_news(d);
        EXPECT_NE(news.find(c.end == DOC_END_TRUNCATED ? "ends early" : "damaged"), std::string::npos) << news;
        EXPECT_NE(news.find("shows the " + std::to_string(shown.size()) + " bytes before"), std::string::npos) << news;
    }
}

// A small file that inflates far past the limit a stream keeps: read up to the limit and no
// further, and said so; one that fits exactly is read whole, with no such line. Limits below
// and above DOC_SPILL_BYTES, so both the memory and the spill file are bounded.
TEST(ViewFiles, ADecompressionBombStopsAtTheLimit)
{
    test::TempDir t;
    const uint64_t inflated = 200ull << 20;
    ASSERT_EQ(system(("head -c " + std::to_string(inflated) + " /dev/zero | gzip -c -9 > '" + t.file("bomb.gz") + "'").c_str()), 0);
    ASSERT_EQ(system(("head -c " + std::to_string(inflated) + " /dev/zero | zstd -q -c -19 > '" + t.file("bomb.zst") + "'").c_str()), 0);
    for (const char *name : {"bomb.gz", "bomb.zst"})
        for (uint64_t limit : {uint64_t{1} << 20, uint64_t{DOC_SPILL_BYTES}, uint64_t{24} << 20, inflated}) {
            SCOPED_TRACE(std::string(name) + " limit " + std::to_string(limit));
            doc d;
            ASSERT_EQ(doc_open(&d, t.file(name).c_str(), DOC_COUNT_LATER), DOC_OK);
            doc_stream_limit(&d, limit);
            doc_stream_start(&d);
            ASSERT_TRUE(read_to_end(&d));
            EXPECT_EQ(doc_size(d), limit);
            const std::string news = doc_stream_news(d);
            if (limit < inflated) {
                EXPECT_EQ(doc_stream_end(d), DOC_END_LIMIT);
                EXPECT_NE(news.find("stopped at the " + std::to_string(limit >> 20) + " MiB kept"), std::string::npos) << news;
            } else {
                EXPECT_EQ(doc_stream_end(d), DOC_END_OK);
            }
            const doc_span last = doc_bytes(d, limit - 4096, limit);
            EXPECT_EQ(std::string(last.s, last.len), std::string(4096, '\0'));
        }
}

struct Utf16Case {
    const char *encoding;  // iconv's name, written after the mark
    const char *mark;
    const char *format;
};

// A file in UTF-16 by its byte-order mark is decoded to UTF-8 as read, as iconv decodes it (the
// mark is no text), past DOC_SPILL_BYTES too: characters outside the BMP (surrogate pairs), CR LF.
TEST(ViewFiles, Utf16FilesByTheirMarkDecodeAsIconvDoes)
{
    test::TempDir t;
    write_file(t.file("plain"), mixed_text(DOC_SPILL_BYTES + (1 << 20)));
    const Utf16Case cases[] = {{"UTF-16LE", "\\377\\376", "UTF-16LE"}, {"UTF-16BE", "\\376\\377", "UTF-16BE"}};
    for (const Utf16Case &c : cases) {
        SCOPED_TRACE(c.encoding);
        const std::string path = t.file(std::string(c.encoding) + ".txt");
        ASSERT_EQ(system(("cd '" + t.path + "' && (printf '" + c.mark + "'; iconv -f UTF-8 -t " + c.encoding +
                          " plain) > '" + path + "'").c_str()),
                  0);
        const std::string want = output_of("iconv -f UTF-16 -t UTF-8 '" + path + "'");
        ASSERT_GT(want.size(), DOC_SPILL_BYTES);
        doc d;
        ASSERT_NO_FATAL_FAILURE(expect_reads_as(&d, path, nullptr, want, c.format));
    }
}

// A file that claims UTF-16 and is not: a surrogate without its partner, and an odd last byte,
// each one U+FFFD; the rest as it is. (iconv refuses such input, so the oracle is by hand.)
TEST(ViewFiles, BrokenUtf16IsReplacedNotRefused)
{
    test::TempDir t;
    const std::string bad("\xff\xfe" "a\0" "\x00\xd8" "b\0" "\x00\xdc" "\n\0" "\x3d\xd8\x00\xde" "c", 17);
    write_file(t.file("bad.txt"), bad);
    doc d;
    ASSERT_EQ(doc_open(&d, t.file("bad.txt").c_str()), DOC_OK);
    ASSERT_TRUE(read_to_end(&d));
    EXPECT_STREQ(doc_format(d), "UTF-16LE");
    EXPECT_EQ(text_of(d), "a\xef\xbf\xbd" "b\xef\xbf\xbd\n\xf0\x9f\x98\x80\xef\xbf\xbd");
    EXPECT_EQ(doc_lines(d), 2u);
}

struct Utf16EdgeUnit {
    int from_edge;  // where, in units from a block's edge: -1 is the unit just before it
    char16_t unit;
    char16_t twin;  // the same in the well-formed twin iconv decodes: U+FFFD for a lone surrogate
};

struct Utf16EdgeCase {
    const char *name;
    bool be;
    std::vector<Utf16EdgeUnit> at_edges;  // put at every block edge of a file of several blocks
    std::vector<Utf16EdgeUnit> tail;      // the file's last units
    bool odd;                             // and one byte after them (U+FFFD in the twin)
};

// A UTF-16 file of several DOC_UTF16_BLOCKs is decoded a block a thread: what straddles a
// block's edge (a surrogate pair, CR LF, a lone surrogate on either side, two high ones before a
// low one) and what ends the file decode as they do anywhere else. The oracle is iconv on a twin
// of each file, the same units with U+FFFD in place of each lone surrogate and of an odd last
// byte, which iconv would refuse.
TEST(ViewFiles, Utf16BlockEdgesDecodeAsIconvDoes)
{
    test::TempDir t;
    std::u16string filler;
    for (size_t i = 0; filler.size() * 2 < DOC_UTF16_BLOCK * 3 + DOC_UTF16_BLOCK * 3 / 4; i++) {
        for (char c : "line " + std::to_string(i))
            filler += (char16_t)c;
        filler += i % 5 == 0 ? u" gr\u00fc\u00dfe \u20ac \u65e5" : u"";
        filler += std::u16string(i * 7919 % 70, u'.');
        filler += i % 3 == 0 ? u"\r\n" : u"\n";
    }
    const char16_t hi = 0xD83D, lo = 0xDE00, bad = 0xFFFD;
    const Utf16EdgeCase cases[] = {
        {"pair across the edge", false, {{-1, hi, hi}, {0, lo, lo}}, {}, false},
        {"CR LF across the edge", true, {{-1, u'\r', u'\r'}, {0, u'\n', u'\n'}}, {}, false},
        {"lone high before the edge, odd last byte", false, {{-1, hi, bad}, {0, u'x', u'x'}}, {}, true},
        {"lone low after the edge, lone high last", true, {{-1, u'x', u'x'}, {0, lo, bad}}, {{0, hi, bad}}, false},
        {"two highs then a low, a pair last", false, {{-2, hi, bad}, {-1, hi, hi}, {0, lo, lo}}, {{0, hi, hi}, {0, lo, lo}},
         false},
        {"pair just before the edge, high and odd byte last", true, {{-2, hi, hi}, {-1, lo, lo}, {0, u'y', u'y'}},
         {{0, hi, bad}}, true},
    };
    for (const Utf16EdgeCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::u16string file = u"\uFEFF" + filler, twin = file;
        for (size_t edge = DOC_UTF16_BLOCK / 2; edge + 2 < file.size(); edge += DOC_UTF16_BLOCK / 2)
            for (const Utf16EdgeUnit &u : c.at_edges)
                file[edge + u.from_edge] = u.unit, twin[edge + u.from_edge] = u.twin;
        for (const Utf16EdgeUnit &u : c.tail)
            file += u.unit, twin += u.twin;
        if (c.odd)
            twin += bad;
        auto bytes = [&](const std::u16string &units) {
            std::string b;
            for (char16_t u : units)
                b += c.be ? std::string{(char)(u >> 8), (char)(u & 0xFF)} : std::string{(char)(u & 0xFF), (char)(u >> 8)};
            return b;
        };
        write_file(t.file("u16"), bytes(file) + (c.odd ? "z" : ""));
        write_file(t.file("twin"), bytes(twin));
        const std::string want = output_of("iconv -f UTF-16 -t UTF-8 '" + t.file("twin") + "'");
        ASSERT_GT(want.size(), DOC_UTF16_BLOCK);
        doc d;
        ASSERT_EQ(doc_open(&d, t.file("u16").c_str()), DOC_OK);
        ASSERT_TRUE(read_to_end(&d));
        EXPECT_EQ(doc_stream_end(d), DOC_END_OK);
        EXPECT_EQ(doc_size(d), want.size());
        EXPECT_TRUE(text_of(d) == want);
        EXPECT_EQ(doc_lines(d), (size_t)std::count(want.begin(), want.end(), '\n') + (want.back() != '\n'));
    }
}

// Read partly: the format and how far into the file the reading has gone.
TEST(ViewFiles, TheNewsWhileReadingSaysHowFar)
{
    test::TempDir t;
    ASSERT_EQ(system(("head -c 1000000 /dev/zero | gzip -c > '" + t.file("z.gz") + "'").c_str()), 0);
    doc d;
    ASSERT_EQ(doc_open(&d, t.file("z.gz").c_str(), DOC_COUNT_LATER), DOC_OK);
    EXPECT_TRUE(doc_streaming(d));
    EXPECT_EQ(doc_stream_news(d), "gzip 0%");
    doc_stream_start(&d);
    ASSERT_TRUE(read_to_end(&d));
    EXPECT_EQ(doc_stream_news(d), "gzip");
    EXPECT_EQ(doc_size(d), 1000000u);
}

// UTF-16 without a mark is told by its NULs, and only text mostly in ASCII is taken for it:
// LE and BE as iconv decodes them (past DOC_SPILL_BYTES too), a lone surrogate and an odd last
// byte as U+FFFD; a binary with NULs on both sides, a table of small 16-bit numbers, UTF-32,
// Cyrillic (no NULs to tell by), UTF-8 and a file too short to tell are kept as they are.
TEST(ViewFiles, Utf16WithoutAMarkIsToldByItsNuls)
{
    test::TempDir t;
    const std::string log = mixed_text(DOC_SPILL_BYTES + (1 << 20));
    write_file(t.file("log"), log);
    write_file(t.file("short"), "short\n");
    write_file(t.file("cyrillic"), "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82\xd0\xbc\xd0\xb8\xd1\x80\n");
    std::string binary, table;
    for (int i = 0; i < 6000; i++) {
        binary += (char)(i % 5 == 0 || i % 7 == 0 ? 0 : 'A' + (i * 31) % 60);
        table += std::string{(char)(i % 255 + 1), 0};  // 16-bit numbers, each below 256
    }
    write_file(t.file("binary.src"), binary);
    write_file(t.file("table.src"), table);
    struct Case {
        const char *name;
        const char *make;     // from the files above, in the folder
        const char *format;   // "": kept as it is
        const char *want;     // the oracle's command, or null: by hand (broken)
    } cases[] = {
        {"le", "iconv -f UTF-8 -t UTF-16LE log", "UTF-16LE", "iconv -f UTF-16LE -t UTF-8"},
        {"be", "iconv -f UTF-8 -t UTF-16BE log", "UTF-16BE", "iconv -f UTF-16BE -t UTF-8"},
        {"broken", "printf 'a\\000b\\000\\001\\330c\\000\\n\\000d'", "UTF-16LE", nullptr},
        {"utf32", "head -c 20000 log | iconv -f UTF-8 -t UTF-32LE", "", ""},
        {"cyrillic16", "iconv -f UTF-8 -t UTF-16LE cyrillic", "", ""},
        {"utf8", "head -c 20000 log", "", ""},
        {"short16", "iconv -f UTF-8 -t UTF-16LE short | head -c 6", "", ""},
        {"binary", "cat binary.src", "", ""},
        {"table", "cat table.src", "", ""},
        {"elf", "head -c 100000 /proc/self/exe", "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = t.file(c.name);
        ASSERT_EQ(system(("cd '" + t.path + "' && " + c.make + " > '" + path + "'").c_str()), 0);
        const std::string bytes = output_of("cat '" + path + "'");
        ASSERT_GE(bytes.size(), 6u);
        const std::string want = !c.want ? std::string("ab\xef\xbf\xbd" "c\n\xef\xbf\xbd")
                                 : *c.want ? output_of(std::string(c.want) + " < '" + path + "'")
                                           : bytes;
        doc d;
        ASSERT_EQ(doc_open(&d, path.c_str()), DOC_OK);
        ASSERT_TRUE(read_to_end(&d));
        EXPECT_STREQ(doc_format(d), c.format);
        EXPECT_EQ(doc_stream_end(d), DOC_END_OK);
        EXPECT_EQ(doc_size(d), want.size());
        EXPECT_TRUE(text_of(d) == want);
    }
}

// An encoding named is decoded as iconv decodes it, the file compressed or not, past
// DOC_SPILL_BYTES, and the status line names it.
TEST(ViewFiles, AnEncodingNamedDecodesAsIconvDoes)
{
    test::TempDir t;
    std::string text;
    for (int i = 0; text.size() < DOC_SPILL_BYTES + (1 << 20); i++)
        text += "Zeile " + std::to_string(i) + (i % 3 ? " caf\xc3\xa9 \xc2\xbd Gr\xc3\xbc\xc3\x9f" "e" : "") +
                (i % 5 ? "" : " \xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82") + "\n";
    write_file(t.file("plain"), text);
    struct Case {
        const char *encoding;
        const char *pack;    // after the encoding: "" for none
        const char *format;
    } cases[] = {
        {"LATIN1", "", "LATIN1"},
        {"CP1251", "", "CP1251"},
        {"GB18030", "", "GB18030"},
        {"UTF-16LE", "", "UTF-16LE"},
        {"CP1251", "gzip -c", "gzip, CP1251"},
        {"GB18030", "xz -c -1", "xz, GB18030"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.format);
        const std::string path = t.file(std::string(c.encoding) + (*c.pack ? ".packed" : ""));
        // Latin-1 cannot hold the Cyrillic: //TRANSLIT puts '?' there.
        ASSERT_EQ(system(("cd '" + t.path + "' && iconv -f UTF-8 -t " + c.encoding + "//TRANSLIT plain " +
                          (*c.pack ? "| " + std::string(c.pack) : "") + " > '" + path + "'").c_str()),
                  0);
        const std::string want = output_of(std::string(*c.pack ? "zcat -f" : "cat") + " '" + path + "' 2>/dev/null | " +
                                           (*c.pack == 'x' ? "xzcat -f" : "cat") + " | iconv -f " + c.encoding +
                                           " -t UTF-8");
        ASSERT_GT(want.size(), DOC_SPILL_BYTES);
        doc d;
        ASSERT_NO_FATAL_FAILURE(expect_reads_as(&d, path, c.encoding, want, c.format));
    }
}

// Bytes that are not of the encoding named become U+FFFD, one a byte, and the rest decodes; a
// sequence cut short by the end too. A name iconv does not know opens nothing.
TEST(ViewFiles, BytesNotOfTheEncodingBecomeReplacements)
{
    test::TempDir t;
    const std::string fffd = "\xef\xbf\xbd";
    struct Case {
        const char *encoding;
        std::string bytes, want;
    } cases[] = {
        {"UTF-8", "a\xff\xfe" "b\n", "a" + fffd + fffd + "b\n"},
        {"GB18030", "x\xd6\xd0\n\x81", "x\xe4\xb8\xad\n" + fffd},
        {"SHIFT_JIS", "\x82\xa0\n\xa0z", "\xe3\x81\x82\n" + fffd + "z"},
        {"CP1251", "\x98\xcf\n", fffd + "\xd0\x9f\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.encoding);
        write_file(t.file("bad"), c.bytes);
        doc d;
        ASSERT_EQ(doc_open(&d, t.file("bad").c_str(), DOC_COUNT_NOW, c.encoding), DOC_OK);
        ASSERT_TRUE(read_to_end(&d));
        EXPECT_EQ(text_of(d), c.want);
    }
    doc d;
    EXPECT_EQ(doc_open(&d, t.file("bad").c_str(), DOC_COUNT_NOW, "NO-SUCH-ENCODING"), DOC_UNREADABLE);
}

// Standard input is told by its first bytes as a file is: compressed data and UTF-16 from a pipe
// decode as the tools decode them, plain text stays as it is, and so do a few bytes that end.
TEST(ViewFiles, APipeIsToldByItsFirstBytes)
{
    test::TempDir t;
    write_file(t.file("plain"), mixed_text(DOC_SPILL_BYTES + (2 << 20)));
    struct Case {
        const char *name;
        const char *make;   // from "plain"
        const char *unpack; // the oracle
        const char *format;
    } cases[] = {
        {"gz", "gzip -c plain", "zcat", "gzip"},
        {"xz", "xz -c -1 plain", "xzcat", "xz"},
        {"zst", "zstd -q -c plain", "zstdcat", "zstd"},
        {"u16", "iconv -f UTF-8 -t UTF-16BE plain", "iconv -f UTF-16BE -t UTF-8", "UTF-16BE"},
        {"txt", "cat plain", "cat", ""},
        {"tiny", "printf '\\037'", "cat", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = t.file(c.name);
        ASSERT_EQ(system(("cd '" + t.path + "' && " + c.make + " > '" + path + "'").c_str()), 0);
        const std::string want = output_of(std::string(c.unpack) + " < '" + path + "'");
        FILE *p = popen(("cat '" + path + "'").c_str(), "r");
        ASSERT_TRUE(p);
        doc d;
        ASSERT_EQ(doc_stream_fd(&d, fileno(p), "standard input"), DOC_OK);
        ASSERT_TRUE(read_to_end(&d));
        EXPECT_STREQ(doc_format(d), c.format);
        EXPECT_EQ(doc_stream_end(d), DOC_END_OK);
        EXPECT_EQ(doc_size(d), want.size());
        EXPECT_TRUE(text_of(d) == want);
        doc_close(&d);
        pclose(p);
    }
}

// A compressed pipe that pauses: its magic split over two writes is still told, and while it
// waits the status line says how much has been read.
TEST(ViewFiles, ASlowCompressedPipeSaysHowMuchHasCome)
{
    test::TempDir t;
    ASSERT_EQ(system(("head -c 3000000 /dev/urandom | base64 | gzip -c -1 > '" + t.file("r.gz") + "'").c_str()), 0);
    const std::string packed = output_of("cat '" + t.file("r.gz") + "'");
    const std::string want = output_of("zcat '" + t.file("r.gz") + "'");
    ASSERT_GT(packed.size(), 2u << 20);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    fcntl(fds[1], F_SETPIPE_SZ, 1 << 20);
    doc d;
    ASSERT_EQ(doc_stream_fd(&d, fds[0], "standard input"), DOC_OK);
    std::thread writer([&] {
        (void)!write(fds[1], packed.data(), 1);
        std::this_thread::sleep_for(50ms);
        for (size_t at = 1; at < (3u << 19);) {  // 1.5 MiB, then a pause
            const ssize_t n = write(fds[1], packed.data() + at, (3u << 19) - at);
            if (n <= 0)
                return;
            at += (size_t)n;
        }
    });
    writer.join();
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (doc_stream_news(d) != "gzip 1 MiB read" && std::chrono::steady_clock::now() < end) {
        doc_refresh(&d);
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(doc_stream_news(d), "gzip 1 MiB read");
    EXPECT_TRUE(doc_streaming(d));
    for (size_t at = 3u << 19; at < packed.size();) {
        const ssize_t n = write(fds[1], packed.data() + at, packed.size() - at);
        ASSERT_GT(n, 0);
        at += (size_t)n;
    }
    close(fds[1]);
    ASSERT_TRUE(read_to_end(&d));
    EXPECT_EQ(doc_stream_news(d), "gzip");
    EXPECT_TRUE(text_of(d) == want);
    doc_close(&d);
    close(fds[0]);
}

}  // namespace
