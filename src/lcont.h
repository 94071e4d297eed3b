// Layer 3 (decoder, display run, run-control files): uses only layers 3 to 6.
// The context record of ledtick: every setting and the running state of
// the decoder and the display run. The driver fills it, the run-control
// files set it, the decoder, the display run and the EEPROM writer use it.
#pragma once

#include "sio.h"

struct GuFont;

enum encoding_t {
    Enc_EUC = 0,
    Enc_SJIS = 1,
    Enc_UTF8 = 2, // our extension: UTF-8 input, converted to EUC-JP; what
                  // has no JIS form is drawn from the Unicode font
};

// What the sign shows while a live feed (standard input) pauses.
enum idle_t {
    Idle_Stay = 0,   // as the board leaves it: the message's last columns stand still
    Idle_Blank = 1,  // the message scrolls fully off and the sign is dark
    Idle_Repeat = 2, // the latest message scrolls again and again
};

// The longest gap, in blank columns.
const int gap_max = 4096;

struct lcont_t {
    int cmdline_message_mode; // -c: the operands are message words
    char **args;              // first operand; the list ends with a null entry
    sio_t scont;              // serial link
    int char0;                // decoder: pending lead byte, or 0x8E
    int no_out;               // count columns, send nothing
    int nol;                  // columns counted in this display run
    int buf_left;             // free columns the board last reported
    const char *font_dir;     // directory of the fonts, or null
    const char *font1_name;   // ANK font file
    const char *font2_name;   // Kanji font file
    const char *font3_name;   // Unicode font file
    GuFont *font1;            // ANK font object
    GuFont *font2;            // Kanji font object
    GuFont *font3;            // Unicode font object; null once it did not open
    encoding_t encoding;      // input encoding
    int div;                  // scroll speed divider, 1 is the fastest
    int no_scroll;            // still picture instead of scrolling
    int b_stdin;              // text from standard input
    int b_loop;               // repeat the display run without end
    int b_rom_write;          // write the text into the EEPROM
    int b_no_rcfile;          // the run-control files are not read
    int b_vertical;           // Kanji glyphs in vertical mode
    int b_vertical_ank;       // ANK glyphs in vertical mode
    int b_led_reverse;        // the board's LED reverse setting
    int cmodule;              // LED modules in the chain
    int bright;               // LED brightness
    int gap;                  // blank columns where a line ends; 0: none
    idle_t idle;              // the sign while a live feed pauses
    // UTF-8 input: the bytes of the sequence being assembled. Cleared
    // together with char0 (lt_reset_char).
    unsigned char utf8_seq[4];
    int utf8_len;             // bytes held in utf8_seq
    int utf8_need;            // length of the sequence its first byte announced
};
