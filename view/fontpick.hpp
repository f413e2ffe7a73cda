// fontpick — from the --font argument to a font file.
//
// fontpick_find(spec, out) sets *out to the file to load and returns true:
//   - spec holding a '/', or naming an existing file: spec itself (the core says later whether
//     it can read it);
//   - otherwise spec is a fontconfig pattern ("monospace", "DejaVu Sans Mono:bold"), matched
//     with the system's configuration and defaults as every fontconfig client does; *out is the
//     best match's file.
// Returns false, with *out untouched, when fontconfig cannot parse the pattern or matches
// nothing that is a file. With name_only, spec is a fontconfig pattern even when a file of that
// name exists: the default font must not depend on the folder the program starts in.
//
// The same lookup in two halves, so that it runs while the caller does other work:
// fontpick_start begins it, in a child process of its own (a thread would make the rest of the
// start-up slower: glibc then takes its locks for good), and fontpick_finish waits for it and
// answers as fontpick_find does. Start it while the process has no threads, as fork asks.
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

inline constexpr size_t FONTPICK_MAX_PATH = 1 << 16;  // a longer answer counts as none

struct fontpick_lookup {
    bool found = false;  // once answered
    std::string file;
    std::string family;        // the match's family
    bool substituted = false;  // the pattern named a family the match is not (nor a generic one)
    pid_t pid = -1;  // the child that looks up, until answered
    int fd = -1;     // the pipe its answer comes through; -1 once answered
};

bool fontpick_find(const std::string &spec, std::string *out, bool name_only = false);
void fontpick_start(fontpick_lookup *l, const std::string &spec, bool name_only = false);
bool fontpick_finish(fontpick_lookup *l, std::string *out);

// Fallback fonts, in fontconfig's order for a pattern (FcFontSort), asked only once a codepoint
// is missing from the fonts in use: the configuration is loaded at the first question and kept.
struct fontpick_face {
    std::string file;
    int index;  // the face of a collection
};
struct fontpick_fallbacks {
    std::string spec;
    void *config = nullptr;  // FcConfig, FcFontSet: loaded at the first question
    void *sorted = nullptr;
    std::vector<std::string> tried;  // files already given or refused: never offered again
};
// The next font of spec's sorted list whose character set has cp, whose character map really
// maps it, and whose file was not offered before; for an emoji (fontpick_emoji) a colour font
// first, wherever the list has it. False when none is left.
bool fontpick_covering(fontpick_fallbacks *fb, uint32_t cp, fontpick_face *out);
// Shown as a colour picture by default: a pictograph of emoji presentation (two columns wide),
// a regional indicator, a skin tone, U+FE0F (emoji presentation asked for) or the keycap mark.
bool fontpick_emoji(uint32_t cp);
// Whether face index of file maps cp to a glyph (HarfBuzz reads its character map).
bool fontpick_maps(const std::string &file, int index, uint32_t cp);
void fontpick_fallbacks_free(fontpick_fallbacks *fb);
