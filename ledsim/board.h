// ledsim's model of the LED controller board: its command interpreter, the
// column buffer and the scroll, the still picture, and the EEPROM. It knows
// nothing of the line; the I/O loop hands it whole commands and the time.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

struct BoardConfig {
    int buffer_cols = 256;  // column buffer (and EEPROM write buffer), in words
    int module_width = 32;  // columns of one LED module
    int column_ms = 5;      // scroll step unit; a column enters every div units
    int eeprom_kbit = 256;  // 0: no EEPROM on the board
};

// What the EEPROM keeps across power cycles (and, with --eeprom, across runs).
struct RomContent {
    std::vector<uint16_t> data;
    std::string comment;
    int speed = 4;
    int bright = 10;
    int led_reverse = 0;
};

enum class ShowMode { Idle, Scroll, Still };

struct BoardCounters {
    long commands = 0;
    long words_received = 0; // column words in "sc_data" and "rom_dwrite"
    long words_dropped = 0;  // of those, words the board could not take
    long unanswered = 0;     // commands swallowed by a fault
    long underruns = 0;      // scroll steps that found no column while the text went on
};

// What the LEDs showed during a display run, with the board's own times,
// so that the run can be played back as an animation. One small entry per
// scroll step (the column that entered) and per change of what the LEDs
// look like; a step that finds the buffer dry moves nothing and leaves no
// entry, so an underrun shows as the gap to the next step.
enum class ShowEventKind : uint8_t {
    Step,    // value: the column word that entered at the right edge
    Still,   // value: index into `stills`, the picture that "sc_show" put up
    Bright,  // value: the new "lm_bright"
    Reverse, // value: the new LED reverse setting
    Width,   // value: the display's new width in columns
    End,     // the scroll's last column has left; the animation ends here
};

struct ShowEvent {
    int64_t t_us;
    int32_t value;
    ShowEventKind kind;
};

struct ShowTimeline {
    // The display at the start of the run: dark, this wide, these settings.
    int width = 32;
    int bright = 10;
    int led_reverse = 0;
    std::vector<ShowEvent> events; // in time order
    std::vector<std::vector<uint16_t>> stills;
};

struct Board {
    BoardConfig cfg;

    // Interpreter settings, at their power-up values.
    bool echo = true;
    int div = 4;
    int cmodule = 1;
    int bright = 10;
    int led_reverse = 0;

    // Display. `display` holds the columns on the LEDs, leftmost first.
    ShowMode mode = ShowMode::Idle;
    std::deque<uint16_t> queue;   // columns waiting to scroll in
    std::vector<uint16_t> still;  // still picture being filled
    std::deque<uint16_t> display;
    bool scroll_ended = false;    // "sc_end" came: run out the last columns
    bool scroll_fed = false;      // a column has come since "sc_scroll"
    int blanks_after_end = 0;     // blank columns shifted in since the queue ran dry
    int64_t next_step_us = 0;     // time of the next scroll step

    // EEPROM.
    RomContent rom;
    std::deque<uint16_t> rom_pending; // write buffer, drained a page at a time
    bool rom_writing = false;         // between "rom_format" and "rom_dclose"
    int64_t next_page_us = 0;
    bool rom_dirty = false;           // content changed since the last save

    BoardCounters count;
    // Column words received, one entry per display run or EEPROM write.
    std::vector<std::vector<uint16_t>> runs;
    // The words of the last display run ("sc_clear" on) that the board
    // took, so without the dropped ones: what its LEDs have shown.
    std::vector<uint16_t> shown;
    // What the LEDs showed in the last display run, step by step.
    ShowTimeline timeline;
};

// The sign is 16 dots high; a column word holds one column, the top dot
// in the highest bit.
const int board_rows = 16;
inline bool board_dot(uint16_t word, int row)
{
    return ((word >> (board_rows - 1 - row)) & 1) != 0;
}

// The ranges of the settings, which the commands and the --eeprom file both
// check.
struct SettingRange {
    int lo, hi;
};
const SettingRange board_speed_range = {1, 255}; // "set scmode_div", "rom_set speed"
const SettingRange board_bright_range = {0, 10}; // "lm_bright", "rom_set bright"
const SettingRange board_reverse_range = {0, 1}; // "set led_reverse", "rom_set led_reverse"
const SettingRange board_cmodule_range = {1, 64};

// The EEPROM's room in column words.
int board_rom_capacity_words(const BoardConfig &cfg);

void board_init(Board *board, const BoardConfig &cfg);

// Runs one command (the bytes before its carriage return, line feeds
// removed) and returns the reply lines, the last of them "Ok".
std::vector<std::string> board_command(Board *board, const std::string &cmd, int64_t now_us);

// Moves the scroll and the EEPROM write buffer on to `now_us`.
void board_advance(Board *board, int64_t now_us);

// Completes the writes still in the EEPROM's write buffer at once, as
// "rom_dclose" does and as the board does before its power goes.
void board_rom_flush(Board *board);

// The power goes off and on: the board comes back as board_init leaves it,
// its EEPROM as it was (the write buffer completed first) and its counters
// and record of runs kept. What it receives from now on is a new run.
void board_power_cycle(Board *board);

// When board_advance next has something to do, or -1.
int64_t board_next_event(const Board &board);

int board_display_width(const Board &board);
int board_scroll_state(const Board &board); // the "sc_mode" number: 0, 1 or 2
int board_free_columns(const Board &board);
