// Writing the rendered text files into the board's EEPROM: a counting pass
// that refuses a text too long before anything is formatted, then the
// writing pass.
#include "write_rom.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>

#include "ltio.h"
#include "nabort.h"
#include "sio.h"
#include "version.h"

// Reads `label` after any blanks and then a number that fits in an int, as
// a scan of " label%d" does but without letting a large number wrap around.
// Returns the position after the number, or null when there is none.
static const char *rom_scan_field(const char *p, const char *label, int *value)
{
    while (isspace(static_cast<unsigned char>(*p)))
        p++;
    size_t n = strlen(label);
    const char *end = nullptr;
    if (strncmp(p, label, n) != 0 || !ntScanInt(p + n, value, &end))
        return nullptr;
    return end;
}

// The reply relied on is "D exist:1 size:256", the size in Kbit.
int rom_check(lcont_t *lcont)
{
    sio_cmd(&lcont->scont, "sc_clear");
    const char *res = sio_cmd(&lcont->scont, "rom_check");
    int exist;
    const char *rest = res[0] == 'D' ? rom_scan_field(res + 1, "exist:", &exist) : nullptr;
    if (rest == nullptr)
        nabort("Bad rom_chek response:%s\n", res);
    if (exist == 0)
        nabort("No eeprom found on H8 board.\n");
    int size;
    if (rom_scan_field(rest, "size:", &size) == nullptr)
        nabort("Bad rom_chek size response:%s\n", res);
    fprintf(stderr, "%d Kbit eeprom found.\n", size);
    return size;
}

// One Kbit of the EEPROM holds 64 column words of 16 bits; the text is
// offered 128 words fewer than the whole EEPROM.
static const int rom_words_per_kbit = 64;
static const int rom_words_held_back = 128;

// The room in column words. A size whose words do not fit in an int is
// capped at either end, so that a board reporting a huge negative size
// cannot wrap around into a large capacity.
static int rom_capacity(int size_kbit)
{
    long long words = static_cast<long long>(size_kbit) * rom_words_per_kbit - rom_words_held_back;
    return static_cast<int>(std::clamp<long long>(words, INT_MIN, INT_MAX));
}

static void rom_print_progress(const lcont_t *lcont, int pass, int total)
{
    if (pass == 0) {
        fprintf(stderr, "\rpass%d %6d lines found", 1, lcont->nol);
    } else {
        int percent = static_cast<int>(lcont->nol * 100.0 / total + 0.5);
        fprintf(stderr, "\rpass%d %6d/%6d %3d%% done", 2, lcont->nol, total, percent);
    }
}

// Feeds every text file through one display run.
static void rom_feed_files(lcont_t *lcont, int pass, int total)
{
    for (char **name = lcont->args; *name != nullptr; name++) {
        lt_feed_text_file(lcont, *name, [=] {
            if (f_v != 0)
                rom_print_progress(lcont, pass, total);
            return true;
        });
    }
}

void write_rom(lcont_t *lcont)
{
    int size = rom_check(lcont);
    int max_line = rom_capacity(size);
    int total = 0;
    // Both passes start from the same newline state, so that the writing
    // pass sends exactly the columns that the counting pass checked.
    int nl_at_start = lt_newline_state();
    for (int pass = 0; pass < 2; pass++) {
        lcont->no_out = pass == 0 ? 1 : 0;
        lt_set_newline_state(nl_at_start);
        lt_open(lcont);
        rom_feed_files(lcont, pass, total);
        lt_close(lcont);
        if (f_v != 0)
            fprintf(stderr, "\n");
        if (pass == 0) {
            total = lcont->nol;
            if (total > max_line)
                nabort("Too long text (%d lines), capacity is %d lines\n", total, max_line);
            if (total == 0)
                nabort("No data found.\n");
        }
    }
    if (f_v != 0)
        fprintf(stderr, "write_rom complete\n");
}
