// Layer 3 (decoder, display run, run-control files): uses only layers 3 to 6.
// Display output: decoding the text, glyph column words, and the display
// run with its flow control.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>

#include "guFont.h"
#include "lcont.h"

// Character decoding.
void lt_putc(lcont_t *lcont, int c);
void lt_puts(lcont_t *lcont, const char *str);
// Feeds a word of Unicode text (UTF-8), such as a command-line word that
// the host has in Unicode, in the input encoding: in Shift JIS or EUC-JP
// mode each character is converted to that encoding and decoded as its
// bytes would be, and one without a form there is drawn as in UTF-8 input;
// in UTF-8 mode it is lt_puts.
void lt_puts_unicode(lcont_t *lcont, const char *word);
void sjis2euc(int c1, int c2, int *pE1, int *pE2);

// Drops a character whose bytes are not all in yet (the pending lead byte
// and a partial UTF-8 sequence). Callers do it before each text file.
void lt_reset_char(lcont_t *lcont);

// Opens a text file for reading; when it does not open (or is a directory)
// says so on standard error and returns null, and the caller skips it.
FILE *lt_open_text(const char *name);

// Feeds the bytes of `fp` to lt_putc until its end (or a read error), or
// until `go_on`, asked after every byte, returns false; the bytes after a
// stop stay unread. When `at_start` is set and the text is UTF-8, a
// byte-order mark (EF BB BF) as its first bytes is skipped.
void lt_feed_stream(lcont_t *lcont, FILE *fp, bool at_start, const std::function<bool()> &go_on);
// Opens the text file `name` (lt_open_text) and feeds it whole, as a new
// text, through lt_feed_stream; a file that does not open is skipped.
void lt_feed_text_file(lcont_t *lcont, const char *name, const std::function<bool()> &go_on);

// The newline flag of lt_putc is process-wide; the EEPROM writer saves it
// before its counting pass and restores it for the writing pass.
int lt_newline_state();
void lt_set_newline_state(int nl);

// Where lt_putc sends each complete character: lt_putchar, unless a test
// puts a recorder in its place.
extern void (*lt_putchar_sink)(lcont_t *lcont, GuFont *font, int c, int bVert);

// The code that lt_putc asks the Kanji font for when a character cannot be
// drawn (no JIS form and no glyph in the Unicode font, malformed UTF-8): it
// lies outside every font's encoding table, so the font gives its default
// character.
const int lt_default_char_code = 0xFFFF00;

// Glyph column words: one word per glyph column (normal) or per glyph row
// (vertical). Each returns the number of words written to buf.
// A word holds this many dots: the sign's height, the rows taken from a
// glyph (normal) or the dots taken from each of its rows (vertical).
const int lt_word_dots = 16;
// The words that lt_putchar takes from one glyph at the most.
const int lt_glyph_words_max = 32;
int lt_get_glyph_bitmap(const GuGlyph *glyph, uint16_t *buf, int buflen);
int lt_get_glyph_bitmap_vertical(const GuGlyph *glyph, uint16_t *buf, int buflen);

// Puts the board into the configured state: echo off, the scroll speed, the
// brightness, the modules and the LED reverse setting.
void lt_setup(lcont_t *lcont);

// Display run.
// The free columns assumed until the board first reports its own.
const int lt_initial_free_columns = 16;
void lt_open(lcont_t *lcont);
void lt_putchar(lcont_t *lcont, GuFont *font, int c, int bVert);
void lt_waitH8(lcont_t *lcont, int length);
void lt_close(lcont_t *lcont);
// Blank columns, sent as the gap and the idle setting need them.
void lt_put_blank(lcont_t *lcont, int n);

// A live feed (standard input) keeps the columns of its latest message when
// the idle setting is blank or repeat, up to lt_message_max of them.
const int lt_message_max = 16384;
// The input has paused: the message so far has ended. With idle blank or
// repeat it scrolls fully off, as blank columns as wide as the sign follow
// it (once: a pause after a pause sends nothing).
void lt_message_end(lcont_t *lcont);
// Whether there is a latest message to repeat.
bool lt_have_message();
// Shows the latest message once more, with the blank columns after it. Asks
// `input_came` before each piece of it and stops when it says yes; then the
// blank columns still follow (unless nothing of the message went out), so
// that the next message starts on a dark sign.
void lt_repeat_message(lcont_t *lcont, const std::function<bool()> &input_came);

// In a scroll run, asks the board whether it still scrolls. One that does
// not has been switched off and on and lost its settings and the run: it is
// set up again and a new run opened, and the text goes on there. Returns
// true when it did that. The flow control asks on its own while it waits.
bool lt_check_board(lcont_t *lcont);
void lt_wait_scroll_end(lcont_t *lcont);
