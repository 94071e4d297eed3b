// Layer 3 (decoder, display run, run-control files): uses only layers 3 to 6.
// Run-control files: lines of name = value that set fields of the context.
#pragma once

#include "lcont.h"

// Reads .ledtickrc from the home folder and then from the current folder.
void read_rcfiles(lcont_t *lcont);
// Reads the file `rcfile` in `dir` (or `rcfile` alone when it is absolute
// or `dir` is null). Returns 0 when it is no regular file that opens, else 1.
int read_rcfile(lcont_t *lcont, const char *dir, const char *rcfile);

// What an option and a run-control key that set the same field both accept.
// The encoding named `name` (sjis, shift_jis, euc, utf8 or utf-8, in any
// case); false for any other name.
bool rc_encoding_from_name(const char *name, encoding_t *enc);
// The values that a number setting can ever take; within them, the board
// is the judge.
struct rc_number_rule {
    int lo, hi;
    const char *allowed; // for messages: "from 0 to 10", "1 or more"
};
extern const rc_number_rule rc_rule_speed, rc_rule_cmodule, rc_rule_bright, rc_rule_gap;
bool rc_number_allowed(const rc_number_rule &rule, int value);

// The idle setting by its name: "stay", "blank" or "repeat", in any case;
// false for any other. The option -i takes the same names.
bool idle_from_name(const char *name, idle_t *idle);
