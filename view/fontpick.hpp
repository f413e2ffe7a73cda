// fontpick — from the --font argument to a font file.
//
// fontpick_find(spec, out) sets *out to the file to load and returns true:
//   - spec holding a '/', or naming an existing file: spec itself (the core says later whether
//     it can read it);
//   - otherwise spec is a fontconfig pattern ("monospace", "DejaVu Sans Mono:bold"), matched
//     with the system's configuration and defaults as every fontconfig client does; *out is the
//     best match's file.
// Returns false, with *out untouched, when fontconfig cannot parse the pattern or matches
// nothing that is a file.
#pragma once

#include <string>

bool fontpick_find(const std::string &spec, std::string *out);
