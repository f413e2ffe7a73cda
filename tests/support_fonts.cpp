/*
 * Reads and patches font files held as byte vectors, builds glyph records from parts, and runs the
 * result through the font module. Edits work on a copy: the 16- and 32-bit accessors sit under the
 * table lookup, which in turn serves the glyph functions. A patched vector then goes to a scratch
 * file, because the font module loads by path. The hang watch shares one static buffer between the
 * test and its signal handler, so the case name must be stored before the alarm is armed.
 */
#include "support_fonts.hpp"

#include "support.hpp"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <unistd.h>

namespace test {

font_bytes read_bytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    return font_bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_bytes(const std::string &path, const font_bytes &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write((const char *)bytes.data(), (std::streamsize)bytes.size());
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

// The file is read once per process, on the first call. Each caller gets its own copy, so patching
// one leaves the next caller's bytes unchanged.
font_bytes delivered_font()
{
    static const font_bytes font = read_bytes(font_path());
    return font;
}

// Bytes 0x01 0x02 give 0x0102. Access goes through at(), so an offset past the end throws
// std::out_of_range.
uint32_t get16(const font_bytes &f, size_t at) { return (uint32_t)f.at(at) << 8 | f.at(at + 1); }
uint32_t get32(const font_bytes &f, size_t at) { return get16(f, at) << 16 | get16(f, at + 2); }
void put16(font_bytes &f, size_t at, uint32_t v)
{
    f.at(at) = (unsigned char)(v >> 8);
    f.at(at + 1) = (unsigned char)v;
}
void put32(font_bytes &f, size_t at, uint32_t v)
{
    put16(f, at, v >> 16);
    put16(f, at + 2, v & 0xFFFF);
}

table_ref find_table(const font_bytes &f, const char *tag)
{
    uint32_t n = get16(f, 4);
    for (uint32_t i = 0; i < n; i++) {
        // The directory follows a 12-byte header in 16-byte records: record 0 is at 12, record 1
        // at 28. The tag must supply four characters, padded with a space where needed, as in "CFF
        // ".
        size_t rec = 12 + 16 * (size_t)i;
        if (memcmp(&f.at(rec), tag, 4) == 0)
            return {rec, get32(f, rec + 8), get32(f, rec + 12)};
    }
    return {0, 0, 0};
}

// Rewrites only the offset and length of an existing record. The checksum field keeps its old
// value, and no table data moves.
void set_table(font_bytes &f, const char *tag, size_t off, size_t len)
{
    table_ref t = find_table(f, tag);
    if (!t.record)
        throw std::runtime_error(std::string("no table ") + tag);
    put32(f, t.record + 8, (uint32_t)off);
    put32(f, t.record + 12, (uint32_t)len);
}

int num_glyphs(const font_bytes &f) { return (int)get16(f, find_table(f, "maxp").off + 4); }

static size_t loca_entry(const font_bytes &f, int glyph)
{
    table_ref loca = find_table(f, "loca");
    bool long_format = get16(f, find_table(f, "head").off + 50) == 1;
    // The short format stores half of each offset, so a stored 50 means byte 100.
    return long_format ? get32(f, loca.off + 4 * (size_t)glyph)
                       : 2 * (size_t)get16(f, loca.off + 2 * (size_t)glyph);
}

font_bytes glyph_bytes(const font_bytes &f, int glyph)
{
    size_t glyf = find_table(f, "glyf").off;
    // A glyph ends where the next one starts, so the last glyph relies on the extra entry after
    // it. Equal offsets give an empty vector.
    size_t a = loca_entry(f, glyph), b = loca_entry(f, glyph + 1);
    return font_bytes(f.begin() + (long)(glyf + a), f.begin() + (long)(glyf + b));
}

font_bytes replace_glyphs(const font_bytes &f, const std::vector<std::pair<int, font_bytes>> &glyphs)
{
    int n = num_glyphs(f);
    font_bytes glyf, loca;
    // Runs one step past the last glyph, since loca needs n + 1 entries: the final one records the
    // end of glyf.
    for (int g = 0; g <= n; g++) {
        loca.resize(loca.size() + 4);
        put32(loca, loca.size() - 4, (uint32_t)glyf.size());
        if (g == n)
            break;
        font_bytes data = glyph_bytes(f, g);
        // If an id is listed twice, the later entry wins. An id outside the font's glyph range
        // matches nothing.
        for (const auto &[id, bytes] : glyphs)
            if (id == g)
                data = bytes;
        glyf.insert(glyf.end(), data.begin(), data.end());
        // Pads to a multiple of four, so 13 bytes become 16. The padding counts as part of the
        // glyph's length in loca.
        glyf.resize((glyf.size() + 3) & ~(size_t)3, 0);
    }
    // The old glyf and loca bytes stay in place, which keeps the offsets of all other tables
    // valid.
    font_bytes out = f;
    out.resize((out.size() + 3) & ~(size_t)3, 0);
    size_t glyf_at = out.size();
    out.insert(out.end(), glyf.begin(), glyf.end());
    size_t loca_at = out.size();
    out.insert(out.end(), loca.begin(), loca.end());
    set_table(out, "glyf", glyf_at, glyf.size());
    set_table(out, "loca", loca_at, loca.size());
    // The new entries are four bytes wide. With the short format still set in head, they would be
    // read as pairs of halved offsets.
    put16(out, find_table(out, "head").off + 50, 1);
    return out;
}

font_bytes without_outlines(const font_bytes &f)
{
    table_ref loca = find_table(f, "loca");
    font_bytes out = f;
    std::fill(out.begin() + (long)loca.off, out.begin() + (long)(loca.off + loca.len), 0);
    return out;
}

static void push16(font_bytes &b, uint32_t v)
{
    b.push_back((unsigned char)(v >> 8));
    b.push_back((unsigned char)v);
}

static void push_header(font_bytes &b, int16_t contours, const int16_t box[4])
{
    push16(b, (uint16_t)contours);
    for (int i = 0; i < 4; i++)
        push16(b, (uint16_t)box[i]);
}

font_bytes simple_glyph(const int16_t box[4], const std::vector<uint16_t> &end_pts,
                        const std::vector<uint8_t> &flags_and_coords, uint16_t ins_len)
{
    font_bytes b;
    push_header(b, (int16_t)end_pts.size(), box);
    for (uint16_t e : end_pts)
        push16(b, e);
    push16(b, ins_len);
    b.resize(b.size() + ins_len, 0);
    b.insert(b.end(), flags_and_coords.begin(), flags_and_coords.end());
    return b;
}

font_bytes composite_glyph(const int16_t box[4], const std::vector<component> &parts)
{
    font_bytes b;
    push_header(b, -1, box);
    for (size_t i = 0; i < parts.size(); i++) {
        const component &c = parts[i];
        // Bit 32 says another component follows, so it is set on each part but the last: with
        // three parts, on the first two.
        uint16_t flags = (uint16_t)(c.flags | (i + 1 < parts.size() ? 32 : 0));
        push16(b, flags);
        push16(b, c.glyph);
        if (flags & 1) {
            push16(b, (uint16_t)c.arg1);
            push16(b, (uint16_t)c.arg2);
        } else {
            // Only the low byte is kept, so -3 is stored as 0xFD.
            b.push_back((unsigned char)c.arg1);
            b.push_back((unsigned char)c.arg2);
        }
        for (int16_t s : c.scale)
            push16(b, (uint16_t)s);
    }
    return b;
}

std::vector<std::string> cff_fonts()
{
    static const char *const folders[] = {
        "/usr/share/fonts/truetype/inconsolata",  "/usr/share/fonts/opentype/freefont",
        "/usr/share/fonts/truetype/hermit",       "/usr/share/texmf/fonts/opentype/public/lm",
        "/usr/share/texmf/fonts/opentype/public/lm-math", "/usr/share/fonts/opentype/urw-base35",
        "/usr/share/fonts/opentype/tlwg",
    };
    std::vector<std::string> out;
    for (const char *dir : folders) {
        std::error_code ec;
        // With the error code passed in, a folder that does not exist yields an empty range
        // instead of throwing.
        for (const auto &e : std::filesystem::directory_iterator(dir, ec)) {
            if (!e.is_regular_file())
                continue;
            std::ifstream in(e.path(), std::ios::binary);
            char sig[4] = {};
            if (in.read(sig, 4) && memcmp(sig, "OTTO", 4) == 0)
                out.push_back(e.path().string());
        }
    }
    // Directory order is unspecified; sorting makes runs repeatable.
    std::sort(out.begin(), out.end());
    return out;
}

static char g_case[160];

// Runs inside a signal handler, so it uses write and _exit rather than stdio and exit, which could
// deadlock or corrupt state if the interrupted code was in the middle of them.
static void on_alarm(int)
{
    const char msg[] = "hung on case: ";
    ssize_t r = write(2, msg, sizeof msg - 1);
    r = write(2, g_case, strlen(g_case));
    r = write(2, "\n", 1);
    (void)r;
    _exit(3);
}

void watch(const std::string &what, unsigned seconds)
{
    // Names longer than 159 characters are cut to fit. A second call replaces both the name and
    // any pending alarm.
    snprintf(g_case, sizeof g_case, "%s", what.c_str());
    signal(SIGALRM, on_alarm);
    alarm(seconds);
}

void unwatch() { alarm(0); }

std::vector<uint32_t> program_codes()
{
    std::vector<uint32_t> codes;
    // ASCII comes first and without gaps, so callers can index results by code - 32: 'A' (65) is
    // entry 33.
    for (uint32_t c = 32; c <= 126; c++)
        codes.push_back(c);
    for (uint32_t c : {0xF2u, 0xE7u, 0xE0u, 0xB0u, 0xF9u, 0xA7u, 0xACu, 0xB3u, 0xBCu, 0xA3u, 0xECu})
        codes.push_back(c);
    return codes;
}

load_result load_bytes(const font_bytes &f, const std::vector<uint32_t> &codes)
{
    // One scratch file per process: CTest runs test cases side by side in one folder.
    std::string path = "sfnt_scratch_" + std::to_string(getpid()) + ".ttf";
    write_bytes(path, f);
    // Zeroed first, so a failed load returns its status with zero cell sizes and no glyphs.
    load_result r{};
    font_atlas *atlas = font_init();
    r.status = font_load(atlas, path.c_str(), 20);
    if (r.status == 0) {
        r.cell_w = atlas->glyph_max_w;
        r.cell_h = atlas->glyph_max_h;
        for (uint32_t code : codes) {
            const font_glyph *g = font_get_glyph_texture(atlas, code, nullptr);
            r.glyphs.push_back(g ? *g : font_glyph{});
        }
    }
    font_free(atlas);
    unlink(path.c_str());
    return r;
}

}  // namespace test
