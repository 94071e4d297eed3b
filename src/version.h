// Layer 6 (the bottom, beside nabort): uses no other module.
// The version text and the global verbosity level, which -v and -q change
// and every module reads.
#pragma once

extern int f_v;             // global verbosity level
extern const char *ver_str; // version text
