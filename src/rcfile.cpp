// Run-control files: lines of name = value that set fields of the context.
#include "rcfile.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include <iterator>
#include <string>

#include "host.h"
#include "ltio.h"
#include "nabort.h"
#include "version.h"

namespace {

constexpr int kLineRoom = 256; // 255 bytes of a line and the terminator

// Only these six bytes are whitespace; bytes from 0x80 up are neither
// whitespace nor name characters, so a value may carry them.
bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_name_char(char c)
{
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
    if (!ntScanInt(str, &value))
        nabort("%s:%d Bad %s value:\"%s\" found, it shoud be integer", rcfile, line, name, str);
    return value;
}

int get_boolean(const char *str, const char *name, const char *rcfile, int line)
{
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
    encoding_t enc;
    if (!rc_encoding_from_name(str, &enc))
        nabort("%s:%d Unknown encoding value:\"%s\" found. it should be euc|sjis|utf8", rcfile, line, str);
    return enc;
}

// How a key's value is taken.
enum class Kind {
    Text,     // a copy of the value
    Port,     // a copy of the value, as the port's name
    Number,   // an integer, within the key's rule
    Flag,     // a boolean
    Encoding, // an encoding name
    Idle,     // what a live feed shows while it pauses
};

// One run-control key: its name, how its value is taken and the field it
// goes to. A key whose value goes to the board also keeps where it came
// from, for the warning when the board refuses it.
struct Key {
    const char *name;
    Kind kind;
    const char *lcont_t::*text;
    int lcont_t::*number;
    const rc_number_rule *rule;
    const char *lcont_t::*from;
};

constexpr Key text_key(const char *name, const char *lcont_t::*field)
{
    return {name, Kind::Text, field, nullptr, nullptr, nullptr};
}

constexpr Key number_key(const char *name, int lcont_t::*field, const rc_number_rule *rule,
                         const char *lcont_t::*from)
{
    return {name, Kind::Number, nullptr, field, rule, from};
}

constexpr Key flag_key(const char *name, int lcont_t::*field, const char *lcont_t::*from = nullptr)
{
    return {name, Kind::Flag, nullptr, field, nullptr, from};
}

// Names compare exactly: case counts.
const Key keys[] = {
    text_key("font_dir", &lcont_t::font_dir),
    text_key("fonta", &lcont_t::font1_name),
    text_key("fontk", &lcont_t::font2_name),
    text_key("fontu", &lcont_t::font3_name),
    {"encoding", Kind::Encoding, nullptr, nullptr, nullptr, nullptr},
    number_key("speed", &lcont_t::div, &rc_rule_speed, &lcont_t::div_from),
    flag_key("no_scroll", &lcont_t::no_scroll),
    flag_key("loop", &lcont_t::b_loop),
    flag_key("pack", &lcont_t::b_pack),
    flag_key("vertical", &lcont_t::b_vertical),
    flag_key("vertical_ank", &lcont_t::b_vertical_ank),
    flag_key("led_reverse", &lcont_t::b_led_reverse, &lcont_t::led_reverse_from),
    number_key("cmodule", &lcont_t::cmodule, &rc_rule_cmodule, &lcont_t::cmodule_from),
    number_key("bright", &lcont_t::bright, &rc_rule_bright, &lcont_t::bright_from),
    {"tty", Kind::Port, nullptr, nullptr, nullptr, nullptr},
    number_key("gap", &lcont_t::gap, &rc_rule_gap, nullptr),
    {"idle", Kind::Idle, nullptr, nullptr, nullptr, nullptr},
};

int get_number(const Key &key, const char *value, const char *path, int line)
{
    int n = get_integer(value, key.name, path, line);
    if (!rc_number_allowed(*key.rule, n))
        nabort("%s:%d Bad %s value:\"%s\" found, it should be %s", path, line, key.name, value, key.rule->allowed);
    return n;
}

// "speed = 300 (PATH:LINE)": where a value that goes to the board was set.
const char *key_origin(const Key &key, const char *value, const char *path, int line)
{
    std::string text = std::string(key.name) + " = " + value + " (" + path + ":" + std::to_string(line) + ")";
    return ntStringNew(text.c_str());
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
    const Key *key = std::find_if(std::begin(keys), std::end(keys),
                                  [name](const Key &k) { return strcmp(k.name, name) == 0; });
    if (key == std::end(keys))
        nabort("%s:%d Unknown parameter \"%s\" found.\n", path, line, name);
    switch (key->kind) {
    case Kind::Text: lcont->*key->text = ntStringNew(value); break;
    case Kind::Port: lcont->scont.tty_name = ntStringNew(value); break;
    case Kind::Number: lcont->*key->number = get_number(*key, value, path, line); break;
    case Kind::Flag: lcont->*key->number = get_boolean(value, name, path, line); break;
    case Kind::Encoding: lcont->encoding = get_encoding(value, path, line); break;
    case Kind::Idle: lcont->idle = get_idle(value, path, line); break;
    }
    if (key->from != nullptr)
        lcont->*key->from = key_origin(*key, value, path, line);
}

// One line (or 255-byte piece of a line): blank, comment, or name = value.
void parse_line(lcont_t *lcont, const char *text, const char *path, int line)
{
    const char *p = skip_blanks(text);
    if (*p == '\0' || *p == '#')
        return;

    char name[kLineRoom];
    size_t n = 0;
    while (is_name_char(*p))
        name[n++] = *p++;
    name[n] = '\0';

    p = skip_blanks(p);
    if (*p != '=')
        nabort("Syntax error at %s:%d %s\n", path, line, p);
    p = skip_blanks(p + 1);

    char value[kLineRoom];
    size_t v = 0;
    while (*p != '\0' && !is_blank(*p))
        value[v++] = *p++;
    value[v] = '\0';

    set_key(lcont, name, value, path, line);
}

// The bytes of a run-control file; a file that begins with a UTF-16
// byte-order mark gives its text as UTF-8.
struct RcReader {
    FILE *fp;
    int utf16;            // 0, or 1 little-endian, 2 big-endian
    unsigned high;        // a high surrogate waiting for its pair
    unsigned char buf[4]; // bytes read ahead or converted, served first
    int len;
    int pos;
};

void rc_start(RcReader *r, FILE *fp)
{
    *r = RcReader{fp, 0, 0, {}, 0, 0};
    lt_mark_t mark = lt_read_mark(fp, false, r->buf, &r->len);
    r->utf16 = mark == LT_MARK_UTF16LE ? 1 : mark == LT_MARK_UTF16BE ? 2 : 0;
}

int rc_getc(RcReader *r)
{
    while (r->pos == r->len) {
        if (r->utf16 == 0)
            return getc(r->fp);
        long unit = lt_utf16_unit(r->fp, r->utf16 == 2);
        r->pos = 0;
        r->len = lt_utf16_to_utf8(unit, &r->high, r->buf);
        if (unit < 0 && r->len == 0)
            return EOF;
    }
    return r->buf[r->pos++];
}

// A line, or a piece of a long one, of at most room - 1 bytes, as fgets
// reads it. False at the end of the file.
bool rc_gets(char *text, int room, RcReader *r)
{
    int n = 0;
    int c;
    while (n < room - 1 && (c = rc_getc(r)) != EOF) {
        text[n++] = static_cast<char>(c);
        if (c == '\n')
            break;
    }
    text[n] = '\0';
    return n > 0;
}

char *join_path(const char *dir, const char *rcfile)
{
    if (dir == nullptr || host_path_is_absolute(rcfile))
        return ntStringNew(rcfile);
    size_t len = strlen(dir) + strlen(rcfile) + 2;
    char *path = static_cast<char *>(ntMalloc(static_cast<int>(len)));
    snprintf(path, len, "%s/%s", dir, rcfile);
    return path;
}

} // namespace

bool rc_encoding_from_name(const char *name, encoding_t *enc)
{
    static const struct {
        const char *name;
        encoding_t enc;
    } names[] = {
        {"sjis", Enc_SJIS}, {"shift_jis", Enc_SJIS}, {"euc", Enc_EUC}, {"utf8", Enc_UTF8}, {"utf-8", Enc_UTF8},
    };
    for (const auto &n : names) {
        if (strcasecmp(name, n.name) == 0) {
            *enc = n.enc;
            return true;
        }
    }
    return false;
}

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

const rc_number_rule rc_rule_speed = {1, INT_MAX, "1 or more"};
const rc_number_rule rc_rule_cmodule = {1, INT_MAX, "1 or more"};
const rc_number_rule rc_rule_bright = {0, 10, "from 0 to 10"};
static_assert(gap_max == 4096, "the gap's rule names its largest value");
const rc_number_rule rc_rule_gap = {0, gap_max, "from 0 to 4096"};

bool rc_number_allowed(const rc_number_rule &rule, int value)
{
    return value >= rule.lo && value <= rule.hi;
}

int read_rcfile(lcont_t *lcont, const char *dir, const char *rcfile)
{
    char *path = join_path(dir, rcfile);
    // A directory would read as empty and a FIFO would hold up the start:
    // both, and any other path that is no regular file, do not open.
    FILE *fp = host_file_open_regular(path);
    if (fp == nullptr) {
        if (f_v > 0)
            fprintf(stderr, "%s not exist\n", path);
        ntFree(path);
        return 0;
    }
    if (f_v > 0)
        fprintf(stderr, "read %s\n", path);

    // A UTF-8 byte-order mark, which Windows editors and PowerShell put at
    // the start of a file, is skipped there; anywhere else it is text. A
    // UTF-16 one (Notepad's "Unicode", PowerShell 5's Out-File) makes the
    // file UTF-16.
    static const char bom[] = "\xEF\xBB\xBF";
    char text[kLineRoom];
    int line = 0;
    RcReader reader;
    rc_start(&reader, fp);
    while (rc_gets(text, sizeof text, &reader)) {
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
    if (home != nullptr)
        read_rcfile(lcont, home, ".ledtickrc");
    std::string cwd = host_current_dir();
    read_rcfile(lcont, cwd.empty() ? "." : cwd.c_str(), ".ledtickrc");
}
