// Run-control files: lines of name = value that set fields of the context.
#include "rcfile.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include <string>

#include "host.h"
#include "nabort.h"
#include "version.h"

namespace {

// Each fgets piece holds at most 255 bytes, so the name and value buffers in parse_line, which are
// the same size and are copied from one piece, always have room for their terminator.
constexpr int kLineRoom = 256; // 255 bytes of a line and the terminator

// Only these six bytes are whitespace; bytes from 0x80 up are neither
// whitespace nor name characters, so a value may carry them.
bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_name_char(char c)
{
    // Only ASCII letters, digits and '_' form a name. A line such as "= 5" yields an empty name,
    // which set_key rejects as an unknown parameter.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

const char *skip_blanks(const char *p)
{
    while (*p != '\0' && is_blank(*p))
        p++;
    return p;
}

int get_integer(const char *str, const char *name, const char *rcfile, int line)
{
    int value;
    // ntScanInt ignores anything after the digits, so a value "12abc" is taken as 12, while an
    // empty value or "abc" is fatal.
    if (!ntScanInt(str, &value))
        nabort("%s:%d Bad %s value:\"%s\" found, it shoud be integer", rcfile, line, name, str);
    return value;
}

int get_boolean(const char *str, const char *name, const char *rcfile, int line)
{
    // Only the exact texts "1" and "0" count as digits, so "2" or "01" is fatal; the words match
    // in any case.
    if (strcmp(str, "1") == 0 || strcasecmp(str, "true") == 0 || strcasecmp(str, "yes") == 0 ||
        strcasecmp(str, "on") == 0)
        return 1;
    if (strcmp(str, "0") == 0 || strcasecmp(str, "false") == 0 || strcasecmp(str, "no") == 0 ||
        strcasecmp(str, "off") == 0)
        return 0;
    nabort("%s:%d Bad %s value:\"%s\" found, it shoud be 0|1|on|off|true|false", rcfile, line, name, str);
}

encoding_t get_encoding(const char *str, const char *rcfile, int line)
{
    if (strcasecmp(str, "euc") == 0)
        return Enc_EUC;
    if (strcasecmp(str, "sjis") == 0 || strcasecmp(str, "shift_jis") == 0)
        return Enc_SJIS;
    if (strcasecmp(str, "utf8") == 0 || strcasecmp(str, "utf-8") == 0)
        return Enc_UTF8;
    nabort("%s:%d Unknown encoding value:\"%s\" found. it should be euc|sjis", rcfile, line, str);
}

} // namespace

// A linear search over the three names. On false, *idle is left as it was.
bool idle_from_name(const char *name, idle_t *idle)
{
    static const struct {
        const char *name;
        idle_t idle;
    } names[] = {{"stay", Idle_Stay}, {"blank", Idle_Blank}, {"repeat", Idle_Repeat}};
    for (const auto &n : names) {
        if (strcasecmp(name, n.name) == 0) {
            *idle = n.idle;
            return true;
        }
    }
    return false;
}

namespace {

int get_gap(const char *str, const char *rcfile, int line)
{
    int value = get_integer(str, "gap", rcfile, line);
    // The range is inclusive at both ends: 0 and gap_max pass, while -1 or gap_max + 1 end the
    // process.
    if (value < 0 || value > gap_max)
        nabort("%s:%d Bad gap value:\"%s\" found, it should be 0 to %d", rcfile, line, str, gap_max);
    return value;
}

idle_t get_idle(const char *str, const char *rcfile, int line)
{
    idle_t idle;
    if (!idle_from_name(str, &idle))
        nabort("%s:%d Bad idle value:\"%s\" found, it should be stay|blank|repeat", rcfile, line, str);
    return idle;
}

void set_key(lcont_t *lcont, const char *name, const char *value, const char *path, int line)
{
    // Names are matched case-sensitively, unlike the values. A key that appears again replaces the
    // field, and read_rcfiles reads the home file first, so a setting in the current folder wins.
    // The string keys get their own copy from ntStringNew because `value` lives on parse_line's
    // stack.
    if (strcmp(name, "font_dir") == 0)
        lcont->font_dir = ntStringNew(value);
    else if (strcmp(name, "fonta") == 0)
        lcont->font1_name = ntStringNew(value);
    else if (strcmp(name, "fontk") == 0)
        lcont->font2_name = ntStringNew(value);
    else if (strcmp(name, "fontu") == 0)
        lcont->font3_name = ntStringNew(value);
    else if (strcmp(name, "encoding") == 0)
        lcont->encoding = get_encoding(value, path, line);
    else if (strcmp(name, "speed") == 0)
        lcont->div = get_integer(value, name, path, line);
    else if (strcmp(name, "no_scroll") == 0)
        lcont->no_scroll = get_boolean(value, name, path, line);
    else if (strcmp(name, "loop") == 0)
        lcont->b_loop = get_boolean(value, name, path, line);
    else if (strcmp(name, "vertical") == 0)
        lcont->b_vertical = get_boolean(value, name, path, line);
    else if (strcmp(name, "vertical_ank") == 0)
        lcont->b_vertical_ank = get_boolean(value, name, path, line);
    else if (strcmp(name, "led_reverse") == 0)
        lcont->b_led_reverse = get_boolean(value, name, path, line);
    else if (strcmp(name, "cmodule") == 0)
        lcont->cmodule = get_integer(value, name, path, line);
    else if (strcmp(name, "bright") == 0)
        lcont->bright = get_integer(value, name, path, line);
    else if (strcmp(name, "tty") == 0)
        lcont->scont.tty_name = ntStringNew(value);
    else if (strcmp(name, "gap") == 0)
        lcont->gap = get_gap(value, path, line);
    else if (strcmp(name, "idle") == 0)
        lcont->idle = get_idle(value, path, line);
    else
        nabort("%s:%d Unknown parameter \"%s\" found.\n", path, line, name);
}

// One line (or 255-byte piece of a line): blank, comment, or name = value.
void parse_line(lcont_t *lcont, const char *text, const char *path, int line)
{
    const char *p = skip_blanks(text);
    // '#' starts a comment only as the first non-blank byte of a line.
    if (*p == '\0' || *p == '#')
        return;

    char name[kLineRoom];
    size_t n = 0;
    while (is_name_char(*p))
        name[n++] = *p++;
    name[n] = '\0';

    p = skip_blanks(p);
    // A name that is cut short by a non-name byte fails here: "font dir = x" reads the name "font"
    // and then finds "dir" where '=' should be.
    if (*p != '=')
        nabort("Syntax error at %s:%d %s\n", path, line, p);
    p = skip_blanks(p + 1);

    char value[kLineRoom];
    size_t v = 0;
    // The value ends at its first blank, which includes the newline that fgets keeps. So "speed =
    // 3 # fast" sets 3, the rest is ignored, and a value cannot contain spaces.
    while (*p != '\0' && !is_blank(*p))
        value[v++] = *p++;
    value[v] = '\0';

    set_key(lcont, name, value, path, line);
}

char *join_path(const char *dir, const char *rcfile)
{
    if (dir == nullptr || host_path_is_absolute(rcfile))
        return ntStringNew(rcfile);
    // Room for the '/' and the terminator: "/home/u" (7 bytes) and ".ledtickrc" (10) give 19
    // bytes, exactly the 18 characters of "/home/u/.ledtickrc" plus its terminator.
    size_t len = strlen(dir) + strlen(rcfile) + 2;
    char *path = static_cast<char *>(ntMalloc(static_cast<int>(len)));
    snprintf(path, len, "%s/%s", dir, rcfile);
    return path;
}

} // namespace

int read_rcfile(lcont_t *lcont, const char *dir, const char *rcfile)
{
    char *path = join_path(dir, rcfile);
    // A directory would read as empty and a FIFO would hold up the start:
    // both, and any other path that is no regular file, do not open.
    FILE *fp = host_file_open_regular(path);
    // A missing file is not an error; the caller just gets 0 and the context keeps its earlier
    // values.
    if (fp == nullptr) {
        if (f_v != 0)
            fprintf(stderr, "%s not exist\n", path);
        ntFree(path);
        return 0;
    }
    if (f_v != 0)
        fprintf(stderr, "read %s\n", path);

    // A UTF-8 byte-order mark, which Windows editors and PowerShell put at
    // the start of a file, is skipped there; anywhere else it is text.
    static const char bom[] = "\xEF\xBB\xBF";
    char text[kLineRoom];
    int line = 0;
    while (fgets(text, sizeof text, fp) != nullptr) {
        bool at_start = line == 0 && strncmp(text, bom, 3) == 0;
        parse_line(lcont, at_start ? text + 3 : text, path, ++line);
    }

    fclose(fp);
    ntFree(path);
    return 1;
}

void read_rcfiles(lcont_t *lcont)
{
    const char *home = host_home_dir();
    // Without a home folder only the current folder is read. An empty current folder falls back to
    // ".", which join_path turns into "./.ledtickrc".
    if (home != nullptr)
        read_rcfile(lcont, home, ".ledtickrc");
    std::string cwd = host_current_dir();
    read_rcfile(lcont, cwd.empty() ? "." : cwd.c_str(), ".ledtickrc");
}
