// Soft wrap without a window: how a line is cut into rows, and the view moved by rows. Widths
// come from a made-up grid font, 10 pixels a column, so every expected row is written by hand.
#include "doc.hpp"
#include "layout.hpp"
#include "state.hpp"
#include "wrap.hpp"
#include "support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

namespace {

int grid_advance(const void *, uint32_t cp) { return cp < 128 ? 10 : layout_columns(cp) * 10; }

wrap_ctx ctx_of(int columns, int mode, wrap_cache *cache = nullptr)
{
    return {layout_metrics_of(grid_advance), columns * 10, mode, 16, cache};
}

// The rows as the viewer takes them, one wrap_row_end after another.
std::vector<std::string> rows_of(const std::string &line, const wrap_ctx &c)
{
    std::vector<std::string> rows;
    size_t at = 0;
    do {
        const size_t end = wrap_row_end(c, line.data(), line.size(), at);
        if (end <= at && at < line.size())
            return {"no progress at " + std::to_string(at)};
        rows.push_back(line.substr(at, end - at));
        at = end;
    } while (at < line.size());
    return rows;
}

struct row_case {
    const char *what;
    int columns, mode;
    std::string line;
    std::vector<std::string> rows;
};

TEST(ViewWrap, RowsHoldWholeClustersAndBreakAtWordsWhenAsked)
{
    const std::string e_acute_hat = "e\xCC\x81\xCC\x82";               // e, U+0301, U+0302
    const std::string coder = "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB";  // woman, ZWJ, laptop
    const std::string kan = "\xE6\xBC\xA2", ji = "\xE5\xAD\x97";      // two wide ideographs
    const std::vector<row_case> cases = {
        {"ASCII", 4, WRAP_CLUSTERS, "abcdefghij", {"abcd", "efgh", "ij"}},
        {"an empty line is one row", 4, WRAP_CLUSTERS, "", {""}},
        {"a wide character with one column left moves on", 4, WRAP_CLUSTERS, "abc" + kan + ji,
         {"abc", kan + ji}},
        {"a wide character wider than the row has a row of its own", 1, WRAP_CLUSTERS, kan + "a",
         {kan, "a"}},
        {"marks stay with their base at the edge", 3, WRAP_CLUSTERS, "ab" + e_acute_hat + "cd",
         {"ab" + e_acute_hat, "cd"}},
        {"a ZWJ sequence is never split", 5, WRAP_CLUSTERS, "ab" + coder + "cd", {"ab", coder + "c", "d"}},
        {"a ZWJ sequence fills a row exactly", 6, WRAP_CLUSTERS, "ab" + coder + "cd", {"ab" + coder, "cd"}},
        {"a tab reaches its stop", 8, WRAP_CLUSTERS, "abcdefg\tz", {"abcdefg\t", "z"}},
        {"a row's tab stops count from the row's start", 9, WRAP_CLUSTERS, "abcdefgh\tz", {"abcdefgh", "\tz"}},
        {"a control character takes its two columns whole", 4, WRAP_CLUSTERS, "abc\x01z", {"abc", "\x01z"}},
        {"clusters cut words", 8, WRAP_CLUSTERS, "the quick brown fox", {"the quic", "k brown ", "fox"}},
        {"words: at the last break that fits", 8, WRAP_WORDS, "the quick brown fox",
         {"the ", "quick ", "brown ", "fox"}},
        {"words: spaces past the edge hang", 4, WRAP_WORDS, "abcd  efgh", {"abcd  ", "efgh"}},
        {"words: a word longer than the row falls back to clusters", 6, WRAP_WORDS,
         "a supercalifragilistic b", {"a ", "superc", "alifra", "gilist", "ic b"}},
        {"words: ideographs break between each other", 4, WRAP_WORDS, kan + ji + kan + ji + kan,
         {kan + ji, kan + ji, kan}},
        {"words: a hyphen is a break", 7, WRAP_WORDS, "well-known fact", {"well-", "known ", "fact"}},
        {"words: marks stay with their base", 3, WRAP_WORDS, "ab" + e_acute_hat + "cd",
         {"ab" + e_acute_hat, "cd"}},
    };
    for (const row_case &t : cases) {
        const wrap_ctx c = ctx_of(t.columns, t.mode);
        EXPECT_EQ(rows_of(t.line, c), t.rows) << t.what;
        // Every byte's row, and every row's start, as the rows above place them.
        wrap_cache cache;
        const wrap_ctx cached = ctx_of(t.columns, t.mode, &cache);
        size_t at = 0;
        for (size_t k = 0; k < t.rows.size(); k++) {
            size_t row, start;
            EXPECT_EQ(wrap_row_start(cached, t.line.data(), t.line.size(), k, &row), at) << t.what << " row " << k;
            EXPECT_EQ(row, k) << t.what;
            for (size_t b = at; b < at + t.rows[k].size(); b++) {
                EXPECT_EQ(wrap_row_of(cached, t.line.data(), t.line.size(), b, &start), k) << t.what << " byte " << b;
                EXPECT_EQ(start, at) << t.what << " byte " << b;
            }
            at += t.rows[k].size();
        }
        size_t row;
        wrap_row_start(cached, t.line.data(), t.line.size(), t.rows.size() + 5, &row);
        EXPECT_EQ(row, t.rows.size() - 1) << t.what << ": past the last row, the last";
    }
}

// Hostile lines: a base under a million marks, a megabyte of zero-width characters, of lone
// continuation bytes, of joiners between emoji. Each row ends past its start, on a character's
// first byte (UTF-8's own rule: never a continuation byte), and holds a bounded number of bytes.
TEST(ViewWrap, HostileLinesGetBoundedRowsOnCharacterBoundaries)
{
    auto repeat = [](const std::string &unit, size_t bytes) {
        std::string s;
        while (s.size() < bytes)
            s += unit;
        return s;
    };
    const struct {
        const char *what;
        std::string line;
    } cases[] = {
        {"a base and a million combining marks", "a" + repeat("\xCC\x81", 2'000'000)},
        {"zero-width spaces", repeat("\xE2\x80\x8B", 1'000'000)},
        {"lone continuation bytes", repeat("\x80", 1'000'000)},
        {"emoji joined by ZWJ without end", repeat("\xF0\x9F\x91\xA9\xE2\x80\x8D", 1'000'000)},
    };
    for (const auto &t : cases)
        for (int mode : {WRAP_CLUSTERS, WRAP_WORDS}) {
            const wrap_ctx c = ctx_of(80, mode);
            size_t rows = 0, worst = 0;
            bool on_starts = true;
            for (size_t at = 0; at < t.line.size(); rows++) {
                const size_t end = wrap_row_end(c, t.line.data(), t.line.size(), at);
                ASSERT_GT(end, at) << t.what;
                worst = std::max(worst, end - at);
                const bool continuation = end < t.line.size() && ((unsigned char)t.line[end] & 0xC0) == 0x80;
                on_starts &= !continuation || t.line[0] == '\x80';
                at = end;
            }
            EXPECT_TRUE(on_starts) << t.what << ": a row ends inside a character";
            EXPECT_LE(worst, 64u << 10) << t.what << " " << mode;
            EXPECT_GT(rows, t.line.size() / (64u << 10)) << t.what;
        }
}

// A 100 MB line of "abc" and a wide ideograph, 5 columns in 6 bytes: rows of 10 columns hold two
// of them, so row k starts at byte 12 k. A walk through rows not yet seen stops after its budget
// of bytes and goes on from there when asked again; rows it has passed are found from checkpoints.
TEST(ViewWrap, AHundredMegabyteLineFindsItsRowsFarIn)
{
    const std::string unit = "abc\xE6\xBC\xA2";
    std::string line;
    line.reserve(100'000'008);
    while (line.size() < 100'000'000)
        line += unit;
    wrap_cache cache;
    const size_t calls_at_most = line.size() / WRAP_WALK_BYTES + 2;
    for (int mode : {WRAP_CLUSTERS, WRAP_WORDS}) {
        const wrap_ctx c = ctx_of(10, mode, &cache);
        size_t row = 0, start = 0, calls = 0;
        for (bool reached = false; !reached && calls < calls_at_most; calls++) {
            start = wrap_row_start(c, line.data(), line.size(), 1'000'000, &row, &reached);
            EXPECT_EQ(start, 12 * row) << "each stop on a row's start";
        }
        EXPECT_EQ(row, 1'000'000u) << mode;
        EXPECT_EQ(start, 12'000'000u) << mode;
        EXPECT_GT(calls, 1u) << "12 MB is past one walk's budget";
        bool reached = false;
        EXPECT_EQ(wrap_row_start(c, line.data(), line.size(), 999'999, &row, &reached), 11'999'988u) << mode;
        EXPECT_TRUE(reached) << "a row passed is found at once";
        EXPECT_EQ(wrap_row_of(c, line.data(), line.size(), 12'000'005, &start, &reached), 1'000'000u);
        EXPECT_EQ(start, 12'000'000u);
        EXPECT_TRUE(reached);
        // The last row, far past everything walked so far.
        const size_t last = (line.size() - 1) / 12;
        for (calls = 0, reached = false; !reached && calls < calls_at_most; calls++)
            row = wrap_row_of(c, line.data(), line.size(), line.size(), &start, &reached);
        EXPECT_EQ(row, last) << mode;
        EXPECT_EQ(start, last * 12);
        EXPECT_EQ(line.compare(start, 3, "abc"), 0);
    }
}

// A view at the top of a 40 MB line: G is the last row at the page's bottom, reached in a few
// steps of wrap_go_on; Up from the next line is that line's last row.
TEST(ViewWrap, MovesIntoAHugeLineReachTheirGoalStepByStep)
{
    std::string text = "first\n" + std::string(40'000'000, 'x') + "\nlast";
    doc d;
    doc_set_text(&d, text.data(), text.size(), "huge");
    wrap_cache cache;
    const wrap_ctx c = ctx_of(100, WRAP_CLUSTERS, &cache);
    state_view v;
    v.line_h = 20, v.text_h = 60, v.text_w = 1000, v.column = 10;  // three rows a page
    v.wrap = WRAP_CLUSTERS, v.wrap_rows = &cache;
    wrap_fit(&v, d, c);
    wrap_scroll_rows(&v, d, c, 1);  // the huge line's first row, row 0
    ASSERT_EQ(v.wrap_line, 6u);
    wrap_scroll_rows(&v, d, c, 399'999 + 1);  // down to "last" by rows: every row passed is seen
    EXPECT_EQ(v.wrap_line, 6u + 40'000'001);
    wrap_scroll_rows(&v, d, c, -1);
    EXPECT_EQ(v.wrap_line, 6u);
    EXPECT_EQ(v.top_row, 399'999u) << "the last row, from the checkpoints the way down left";
    EXPECT_EQ(v.wrap_goal, UINT64_MAX);

    wrap_forget(&cache);  // nothing seen: the walk to the end takes steps
    state_goto_line(&v, d, 1);
    wrap_goto_end(&v, d, c);
    size_t steps = 1;
    while (!wrap_go_on(&v, d, c) && steps < 100)
        steps++;
    EXPECT_GT(steps, 1u);
    EXPECT_LE(steps, 40'000'000 / WRAP_WALK_BYTES + 2);
    EXPECT_EQ(v.wrap_line, 6u) << "the last page: the huge line's last two rows and \"last\"";
    EXPECT_EQ(v.top_row, 399'998u);
    EXPECT_EQ(v.top_row_off, 39'999'800u);
}

// A text of a short line, a line of 25 columns and another short one, in rows of 10 columns,
// two rows a page.
struct wrapped_text : ::testing::Test {
    std::string text = "short\n" + std::string(10, 'a') + std::string(10, 'b') + std::string(5, 'c') + "\nend\n";
    doc d;
    state_view v;
    wrap_cache cache;
    wrap_ctx c = ctx_of(10, WRAP_CLUSTERS, &cache);
    void SetUp() override
    {
        doc_set_text(&d, text.data(), text.size(), "wrapped");
        v.line_h = 20, v.text_h = 40, v.text_w = 100, v.column = 10;
        v.wrap = WRAP_CLUSTERS, v.wrap_rows = &cache;
        wrap_fit(&v, d, c);
    }
    // The top row's first byte in the text, and its row within its line.
    std::pair<uint64_t, size_t> top() const { return {v.wrap_line + v.top_row_off, v.top_row}; }
    static std::pair<uint64_t, size_t> at(uint64_t pos, size_t row) { return {pos, row}; }
};

TEST_F(wrapped_text, TheViewMovesByRowsAcrossLines)
{
    const uint64_t long_line = 6, end_line = 6 + 25 + 1;
    struct step {
        int64_t rows;
        std::pair<uint64_t, size_t> top;
    };
    const step steps[] = {
        {1, {long_line, 0}}, {1, {long_line + 10, 1}}, {1, {long_line + 20, 2}}, {1, {end_line, 0}},
        {100, {end_line, 0}},  // the last row can reach the top, no further
        {-1, {long_line + 20, 2}}, {-3, {0, 0}}, {-1, {0, 0}}, {3, {long_line + 20, 2}}, {-2, {long_line, 0}},
    };
    for (const step &s : steps) {
        wrap_scroll_rows(&v, d, c, s.rows);
        EXPECT_EQ(top(), s.top) << "after " << s.rows;
        EXPECT_EQ(v.top_px, (int64_t)(v.wrap_line == 0 ? 0 : v.wrap_line == long_line ? 1 : 2) * v.line_h)
            << "top_px stays on the row's line";
    }
}

TEST_F(wrapped_text, JumpsLandOnTheRowHoldingTheirTarget)
{
    wrap_show_pos(&v, d, c, 6 + 22);  // the c's: the long line's third row
    EXPECT_EQ(top(), at(26, 2));
    wrap_show_pos(&v, d, c, 33);  // "end", on the page's second row: in sight, nothing moves
    EXPECT_EQ(top(), at(26, 2));
    state_goto_line(&v, d, 2);  // a line by number: its first row
    wrap_fit(&v, d, c);
    EXPECT_EQ(top(), at(6, 0));
    wrap_goto_end(&v, d, c);  // the last row at the page's bottom
    EXPECT_EQ(top(), at(26, 2));
    // A narrower row: the top row is the one holding the old top row's first byte.
    v.wrap_line = 6, v.top_row = 2, v.top_row_off = 20;
    wrap_fit(&v, d, ctx_of(4, WRAP_CLUSTERS, &cache));
    EXPECT_EQ(top(), at(6 + 20, 5));
}

// Before the count reaches the end, the last page is read back from the end (the tail): wrapped,
// G puts the last line's last row at the bottom, and rows move through the tail's lines.
TEST(ViewWrap, TheTailOfAFileNotCountedYetMovesByRows)
{
    test::TempDir t;
    std::string text;
    while (text.size() < 3 * DOC_SYNC_COUNT)
        text += "a short line\n";
    const std::string last(250, 'z');  // three rows of 100 columns
    text += last + "\n";
    std::ofstream(t.file("tail.txt"), std::ios::binary) << text;
    doc d;
    ASSERT_EQ(doc_open(&d, t.file("tail.txt").c_str(), DOC_COUNT_LATER), DOC_OK);
    ASSERT_FALSE(doc_counted(d));
    wrap_cache cache;
    const wrap_ctx c = ctx_of(100, WRAP_CLUSTERS, &cache);
    state_view v;
    v.line_h = 20, v.text_h = 100, v.text_w = 1000, v.column = 10;  // five rows a page
    v.wrap = WRAP_CLUSTERS, v.wrap_rows = &cache;
    wrap_goto_end(&v, d, c);
    const uint64_t last_start = text.size() - last.size() - 1, before = last_start - 13;
    EXPECT_TRUE(v.tail);
    EXPECT_EQ(v.tail_back, 2u) << "two short lines above the last line's three rows";
    EXPECT_EQ(v.wrap_line + v.top_row_off, before - 13);
    wrap_scroll_rows(&v, d, c, 3);  // the short line left, then the long line's first two rows
    EXPECT_EQ(v.wrap_line + v.top_row_off, last_start + 100);
    EXPECT_EQ(v.top_row, 1u);
    wrap_scroll_rows(&v, d, c, 5);  // its last row is as far as it goes
    EXPECT_EQ(v.wrap_line + v.top_row_off, last_start + 200);
    wrap_scroll_rows(&v, d, c, -4);
    EXPECT_EQ(v.tail_back, 2u);
    EXPECT_EQ(v.wrap_line + v.top_row_off, before - 13);
}

} // namespace
