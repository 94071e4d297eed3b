// Layer 3 (decoder, display run, run-control files): uses only layers 3 to 6.
// Run-control files: lines of name = value that set fields of the context.
#pragma once

#include "lcont.h"

// Reads .ledtickrc from the home folder and then from the current folder.
void read_rcfiles(lcont_t *lcont);
// Reads the file `rcfile` in `dir` (or `rcfile` alone when it is absolute
// or `dir` is null). Returns 0 when it is no regular file that opens, else 1.
int read_rcfile(lcont_t *lcont, const char *dir, const char *rcfile);
// The idle setting by its name: "stay", "blank" or "repeat", in any case;
// false for any other. The option -i takes the same names.
bool idle_from_name(const char *name, idle_t *idle);
