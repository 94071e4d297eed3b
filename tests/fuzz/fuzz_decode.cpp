// libFuzzer target: text bytes in each encoding through the decoder, the
// glyph lookup with Debian's fonts and the column words, to a stand-in
// board that records every command and answers each with ample free space.
// Checked: every character request is in range, every command is a data
// command the board can take, and once the run is closed, every command has
// had its reply and the board has exactly the columns that the display run
// counted.
//
// First input byte: bits 0-1 the encoding (0 EUC-JP, 1 Shift JIS, 2 and 3
// UTF-8), bit 2 vertical Kanji, bit 3 vertical ANK, bit 4 no scroll, bit 5
// the text as NUL-separated words through lt_puts (else byte by byte
// through lt_putc), bit 6 a line feed pending from earlier text. The rest is
// the text.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "guFont.h"
#include "ltio.h"

#ifndef FUZZ_FONT_DIR
#define FUZZ_FONT_DIR "/usr/share/fonts/X11/misc"
#endif

namespace {

GuFont *ank_font = nullptr;
GuFont *kanji_font = nullptr;
GuFont *unicode_font = nullptr; // Unifont, from xfonts-unifont

// Answers every command at once with a data line and "Ok", and keeps the
// column words of the data commands.
struct RecordingBoard : FuzzPort {
    std::string command;
    std::string reply;
    size_t words = 0;

    void write(const char *bytes, int len) override
    {
        for (int i = 0; i < len; i++) {
            if (bytes[i] != '\r') {
                command += bytes[i];
                continue;
            }
            take(command);
            command.clear();
            reply += "D 256\r\nOk\r\n";
        }
    }
    int read(char *buf, int room) override
    {
        int n = static_cast<int>(std::min(reply.size(), static_cast<size_t>(room)));
        memcpy(buf, reply.data(), static_cast<size_t>(n));
        reply.erase(0, static_cast<size_t>(n));
        return n;
    }
    // A command of at most 127 bytes: "sc_data" and words of 1 to 4 lower
    // case hexadecimal digits without leading zeros, one blank before each;
    // or the end of the run.
    void take(const std::string &cmd)
    {
        static const std::string head = "sc_data";
        if (cmd == "sc_end" || cmd == "sc_show")
            return;
        if (cmd.size() > 127 || cmd.compare(0, head.size(), head) != 0)
            abort();
        size_t i = head.size();
        while (i < cmd.size()) {
            if (cmd[i++] != ' ')
                abort();
            size_t start = i;
            while (i < cmd.size() && cmd[i] != ' ') {
                if (!((cmd[i] >= '0' && cmd[i] <= '9') || (cmd[i] >= 'a' && cmd[i] <= 'f')))
                    abort();
                i++;
            }
            size_t len = i - start;
            if (len < 1 || len > 4 || (len > 1 && cmd[start] == '0'))
                abort();
            words++;
        }
    }
};

// Checks each character that the decoder asks for, then draws it.
void checked_putchar(lcont_t *lcont, GuFont *font, int c, int bVert, const GuGlyph *found)
{
    if ((found != nullptr) != (font == unicode_font))
        abort();
    if (font == ank_font) {
        if (c < 0 || c > 0xFF || bVert != lcont->b_vertical_ank)
            abort();
    } else if (font == kanji_font) {
        if ((c < 0 || c > 0x7F7F) && c != lt_default_char_code)
            abort();
        if (bVert != lcont->b_vertical)
            abort();
    } else if (font == unicode_font) {
        // A code point of the font's own, never one with a JIS form.
        if (c < 0x80 || c > 0xFFFF || !guFontHasGlyph(font, static_cast<uint32>(c)))
            abort();
        if (lcont->encoding != Enc_UTF8)
            abort();
        GuGlyph glyph;
        guFontGlyph(font, static_cast<uint32>(c), &glyph);
        if (bVert != (glyph.width > 8 ? lcont->b_vertical : lcont->b_vertical_ank) || found->bitmap != glyph.bitmap)
            abort();
    } else {
        abort();
    }
    lt_putchar(lcont, font, c, bVert, found);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    const char *dir = getenv("FUZZ_FONT_DIR");
    if (dir == nullptr)
        dir = FUZZ_FONT_DIR;
    ank_font = guFontNew(dir, "8x16rk.pcf.gz");
    kanji_font = guFontNew(dir, "jiskan16.pcf.gz");
    unicode_font = guFontNew(dir, "unifont.pcf.gz");
    guFontOpen(ank_font);
    guFontOpen(kanji_font);
    guFontOpen(unicode_font);
    lt_putchar_sink = checked_putchar;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    int flags = data[0];
    lcont_t lcont;
    memset(&lcont, 0, sizeof lcont);
    lcont.encoding = (flags & 3) == 0 ? Enc_EUC : (flags & 3) == 1 ? Enc_SJIS : Enc_UTF8;
    lcont.b_vertical = flags >> 2 & 1;
    lcont.b_vertical_ank = flags >> 3 & 1;
    lcont.no_scroll = flags >> 4 & 1;
    lcont.font1 = ank_font;
    lcont.font2 = kanji_font;
    lcont.font3 = unicode_font;
    lcont.buf_left = 256;
    lcont.scont.comHandle = fuzz_port_fd();
    lt_set_newline_state(flags >> 6 & 1);

    RecordingBoard board;
    fuzz_set_port(&board);
    fuzz_begin_input();
    const char *text = reinterpret_cast<const char *>(data + 1);
    size_t len = size - 1;
    if (flags & 0x20) {
        std::string words(text, len); // each word ends at a NUL or the end
        for (size_t at = 0; at <= words.size(); at += strlen(words.c_str() + at) + 1)
            lt_puts(&lcont, words.c_str() + at);
    } else {
        for (size_t i = 0; i < len; i++)
            lt_putc(&lcont, static_cast<unsigned char>(text[i]));
    }
    lt_close(&lcont);
    fuzz_end_input();
    fuzz_set_port(nullptr);
    if (!board.command.empty() || !board.reply.empty())
        abort(); // every command went out whole and its reply was read
    if (board.words != static_cast<size_t>(lcont.nol))
        abort(); // columns lost or made up on the way to the board
    return 0;
}
