// Display output: decoding the input bytes into characters, and the display
// run that sends each character's column words to the board with flow
// control.
#include "ltio.h"

#include <strings.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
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

void (*lt_putchar_sink)(lcont_t *lcont, GuFont *font, int c, int bVert, const GuGlyph *glyph) = lt_putchar;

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
    // Binary on every host: the decoder drops CR itself, and text mode on
    // Windows would turn the bytes of UTF-16 text into other ones.
    FILE *fp = fopen(name, "rb");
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
        lt_putchar_sink(lcont, lcont->font1, c, lcont->b_vertical_ank, nullptr);
        lcont->char0 = 0;
    } else if (lcont->char0 == 0) {
        if (c <= 0x7F)
            lt_putchar_sink(lcont, lcont->font1, c & 0x7F, lcont->b_vertical_ank, nullptr);
        else
            lcont->char0 = c;
    } else {
        int code = (lcont->char0 & 0x7F) * 256 + (c & 0x7F);
        lt_putchar_sink(lcont, lcont->font2, code, lcont->b_vertical, nullptr);
        lcont->char0 = 0;
    }
}

static void lt_draw_default_char(lcont_t *lcont)
{
    lt_putchar_sink(lcont, lcont->font2, lt_default_char_code, lcont->b_vertical, nullptr);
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
    if (f_v > 0)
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
    GuGlyph glyph;
    if (font == nullptr || !guFontFindGlyph(font, static_cast<uint32>(cp), &glyph)) {
        lt_draw_default_char(lcont);
        return;
    }
    int vertical = glyph.width > 8 ? lcont->b_vertical : lcont->b_vertical_ank;
    lt_putchar_sink(lcont, font, static_cast<int>(cp), vertical, &glyph);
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

// ---- The warning that the text is in another encoding --------------------
// Given once a run, at the first sign of it; the text is drawn as before.

static void lt_warn_once(lcont_t *lcont, const std::string &text)
{
    if (lcont->enc_warned != 0)
        return;
    lcont->enc_warned = 1;
    fprintf(stderr, "warning: %s\n", text.c_str());
}

// Whether bytes could be Shift JIS text (or EUC-JP text): each byte in its
// place, the last character possibly cut short.
static bool lt_could_be_sjis(const unsigned char *b, int n)
{
    for (int i = 0; i < n; i++) {
        if (b[i] < 0x80 || (b[i] >= 0xA1 && b[i] <= 0xDF))
            continue;
        if (!((b[i] >= 0x81 && b[i] <= 0x9F) || (b[i] >= 0xE0 && b[i] <= 0xFC)))
            return false;
        if (++i < n && !((b[i] >= 0x40 && b[i] <= 0x7E) || (b[i] >= 0x80 && b[i] <= 0xFC)))
            return false;
    }
    return true;
}

static bool lt_could_be_euc(const unsigned char *b, int n)
{
    for (int i = 0; i < n; i++) {
        if (b[i] < 0x80)
            continue;
        if (b[i] != 0x8E && (b[i] < 0xA1 || b[i] > 0xFE))
            return false;
        int last = b[i] == 0x8E ? 0xDF : 0xFE; // 0x8E: a half-width katakana
        if (++i < n && (b[i] < 0xA1 || b[i] > last))
            return false;
    }
    return true;
}

// UTF-8 input met `seen`, bytes that are no UTF-8 character.
static void lt_warn_not_utf8(lcont_t *lcont, const unsigned char *seen, int n)
{
    if (lcont->enc_warned != 0)
        return;
    std::string text = "the text is not UTF-8 (bytes";
    for (int i = 0; i < n; i++) {
        char hex[4];
        snprintf(hex, sizeof hex, " %02X", seen[i]);
        text += hex;
    }
    bool sjis = lt_could_be_sjis(seen, n), euc = lt_could_be_euc(seen, n);
    if (sjis && euc)
        text += "); -e sjis reads it as Shift JIS, -e euc as EUC-JP";
    else if (sjis || euc)
        text += sjis ? "); -e sjis reads it as Shift JIS" : "); -e euc reads it as EUC-JP";
    else
        text += "), nor Shift JIS or EUC-JP; such bytes are drawn as the default character";
    lt_warn_once(lcont, text);
}

// Shift JIS input is checked beside the decoder for being UTF-8 as well:
// a text that is UTF-8 throughout, with characters beyond ASCII, is
// certainly no Shift JIS that someone meant.
static void lt_u8check_reset(lcont_t *lcont)
{
    lcont->u8_len = 0;
    lcont->u8_multi = 0;
}

static void lt_u8check_byte(lcont_t *lcont, int c)
{
    if (lcont->encoding != Enc_SJIS || lcont->u8_multi < 0)
        return;
    c &= 0xFF;
    if (lcont->u8_len == 0) {
        lcont->u8_need = utf8_sequence_length(c);
        if (lcont->u8_need == 1)
            return;
        if (lcont->u8_need == 0) {
            lcont->u8_multi = -1;
            return;
        }
    } else if (c < 0x80 || c > 0xBF) {
        lcont->u8_multi = -1;
        return;
    }
    lcont->u8_seq[lcont->u8_len++] = static_cast<unsigned char>(c);
    if (lcont->u8_len < lcont->u8_need)
        return;
    long cp = utf8_code_point(lcont->u8_seq, lcont->u8_len);
    lcont->u8_len = 0;
    if (cp < 0)
        lcont->u8_multi = -1;
    else if (lcont->u8_multi++ == 0)
        lcont->u8_first = cp;
}

// At the end of a text: one that was UTF-8 throughout gets the warning.
static void lt_u8check_end(lcont_t *lcont)
{
    if (lcont->encoding == Enc_SJIS && lcont->u8_multi > 0 && lcont->u8_len == 0) {
        char text[120];
        snprintf(text, sizeof text, "the text is UTF-8 (%ld multi-byte characters, the first U+%04lX); -e utf8 reads it",
                 lcont->u8_multi, lcont->u8_first);
        lt_warn_once(lcont, text);
    }
    lt_u8check_reset(lcont);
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
                if (utf8_code_point(lcont->utf8_seq, len) < 0)
                    lt_warn_not_utf8(lcont, lcont->utf8_seq, len);
                lt_utf8_draw(lcont, lcont->utf8_seq, len);
            }
            return;
        }
        unsigned char seen[4];
        memcpy(seen, lcont->utf8_seq, lcont->utf8_len);
        seen[lcont->utf8_len] = static_cast<unsigned char>(c);
        lt_warn_not_utf8(lcont, seen, lcont->utf8_len + 1);
        lcont->utf8_len = 0;
        lt_draw_default_char(lcont);
    }
    if (c < 0x80) {
        lt_putchar_sink(lcont, lcont->font1, c, lcont->b_vertical_ank, nullptr);
        return;
    }
    int need = utf8_sequence_length(c);
    if (need == 0) {
        unsigned char seen = static_cast<unsigned char>(c);
        lt_warn_not_utf8(lcont, &seen, 1);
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

// The line rules of every encoding: CR is dropped, a line feed only noted,
// and a second one in a row becomes a blank; the first one puts the
// gap. Returns false when the byte
// has been used up by them.
static bool lt_line_byte(lcont_t *lcont, int *c)
{
    if (*c == 0x0D)
        return false;
    if (*c == 0x0A) {
        if (nl == 0) {
            nl = 1;
            lt_put_gap(lcont);
            return false;
        }
        *c = 0x20;
    } else {
        nl = 0;
    }
    *c &= 0xFF;
    return true;
}

void lt_putc(lcont_t *lcont, int c)
{
    if (!lt_line_byte(lcont, &c))
        return;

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
    lt_u8check_reset(lcont);
    for (const char *p = str; *p != '\0'; p++) {
        lt_u8check_byte(lcont, *p);
        lt_putc(lcont, static_cast<signed char>(*p));
    }
    lt_u8check_end(lcont);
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

// ---- Reading a text --------------------------------------------------------

lt_mark_t lt_read_mark(FILE *fp, bool utf8, unsigned char held[2], int *n_held)
{
    static const struct {
        unsigned char bytes[3];
        int len;
        lt_mark_t kind;
    } marks[] = {{{0xFF, 0xFE}, 2, LT_MARK_UTF16LE}, {{0xFE, 0xFF}, 2, LT_MARK_UTF16BE}, {{0xEF, 0xBB, 0xBF}, 3, LT_MARK_UTF8}};
    int count = utf8 ? 3 : 2;
    unsigned char got[3];
    int n = 0;
    int c;
    // Each byte read extends a start of some mark, or is put back; no mark
    // is longer than 3, so at most 2 bytes are held.
    while ((c = getc(fp)) != EOF) {
        got[n] = static_cast<unsigned char>(c);
        bool extends = false;
        for (int m = 0; m < count; m++) {
            if (n < marks[m].len && memcmp(got, marks[m].bytes, n + 1) == 0) {
                if (n + 1 == marks[m].len)
                    return marks[m].kind;
                extends = true;
            }
        }
        if (!extends) {
            ungetc(c, fp);
            break;
        }
        n++;
    }
    memcpy(held, got, n);
    *n_held = n;
    return LT_MARK_NONE;
}

long lt_utf16_unit(FILE *fp, bool big_endian)
{
    int b0 = getc(fp);
    if (b0 == EOF)
        return lt_utf16_end;
    int b1 = getc(fp);
    if (b1 == EOF)
        return lt_utf16_odd;
    return big_endian ? b0 << 8 | b1 : b1 << 8 | b0;
}

// The UTF-8 form of a code point up to U+10FFFF that is no surrogate.
static int utf8_encode(long cp, unsigned char *out)
{
    if (cp < 0x80) {
        out[0] = static_cast<unsigned char>(cp);
        return 1;
    }
    int len = cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
    static const unsigned char lead[5] = {0, 0, 0xC0, 0xE0, 0xF0};
    for (int i = len - 1; i > 0; i--, cp >>= 6)
        out[i] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    out[0] = static_cast<unsigned char>(lead[len] | cp);
    return len;
}

int lt_utf16_to_utf8(long unit, unsigned *high, unsigned char out[4])
{
    bool is_high = unit >= 0xD800 && unit <= 0xDBFF;
    bool is_low = unit >= 0xDC00 && unit <= 0xDFFF;
    int n = 0;
    if (*high != 0) {
        long pending = *high;
        *high = 0;
        if (is_low)
            return utf8_encode(0x10000 + ((pending - 0xD800) << 10) + (unit - 0xDC00), out);
        out[n++] = lt_utf16_bad;
    }
    if (unit == lt_utf16_end)
        return n;
    if (is_high) {
        *high = static_cast<unsigned>(unit);
        return n;
    }
    if (unit < 0 || unit > 0xFFFF || is_low) {
        out[n++] = lt_utf16_bad;
        return n;
    }
    return n + utf8_encode(unit, out + n);
}

// UTF-16 text after its mark: each code unit's UTF-8 bytes go through the
// line rules to the UTF-8 stage, whatever the input encoding, and a unit
// that is no part of a character draws the default character.
static void lt_feed_utf16(lcont_t *lcont, FILE *fp, const std::function<bool()> &go_on)
{
    for (;;) {
        long unit = lt_utf16_unit(fp, lcont->utf16 == 2);
        unsigned char bytes[4];
        int n = lt_utf16_to_utf8(unit, &lcont->utf16_high, bytes);
        for (int i = 0; i < n; i++) {
            int c = bytes[i];
            if (c == lt_utf16_bad) {
                nl = 0;
                lt_draw_default_char(lcont);
            } else if (lt_line_byte(lcont, &c)) {
                lt_utf8_stage(lcont, c);
            }
        }
        if (unit < 0 || !go_on())
            return;
    }
}

// A byte of the text in the input encoding.
static void lt_feed_byte(lcont_t *lcont, int c)
{
    lt_u8check_byte(lcont, c);
    lt_putc(lcont, c);
}

// Feeds the text that follows a start which only looked like a mark: the
// bytes held, then the byte that lt_read_mark put back, read again at once
// so that nothing waits in the stream's own buffer while `go_on` looks at
// the input (a live feed asks whether more has come). Returns false when
// `go_on` stopped the input; the byte put back is then unread again.
static bool lt_feed_after_mark(lcont_t *lcont, FILE *fp, const unsigned char *held, int n_held,
                               const std::function<bool()> &go_on)
{
    int next = getc(fp);
    for (int i = 0; i < n_held; i++) {
        lt_feed_byte(lcont, held[i]);
        if (!go_on()) {
            if (next != EOF)
                ungetc(next, fp);
            return false;
        }
    }
    if (next == EOF)
        return true;
    lt_feed_byte(lcont, next);
    return go_on();
}

void lt_feed_stream(lcont_t *lcont, FILE *fp, bool at_start, const std::function<bool()> &go_on)
{
    if (at_start) {
        lt_u8check_reset(lcont);
        unsigned char held[2];
        int n_held = 0;
        lt_mark_t mark = lt_read_mark(fp, lcont->encoding == Enc_UTF8, held, &n_held);
        lcont->utf16 = mark == LT_MARK_UTF16LE ? 1 : mark == LT_MARK_UTF16BE ? 2 : 0;
        lcont->utf16_high = 0;
        if (mark == LT_MARK_NONE && !lt_feed_after_mark(lcont, fp, held, n_held, go_on))
            return;
    }
    if (lcont->utf16 != 0) {
        lt_feed_utf16(lcont, fp, go_on);
        return;
    }
    int c;
    while ((c = getc(fp)) != EOF) {
        lt_feed_byte(lcont, c);
        if (!go_on())
            return;
    }
    lt_u8check_end(lcont);
}

bool lt_feed_text_file(lcont_t *lcont, const char *name, const std::function<bool()> &go_on)
{
    FILE *fp = lt_open_text(name);
    if (fp == nullptr)
        return false;
    lt_reset_char(lcont);
    lt_feed_stream(lcont, fp, true, go_on);
    fclose(fp);
    return true;
}

// ---------------------------------------------------------------------------
// Display run

// The display run polls the board this far apart. The scroll-end wait
// gives a board whose reply says nothing of the scroll this many polls, and
// a board that says it is scrolling as many more as the columns can take at
// a unit of lt_scroll_unit_ms, a module taken as lt_module_columns wide.
static const int lt_poll_ms = 100;
static const int lt_scroll_end_polls = 100;
static const int lt_scroll_unit_ms = 50;
static const int lt_module_columns = 32;

// Reads the free space from the data line of a reply ("D %d"). Returns 1
// with the number, 0 when text that is no number follows the "D", and -1
// when the reply is empty or holds only blanks after the "D".
static int lt_scan_reply(const char *res, int *value)
{
    const char *p = sio_reply_fields(res);
    if (p == nullptr)
        return res[0] == '\0' ? -1 : 0;
    return sio_reply_int(&p, "", value);
}

// The reply to "sc_mode" says that no scroll runs: 0 (none started) or 1
// (the last column has left).
static bool lt_scroll_ended(const char *res)
{
    int mode;
    return lt_scan_reply(res, &mode) == 1 && (mode == 0 || mode == 1);
}

// The board answers a value that it does not take with an "E" line and
// keeps its old setting. The run goes on, but says so at every verbosity,
// with the option or key that set the value (`from`, or the default's key).
static void lt_warn_if_refused(const char *from, const char *key, int value)
{
    const char *refusal = sio_last_error();
    if (*refusal == '\0')
        return;
    std::string origin = from != nullptr ? from : std::string("the default ") + key + " " + std::to_string(value);
    fprintf(stderr, "warning: the board refused %s: %s\n", origin.c_str(), refusal);
}

void lt_setup(lcont_t *lcont)
{
    // The module count and the reverse setting go with a line feed of their
    // own before the carriage return that every command gets.
    sio_cmd(&lcont->scont, "echo 0");
    lt_warn_if_refused("echo 0", nullptr, 0);
    sio_cmd(&lcont->scont, "set scmode_div %d", lcont->div);
    lt_warn_if_refused(lcont->div_from, "speed", lcont->div);
    sio_cmd(&lcont->scont, "lm_bright %d", lcont->bright);
    lt_warn_if_refused(lcont->bright_from, "bright", lcont->bright);
    sio_cmd(&lcont->scont, "set cmodule %d\n", lcont->cmodule);
    lt_warn_if_refused(lcont->cmodule_from, "cmodule", lcont->cmodule);
    sio_cmd(&lcont->scont, "set led_reverse %d\n", lcont->b_led_reverse);
    lt_warn_if_refused(lcont->led_reverse_from, "led_reverse", lcont->b_led_reverse);
}

// Asks for the free space with a data command without words; a reply that
// gives no number leaves the figure as it was.
static void lt_poll_free_space(lcont_t *lcont)
{
    int value;
    if (lt_scan_reply(sio_cmd(&lcont->scont, "sc_data"), &value) == 1)
        lcont->buf_left = value;
}

static const char *lt_data_command(const lcont_t *lcont)
{
    return lcont->b_rom_write ? "rom_dwrite" : "sc_data";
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
        // A packed still picture counts its free columns down from the
        // cleared picture's, which the previous run's figure does not tell.
        if (lcont->b_pack)
            lt_poll_free_space(lcont);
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
        lt_poll_free_space(lcont);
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
    const char *head = lt_data_command(lcont);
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

static_assert(lcont_pack_room >= sio_cmd_max / 2, "the held words of a full data command must fit");

// The characters that words[0..n-1] take in a data command, " %x" each.
static int lt_words_text(const uint16_t *words, int n)
{
    int len = 0;
    for (int i = 0; i < n; i++)
        len += words[i] > 0xfff ? 5 : words[i] > 0xff ? 4 : words[i] > 0xf ? 3 : 2;
    return len;
}

void lt_flush(lcont_t *lcont)
{
    if (lcont->pack_n == 0)
        return;
    int n = lcont->pack_n;
    lcont->pack_n = 0;
    lcont->pack_text = 0;
    lt_send_words(lcont, lcont->pack, n);
}

// A character joins the held words while the command's text stays within
// the limit and all the words fit in the free space that the board last
// reported; otherwise the held words go out first. So a packed command
// never waits for more room than one character alone would, and a board
// whose buffer holds only a character or two still gets every column. A
// character too long for one command goes out alone, split as unpacked.
static void lt_pack_words(lcont_t *lcont, const uint16_t *words, int n)
{
    int head = static_cast<int>(strlen(lt_data_command(lcont)));
    int text = lt_words_text(words, n);
    bool joins = head + lcont->pack_text + text <= sio_cmd_max && lcont->pack_n + n <= lcont->buf_left;
    if (!joins)
        lt_flush(lcont);
    if (head + text > sio_cmd_max) {
        lt_send_words(lcont, words, n);
        return;
    }
    std::copy(words, words + n, lcont->pack + lcont->pack_n);
    lcont->pack_n += n;
    lcont->pack_text += text;
}

int lt_free_columns(const lcont_t *lcont)
{
    if (lcont->pack_n == 0)
        return lcont->buf_left;
    // What the board will report once it takes them; it reports no less
    // than 0, also when words overflow its buffer.
    return std::max(0, lcont->buf_left - lcont->pack_n);
}

void lt_putchar(lcont_t *lcont, GuFont *font, int c, int bVert, const GuGlyph *glyph)
{
    GuGlyph looked_up;
    if (glyph == nullptr) {
        guFontGlyph(font, static_cast<uint32>(c), &looked_up);
        glyph = &looked_up;
    }
    uint16_t words[lt_glyph_words_max];
    int n = bVert ? lt_get_glyph_bitmap_vertical(glyph, words, lt_glyph_words_max)
                  : lt_get_glyph_bitmap(glyph, words, lt_glyph_words_max);
    if (!lcont->no_out && lcont->b_pack)
        lt_pack_words(lcont, words, n);
    else if (!lcont->no_out)
        lt_send_words(lcont, words, n);
    lcont->nol += n;
    lt_keep_message(lcont, words, n);
}

// Columns that go out by themselves, not as a glyph's, go in pieces of at
// most a glyph's 16 words, so that each fits any board's buffer.
const int lt_piece_words = 16;

static void lt_put_columns(lcont_t *lcont, const uint16_t *words, int n)
{
    if (!lcont->no_out)
        lt_flush(lcont); // the held characters come before these columns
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
    const int modules_max = 64;
    return std::min(std::max(lcont->cmodule, 1), modules_max) * lt_module_columns;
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
    lt_flush(lcont);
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

// The polls that the columns of the run and of the whole display can take
// to scroll by at the set speed, a column every `div` units of the board's
// clock. The board does not say how long a unit is: ledsim's is 5 ms, and
// lt_scroll_unit_ms allows a board ten times as slow.
static long long lt_scroll_polls(const lcont_t *lcont)
{
    long long columns = static_cast<long long>(lcont->nol) + static_cast<long long>(lcont->cmodule) * lt_module_columns;
    long long ms = columns * std::max(lcont->div, 1) * lt_scroll_unit_ms;
    return ms / lt_poll_ms + 1;
}

void lt_wait_scroll_end(lcont_t *lcont)
{
    // While the board says it is scrolling (a number other than 0 and 1),
    // the wait lasts as long as the text can take, plus the ten seconds of
    // polls that are all a reply which says nothing of the scroll gets.
    const long long scrolling_polls = lt_scroll_polls(lcont);
    long long quiet = 0, scrolling = 0;
    while (quiet < lt_scroll_end_polls && scrolling < scrolling_polls + lt_scroll_end_polls) {
        const char *res = sio_cmd(&lcont->scont, "sc_mode");
        if (f_v > 1)
            fprintf(stderr, "sc_mode:%s", res);
        int mode;
        bool numbered = lt_scan_reply(res, &mode) == 1;
        if (numbered && (mode == 0 || mode == 1))
            return;
        if (numbered)
            scrolling++;
        else
            quiet++;
        host_sleep_ms(lt_poll_ms);
    }
}
