// Display output: decoding the input bytes into characters, and the display
// run that sends each character's column words to the board with flow
// control.
#include "ltio.h"

#include <strings.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "host.h"
#include "nabort.h"
#include "sio.h"
#include "version.h"

// ---- Glyph column words --------------------------------------------------
// A glyph's dots become 16-bit column words: dot (x, y) is bit x mod 8 of
// byte x div 8 of row y. Dots beyond a row's bpl bytes count as unlit and
// are never read.

namespace {

// Byte c of spreadBits[v] holds bit c of v in its bit 0, so that shifting a
// 64-bit value left by one and or-ing in the next row's spread byte builds
// eight column words of up to 8 rows at once, one in each byte.
struct SpreadTable {
    uint64_t v[256];
    constexpr SpreadTable() : v()
    {
        for (int b = 0; b < 256; b++)
            for (int c = 0; c < 8; c++)
                v[b] |= static_cast<uint64_t>((b >> c) & 1) << (8 * c);
    }
};
constexpr SpreadTable spreadBits;

} // namespace

int lt_get_glyph_bitmap(const GuGlyph *glyph, uint16_t *buf, int buflen)
{
    int h = std::max(0, std::min(glyph->ascent + glyph->descent, lt_word_dots));
    int w = std::max(0, std::min(glyph->width, buflen));
    for (int x0 = 0; x0 < w; x0 += 8) {
        // Rows above the last 8 go to the high byte of each word.
        uint64_t high = 0, low = 0;
        int byteIndex = x0 / 8;
        if (byteIndex < glyph->bpl) {
            const byte8 *p = glyph->bitmap + byteIndex;
            int y = 0;
            for (; y < h - 8; y++, p += glyph->bpl)
                high = high << 1 | spreadBits.v[*p];
            for (; y < h; y++, p += glyph->bpl)
                low = low << 1 | spreadBits.v[*p];
        }
        int columns = std::min(8, w - x0);
        for (int c = 0; c < columns; c++)
            buf[x0 + c] = static_cast<uint16_t>((high >> (8 * c) & 0xff) << 8 | (low >> (8 * c) & 0xff));
    }
    return w;
}

int lt_get_glyph_bitmap_vertical(const GuGlyph *glyph, uint16_t *buf, int buflen)
{
    int w = std::min(glyph->width, lt_word_dots);
    int h = std::max(0, std::min(glyph->ascent + glyph->descent, buflen));
    int last = (w - 1) / 8; // -1 (no byte) only for a negative width
    for (int y = 0; y < h; y++) {
        const byte8 *row = glyph->bitmap + y * glyph->bpl;
        uint16_t d = 0;
        for (int b = last; b >= 0; b--)
            d = static_cast<uint16_t>(d << 8 | (b < glyph->bpl ? row[b] : 0));
        buf[y] = d;
    }
    return h;
}

// ---- End of glyph column words --------------------------------------------

// ---------------------------------------------------------------------------
// Character decoding

void (*lt_putchar_sink)(lcont_t *lcont, GuFont *font, int c, int bVert) = lt_putchar;

// Set by a line feed, cleared by any byte but CR and LF. It belongs to the
// process: a line end at the end of one text carries into the next.
static int nl = 0;

int lt_newline_state()
{
    return nl;
}

void lt_set_newline_state(int state)
{
    nl = state;
}

void lt_reset_char(lcont_t *lcont)
{
    lcont->char0 = 0;
    lcont->utf8_len = 0;
    lcont->utf8_need = 0;
}

FILE *lt_open_text(const char *name)
{
    FILE *fp = fopen(name, "r");
    int64_t size;
    // A directory opens for reading on POSIX but its first read fails, which
    // would end the file silently as if it were empty.
    if (fp != nullptr && host_file_kind(fileno(fp), &size) == HOST_FILE_DIRECTORY) {
        fclose(fp);
        fp = nullptr;
    }
    if (fp == nullptr)
        fprintf(stderr, "file \"%s\" not found.\n", name);
    return fp;
}

// Reads the bytes that may be a UTF-8 byte-order mark and drops them when
// they are one. Otherwise they are text and are fed like any other bytes;
// returns false when `go_on` stopped the input among them.
static bool lt_skip_utf8_bom(lcont_t *lcont, FILE *fp, const std::function<bool()> &go_on)
{
    static const unsigned char bom[3] = {0xEF, 0xBB, 0xBF};
    int held = 0;
    int c;
    while ((c = getc(fp)) == bom[held]) {
        if (++held == 3)
            return true;
    }
    // The held bytes and the first byte that is no part of a mark are text.
    // None is pushed back while `go_on` is asked, which may look whether
    // more input is waiting.
    for (int i = 0; i < held; i++) {
        lt_putc(lcont, bom[i]);
        if (!go_on()) {
            if (c != EOF)
                ungetc(c, fp);
            return false;
        }
    }
    if (c == EOF)
        return true;
    lt_putc(lcont, c);
    return go_on();
}

void lt_feed_stream(lcont_t *lcont, FILE *fp, bool at_start, const std::function<bool()> &go_on)
{
    if (at_start && lcont->encoding == Enc_UTF8 && !lt_skip_utf8_bom(lcont, fp, go_on))
        return;
    int c;
    while ((c = getc(fp)) != EOF) {
        lt_putc(lcont, c);
        if (!go_on())
            return;
    }
}

void lt_feed_text_file(lcont_t *lcont, const char *name, const std::function<bool()> &go_on)
{
    FILE *fp = lt_open_text(name);
    if (fp == nullptr)
        return;
    lt_reset_char(lcont);
    lt_feed_stream(lcont, fp, true, go_on);
    fclose(fp);
}

void sjis2euc(int c1, int c2, int *pE1, int *pE2)
{
    int e1, e2;
    if (c1 >= 0xA1 && c1 <= 0xDF) {
        e1 = 0x8E;
        e2 = c1;
    } else if (c2 >= 0x9F) {
        e1 = c1 <= 0xDF ? 2 * c1 - 0x60 : 2 * c1 - 0xE0;
        e2 = c2 + 2;
    } else {
        e1 = c1 <= 0xDF ? 2 * c1 - 0x61 : 2 * c1 - 0xE1;
        e2 = c2 <= 0x7E ? c2 + 0x61 : c2 + 0x60;
    }
    *pE1 = e1;
    *pE2 = e2;
}

// The EUC-JP stage: `c` is a byte, char0 the pending lead byte or 0x8E.
static void lt_euc_stage(lcont_t *lcont, int c)
{
    if (lcont->char0 == 0x8E) {
        lt_putchar_sink(lcont, lcont->font1, c, lcont->b_vertical_ank);
        lcont->char0 = 0;
    } else if (lcont->char0 == 0) {
        if (c <= 0x7F)
            lt_putchar_sink(lcont, lcont->font1, c & 0x7F, lcont->b_vertical_ank);
        else
            lcont->char0 = c;
    } else {
        int code = (lcont->char0 & 0x7F) * 256 + (c & 0x7F);
        lt_putchar_sink(lcont, lcont->font2, code, lcont->b_vertical);
        lcont->char0 = 0;
    }
}

static void lt_draw_default_char(lcont_t *lcont)
{
    lt_putchar_sink(lcont, lcont->font2, lt_default_char_code, lcont->b_vertical);
}

// The length of a UTF-8 sequence from its first byte; 0 for a byte that
// cannot start one (a continuation byte, C0, C1, F5 to FF).
static int utf8_sequence_length(int c)
{
    if (c < 0x80)
        return 1;
    if (c >= 0xC2 && c <= 0xDF)
        return 2;
    if (c >= 0xE0 && c <= 0xEF)
        return 3;
    if (c >= 0xF0 && c <= 0xF4)
        return 4;
    return 0;
}

// The code point of one complete UTF-8 sequence whose bytes the UTF-8 stage
// has checked, or -1 for an overlong form, a surrogate or a value beyond
// U+10FFFF.
static long utf8_code_point(const unsigned char *seq, int len)
{
    static const unsigned lead_bits[5] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    static const long smallest[5] = {0, 0, 0x80, 0x800, 0x10000};
    long cp = seq[0] & lead_bits[len];
    for (int i = 1; i < len; i++)
        cp = cp << 6 | (seq[i] & 0x3F);
    if (cp < smallest[len] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
        return -1;
    return cp;
}

// The Unicode font, loaded at the first character that needs it. When it
// does not open, the run goes on without it (font3 becomes null), so that
// a sign without that font still shows every Japanese character. A font
// that says it is indexed otherwise (a JIS font named by mistake) would
// draw wrong glyphs, so it ends the run.
static GuFont *lt_unicode_font(lcont_t *lcont)
{
    GuFont *font = lcont->font3;
    if (font == nullptr || font->bOpened)
        return font;
    bool opened = guFontTryOpen(font);
    if (f_v != 0)
        fprintf(stderr, opened ? "Unicode font: %s\n" : "Unicode font: none (%s not found)\n", font->filename);
    if (!opened) {
        lcont->font3 = nullptr;
        return nullptr;
    }
    std::string registry = guFontCharsetRegistry(font);
    if (!registry.empty() && strcasecmp(registry.c_str(), "ISO10646") != 0)
        nabort("%s is no Unicode font: its CHARSET_REGISTRY is \"%s\", not \"ISO10646\"", font->filename,
               registry.c_str());
    return font;
}

// Draws a character without a JIS form from the Unicode font by its code
// point, at the glyph's own width. A glyph wider than 8 dots counts as full
// width and follows the Kanji font's vertical flag, a narrower one the ANK
// font's. A code point that the font lacks (or any, without the font) draws
// the Kanji font's default character.
static void lt_draw_unicode(lcont_t *lcont, long cp)
{
    GuFont *font = cp < 0 ? nullptr : lt_unicode_font(lcont);
    if (font == nullptr || !guFontHasGlyph(font, static_cast<uint32>(cp))) {
        lt_draw_default_char(lcont);
        return;
    }
    GuGlyph glyph;
    guFontGlyph(font, static_cast<uint32>(cp), &glyph);
    int vertical = glyph.width > 8 ? lcont->b_vertical : lcont->b_vertical_ank;
    lt_putchar_sink(lcont, font, static_cast<int>(cp), vertical);
}

// Converts one complete UTF-8 sequence to EUC-JP and draws it as the EUC-JP
// stage does, so that Japanese keeps the glyphs of the Japanese fonts; a
// character without a JIS X 0208 or JIS X 0201 form comes from the Unicode
// font, and an overlong or surrogate sequence draws the Kanji font's
// default character.
static void lt_utf8_draw(lcont_t *lcont, const unsigned char *seq, int len)
{
    unsigned char euc[2];
    int n = host_utf8_to_euc(seq, len, euc);
    if (n == 0) {
        lt_draw_unicode(lcont, utf8_code_point(seq, len));
        return;
    }
    lcont->char0 = 0;
    for (int i = 0; i < n; i++)
        lt_euc_stage(lcont, euc[i]);
    lcont->char0 = 0;
}

// The UTF-8 stage: collects the bytes of one sequence in the context record.
// A byte that breaks off a sequence draws one default character for the
// broken part and then starts afresh.
static void lt_utf8_stage(lcont_t *lcont, int c)
{
    if (lcont->utf8_len > 0) {
        if (c >= 0x80 && c <= 0xBF) {
            lcont->utf8_seq[lcont->utf8_len++] = static_cast<unsigned char>(c);
            if (lcont->utf8_len == lcont->utf8_need) {
                int len = lcont->utf8_len;
                lcont->utf8_len = 0;
                lt_utf8_draw(lcont, lcont->utf8_seq, len);
            }
            return;
        }
        lcont->utf8_len = 0;
        lt_draw_default_char(lcont);
    }
    if (c < 0x80) {
        lt_putchar_sink(lcont, lcont->font1, c, lcont->b_vertical_ank);
        return;
    }
    int need = utf8_sequence_length(c);
    if (need == 0) {
        lt_draw_default_char(lcont);
        return;
    }
    lcont->utf8_seq[0] = static_cast<unsigned char>(c);
    lcont->utf8_len = 1;
    lcont->utf8_need = need;
}

static void lt_keep_message(lcont_t *lcont, const uint16_t *words, int n);

// The gap where a line ends, part of the line's message.
static void lt_put_gap(lcont_t *lcont)
{
    static const uint16_t blank[gap_max] = {};
    lt_keep_message(lcont, blank, lcont->gap);
    lt_put_blank(lcont, lcont->gap);
}

void lt_putc(lcont_t *lcont, int c)
{
    if (c == 0x0D)
        return;
    if (c == 0x0A) {
        if (nl == 0) {
            nl = 1;
            lt_put_gap(lcont);
            return;
        }
        c = 0x20;
    } else {
        nl = 0;
    }
    c &= 0xFF;

    if (lcont->encoding == Enc_UTF8) {
        lt_utf8_stage(lcont, c);
        return;
    }
    if (lcont->encoding == Enc_SJIS) {
        if (lcont->char0 > 0) {
            sjis2euc(lcont->char0, c, &lcont->char0, &c);
        } else if ((c >= 0x80 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC)) {
            lcont->char0 = c;
            return;
        } else if (c > 0x80) {
            lcont->char0 = 0x8E;
        }
    }
    lt_euc_stage(lcont, c);
}

void lt_puts(lcont_t *lcont, const char *str)
{
    lt_reset_char(lcont);
    for (const char *p = str; *p != '\0'; p++)
        lt_putc(lcont, static_cast<signed char>(*p));
}

// One character of a Unicode word, `len` bytes of UTF-8 (0 for a malformed
// sequence). Its Shift JIS or EUC-JP bytes go to lt_putc as if they had
// been read from a text in that encoding. A character without such a form
// (the cent sign has none in Windows' Shift JIS, e acute none in either) is
// drawn as UTF-8 input draws it: by its EUC-JP form if it has one, else
// from the Unicode font or as the Kanji font's default character; never as
// a stand-in such as '?'.
static void lt_unicode_char(lcont_t *lcont, const unsigned char *seq, int len)
{
    unsigned char bytes[2];
    int n = 0;
    if (len > 0)
        n = lcont->encoding == Enc_SJIS ? host_utf8_to_sjis(seq, len, bytes) : host_utf8_to_euc(seq, len, bytes);
    for (int i = 0; i < n; i++)
        lt_putc(lcont, bytes[i]);
    if (n > 0)
        return;
    nl = 0; // as the bytes of any character but CR and LF do
    if (len > 0)
        lt_utf8_draw(lcont, seq, len);
    else
        lt_draw_default_char(lcont);
}

void lt_puts_unicode(lcont_t *lcont, const char *word)
{
    if (lcont->encoding == Enc_UTF8) {
        lt_puts(lcont, word);
        return;
    }
    lt_reset_char(lcont);
    const unsigned char *p = reinterpret_cast<const unsigned char *>(word);
    while (*p != '\0') {
        int need = utf8_sequence_length(*p);
        int have = 1;
        while (have < need && p[have] >= 0x80 && p[have] <= 0xBF)
            have++;
        // A malformed sequence draws one default character, as in UTF-8 input.
        lt_unicode_char(lcont, p, need != 0 && have == need ? need : 0);
        p += have;
    }
}

// ---------------------------------------------------------------------------
// Display run

// The display run polls the board this far apart; the scroll-end wait gives
// up after this many polls.
static const int lt_poll_ms = 100;
static const int lt_scroll_end_polls = 100;

// Reads the free space from the data line of a reply ("D %d"). Returns 1
// with the number, 0 when text that is no number follows the "D", and -1
// when the reply is empty or holds only blanks after the "D".
static int lt_scan_reply(const char *res, int *value)
{
    if (res[0] != 'D')
        return res[0] == '\0' ? -1 : 0;
    const char *p = res + 1;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        p++;
    if (*p == '\0')
        return -1;
    return ntScanInt(p, value) ? 1 : 0;
}

// The reply to "sc_mode" says that no scroll runs: 0 (none started) or 1
// (the last column has left).
static bool lt_scroll_ended(const char *res)
{
    int mode;
    return lt_scan_reply(res, &mode) == 1 && (mode == 0 || mode == 1);
}

void lt_setup(lcont_t *lcont)
{
    // The module count and the reverse setting go with a line feed of their
    // own before the carriage return that every command gets.
    sio_cmd(&lcont->scont, "echo 0");
    sio_cmd(&lcont->scont, "set scmode_div %d", lcont->div);
    sio_cmd(&lcont->scont, "lm_bright %d", lcont->bright);
    sio_cmd(&lcont->scont, "set cmodule %d\n", lcont->cmodule);
    sio_cmd(&lcont->scont, "set led_reverse %d\n", lcont->b_led_reverse);
}

void lt_open(lcont_t *lcont)
{
    lcont->nol = 0;
    if (lcont->no_out)
        return;
    if (lcont->b_rom_write) {
        sio_cmd(&lcont->scont, "rom_format");
    } else if (lcont->no_scroll) {
        sio_cmd(&lcont->scont, "sc_clear");
    } else {
        sio_cmd(&lcont->scont, "sc_clear");
        sio_cmd(&lcont->scont, "sc_scroll");
    }
}

// Polls without room before the flow control asks whether the board still
// scrolls: about a second at lt_poll_ms each.
const int lt_polls_per_check = 10;

void lt_waitH8(lcont_t *lcont, int length)
{
    for (int polls = 1; lcont->buf_left < length; polls++) {
        host_sleep_ms(lt_poll_ms);
        int value;
        if (lt_scan_reply(sio_cmd(&lcont->scont, "sc_data"), &value) == 1)
            lcont->buf_left = value;
        if (f_v > 1)
            fprintf(stderr, "buf_left = %d\n", lcont->buf_left);
        if (lcont->buf_left < length && polls % lt_polls_per_check == 0)
            lt_check_board(lcont);
    }
}

// A board makes room only by scrolling. After a power cycle it runs no
// scroll ("sc_mode" gives 0) and takes data into a still picture that is
// never shown, and then reports no room for ever.
bool lt_check_board(lcont_t *lcont)
{
    if (lcont->no_out || lcont->b_rom_write || lcont->no_scroll)
        return false;
    if (!lt_scroll_ended(sio_cmd(&lcont->scont, "sc_mode")))
        return false;
    if (f_v >= 0)
        fprintf(stderr, "the board has lost its settings (switched off and on?): setting it up again\n");
    lt_setup(lcont);
    lt_open(lcont);
    return true;
}

// Sends words[0..n-1] in as many data commands as their text needs, each
// after the flow-control wait for its own words. A glyph without words still
// sends one command, whose reply gives the free space.
static void lt_send_words(lcont_t *lcont, const uint16_t *words, int n)
{
    const char *head = lcont->b_rom_write ? "rom_dwrite" : "sc_data";
    const int head_len = static_cast<int>(strlen(head));
    int i = 0;
    do {
        char cmd[sio_cmd_max + 1];
        memcpy(cmd, head, head_len + 1);
        int len = head_len;
        int first = i;
        while (i < n) {
            char word[8];
            int wlen = snprintf(word, sizeof word, " %x", static_cast<unsigned>(words[i]));
            if (len + wlen > sio_cmd_max)
                break;
            memcpy(cmd + len, word, wlen + 1);
            len += wlen;
            i++;
        }
        if (!lcont->no_scroll)
            lt_waitH8(lcont, i - first);
        int value;
        int scanned = lt_scan_reply(sio_cmd(&lcont->scont, "%s", cmd), &value);
        if (scanned == 1)
            lcont->buf_left = value;
        else if (scanned == 0)
            lcont->buf_left = 0;
    } while (i < n);
}

void lt_putchar(lcont_t *lcont, GuFont *font, int c, int bVert)
{
    GuGlyph glyph;
    guFontGlyph(font, static_cast<uint32>(c), &glyph);
    uint16_t words[lt_glyph_words_max];
    int n = bVert ? lt_get_glyph_bitmap_vertical(&glyph, words, lt_glyph_words_max)
                  : lt_get_glyph_bitmap(&glyph, words, lt_glyph_words_max);
    if (!lcont->no_out)
        lt_send_words(lcont, words, n);
    lcont->nol += n;
    lt_keep_message(lcont, words, n);
}

// Columns that go out by themselves, not as a glyph's, go in pieces of at
// most a glyph's 16 words, so that each fits any board's buffer.
const int lt_piece_words = 16;

static void lt_put_columns(lcont_t *lcont, const uint16_t *words, int n)
{
    for (int i = 0; i < n && !lcont->no_out; i += lt_piece_words)
        lt_send_words(lcont, words + i, std::min(lt_piece_words, n - i));
    lcont->nol += n;
}

void lt_put_blank(lcont_t *lcont, int n)
{
    static const uint16_t blank[lt_piece_words] = {};
    for (int i = 0; i < n; i += lt_piece_words)
        lt_put_columns(lcont, blank, std::min(lt_piece_words, n - i));
}

// The latest message of a live feed. `ended`: the input has paused since its
// last column, so the next column starts a new message.
static struct {
    std::vector<uint16_t> words;
    bool ended = false;
} lt_message;

static void lt_keep_message(lcont_t *lcont, const uint16_t *words, int n)
{
    if (!lcont->b_stdin || lcont->idle == Idle_Stay || n <= 0)
        return;
    if (lt_message.ended) {
        lt_message.words.clear();
        lt_message.ended = false;
    }
    int room = lt_message_max - static_cast<int>(lt_message.words.size());
    lt_message.words.insert(lt_message.words.end(), words, words + std::min(n, room));
}

// The sign's width: LED modules of 32 columns each (a count beyond the
// board's own limit taken as that limit).
static int lt_sign_columns(const lcont_t *lcont)
{
    const int module_columns = 32, modules_max = 64;
    return std::min(std::max(lcont->cmodule, 1), modules_max) * module_columns;
}

void lt_message_end(lcont_t *lcont)
{
    if (lt_message.ended || lt_message.words.empty())
        return;
    lt_message.ended = true;
    lt_put_blank(lcont, lt_sign_columns(lcont));
}

bool lt_have_message()
{
    return !lt_message.words.empty();
}

void lt_repeat_message(lcont_t *lcont, const std::function<bool()> &input_came)
{
    const std::vector<uint16_t> &m = lt_message.words;
    int n = static_cast<int>(m.size());
    int sent = 0;
    while (sent < n && !input_came()) {
        int piece = std::min(lt_piece_words, n - sent);
        lt_put_columns(lcont, m.data() + sent, piece);
        sent += piece;
    }
    if (sent > 0)
        lt_put_blank(lcont, lt_sign_columns(lcont));
}

void lt_close(lcont_t *lcont)
{
    if (lcont->no_out)
        return;
    if (lcont->b_rom_write) {
        sio_cmd(&lcont->scont, "rom_dclose");
        sio_cmd(&lcont->scont, "rom_cwrite no comment");
        sio_cmd(&lcont->scont, "rom_set speed %d", lcont->div);
        sio_cmd(&lcont->scont, "rom_set bright %d", lcont->bright);
        sio_cmd(&lcont->scont, "rom_set led_reverse %d", lcont->b_led_reverse);
    } else if (lcont->no_scroll) {
        sio_cmd(&lcont->scont, "sc_show");
    } else {
        sio_cmd(&lcont->scont, "sc_end");
    }
}

void lt_wait_scroll_end(lcont_t *lcont)
{
    for (int poll = 0; poll < lt_scroll_end_polls; poll++) {
        const char *res = sio_cmd(&lcont->scont, "sc_mode");
        if (f_v > 1)
            fprintf(stderr, "sc_mode:%s", res);
        if (lt_scroll_ended(res))
            return;
        host_sleep_ms(lt_poll_ms);
    }
}
